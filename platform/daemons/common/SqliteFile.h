#ifndef QD_SQLITEFILE_H
#define QD_SQLITEFILE_H

#include <functional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// What the daemons' SQLite stores share: a database readable by its owner
// only, each change on disk when its commit returns, and changes made as one
// transaction each.

// Opens the database at path, making it (mode 0600) when there is none, with
// a busy wait of busy_ms, write-ahead logging, full synchronous writes and
// schema run; NULL with why set ("path: ...") when it cannot be used.
sqlite3* sqlite_open_private(const std::string& path, const char* schema, int busy_ms,
                             std::string& why);
bool sqlite_exec(sqlite3* db, const char* sql, std::string& why);
// BEGIN IMMEDIATE, then body; COMMIT when body returns true, else (or when
// the commit fails) ROLLBACK and false.
bool sqlite_transaction(sqlite3* db, const std::function<bool()>& body, std::string& why);

// A prepared statement that is finalized however the block is left.
class SqlStatement {
  public:
    // s is NULL, with why set, when sql cannot be prepared.
    SqlStatement(sqlite3* db, const char* sql, std::string& why);
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    ~SqlStatement();
    explicit operator bool() const { return s != nullptr; }
    // One step that must finish the statement; reset with its bindings
    // cleared after it, for the next use.
    bool run(std::string& why);

    sqlite3_stmt* s = nullptr;
};

#endif
