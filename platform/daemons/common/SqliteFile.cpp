/*
 * Opens SQLite databases for one owner and runs SQL on them, reporting failures as text in why. A
 * caller opens the handle first, then groups changes in sqlite_transaction, whose body can use
 * sqlite_exec or an SqlStatement on the same handle. The caller owns that handle, and its
 * statements must be finalized before it is closed.
 */
#include "common/SqliteFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

sqlite3* sqlite_open_private(const std::string& path, const char* schema, int busy_ms,
                             std::string& why) {
    // Made for its owner only before the library opens it, and kept so.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The mode given to open() applies only to a file it creates; this also restricts one that
    // already existed.
    int mode_rc = fchmod(fd, 0600);
    ::close(fd);
    if (mode_rc != 0) {
        why = path + ": cannot restrict its mode: " + std::strerror(errno);
        return nullptr;
    }
    sqlite3* db = nullptr;
    // Needs no create flag: the file exists by now, and SQLite takes an empty one as a new
    // database.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        why = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busy_ms);
    // A change is on disk when its commit returns.
    if (!sqlite_exec(db, "PRAGMA journal_mode=WAL;", why) ||
        !sqlite_exec(db, "PRAGMA synchronous=FULL;", why) || !sqlite_exec(db, schema, why)) {
        why = path + ": " + why;
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

bool sqlite_exec(sqlite3* db, const char* sql, std::string& why) {
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    why = msg ? msg : sqlite3_errmsg(db);
    sqlite3_free(msg);
    return false;
}

bool sqlite_transaction(sqlite3* db, const std::function<bool()>& body, std::string& why) {
    // Takes the write lock at once, so body does not fail halfway for want of it. Transactions do
    // not nest: a BEGIN inside body would fail.
    if (!sqlite_exec(db, "BEGIN IMMEDIATE", why)) return false;
    if (body() && sqlite_exec(db, "COMMIT", why)) return true;
    // Keeps a rollback error from replacing the reason already in why.
    std::string ignored;
    sqlite_exec(db, "ROLLBACK", ignored);
    return false;
}

SqlStatement::SqlStatement(sqlite3* db, const char* sql, std::string& why) {
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) {
        why = sqlite3_errmsg(db);
        sqlite3_finalize(s);
        s = nullptr;
    }
}

SqlStatement::~SqlStatement() {
    sqlite3_finalize(s);
}

bool SqlStatement::run(std::string& why) {
    // A statement that yields a row counts as failed, since the step then returns SQLITE_ROW.
    bool done = sqlite3_step(s) == SQLITE_DONE;
    if (!done) why = sqlite3_errmsg(sqlite3_db_handle(s));
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return done;
}
