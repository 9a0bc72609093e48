#ifndef QD_DBCONNECTION_H
#define QD_DBCONNECTION_H

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// One value bound to a statement's "?" marker. Values never become part of
// the statement's text.
struct DBParam {
    enum Kind { TEXT, INT };
    Kind kind;
    std::string text;
    long long number = 0;
    static DBParam str(std::string s) { return DBParam{TEXT, std::move(s), 0}; }
    static DBParam num(long long n) { return DBParam{INT, "", n}; }
};

// A row of a result: each column as text, nullopt for SQL NULL.
typedef std::vector<std::optional<std::string>> DBRow;

class DBConnection;

// The connections to one data source. Connections are made on demand up to
// the maximum and kept for reuse.
class DBConnectionPool {
  public:
    typedef void (*Callback)(void*);
    // Sets up the pool of dsn (user and password NULL: those of the data
    // source) and makes min connections; availableCount tells how many
    // could be made. A pool set up before is terminated first.
    static void init(const char* dsn, const char* user, const char* password, const char* options,
                     int min, int max, Callback on_connect, Callback on_release);
    static DBConnectionPool* Instance();
    static void terminate();
    int availableCount();
    const std::string& dsn() const { return dsn_; }

    // A connection, waiting at most 30 seconds for one to come free; NULL
    // when none could be had.
    DBConnection* take();
    void give(DBConnection* c);

  private:
    DBConnectionPool() = default;
    ~DBConnectionPool();
    DBConnection* connect();

    std::string dsn_, user_, password_;
    int max_ = 1;
    int made_ = 0;
    std::vector<DBConnection*> idle_;
    std::mutex lock_;
    std::condition_variable freed_;
};

// A record of a table: the statements it is read and written by. The base
// has none.
class DBObj {
  public:
    virtual ~DBObj() = default;
    virtual std::string getSelectStatement(int) { return ""; }
    virtual std::string getUpdateStatement(int) { return ""; }
    virtual std::string getInsertStatement(int) { return ""; }
    virtual std::string getDeleteStatement(int) { return ""; }
    // Takes the columns of one selected row.
    virtual void fromRow(const DBRow&) {}
};

// One transaction on a connection of the pool; what was not committed when
// it ends is rolled back.
class TxObject {
  public:
    explicit TxObject(DBConnectionPool* pool);
    TxObject(const TxObject&) = delete;
    TxObject& operator=(const TxObject&) = delete;
    ~TxObject();

    DBConnection* connection() const { return conn_; }
    void setAutoCommit(bool on);
    // Selects the record's columns (by mask); 0 when a row came and was
    // taken, non-zero otherwise. Only the whole table is read: a condition
    // is refused.
    int query(DBObj* obj, const char* condition, bool);
    // A statement with its values bound; 0 when it succeeded.
    int execute(const std::string& sql, const std::vector<DBParam>& params = {});
    // The same, collecting every row of the result.
    int select(const std::string& sql, const std::vector<DBParam>& params,
               std::vector<DBRow>& rows);
    int commit();
    int rollback();
    // The driver's text of the last failure.
    const std::string& lastError() const { return error_; }

  private:
    DBConnectionPool* pool_;
    DBConnection* conn_;
    bool autocommit_ = true;
    bool dirty_ = false;
    std::string error_;
};

#endif
