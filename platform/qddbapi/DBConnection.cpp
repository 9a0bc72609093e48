/*
 * Runs SQL through ODBC on connections lent out by a process-wide pool. A TxObject takes a
 * connection when it is built and gives it back when it is destroyed, rolling back first if a
 * manual transaction is still open. Its statements all pass through select, which prepares, binds,
 * runs and fetches. An error of the lost-connection class marks the connection broken, and the
 * pool then deletes it instead of lending it again. The ODBC calls must be bound by
 * DBLibrary::init before the first connection is made.
 */
#include "DBConnection.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "DBLibrary.h"
#include "OdbcCalls.h"

class DBConnection {
  public:
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool broken = false;
    // ODBC wants this order: disconnect, free the connection handle, then free the environment it
    // was allocated from.
    ~DBConnection() {
        if (dbc != SQL_NULL_HDBC) {
            odbc::SQLDisconnect(dbc);
            odbc::SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env != SQL_NULL_HENV) odbc::SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// The driver's diagnostics of a handle, and whether they say that the
// connection is gone (SQLSTATE class 08).
static std::string diagnostics(SQLSMALLINT type, SQLHANDLE h, bool* lost = nullptr) {
    std::string out;
    SQLCHAR state[6], text[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    // Diagnostic records are numbered from 1. A state such as 08S01 sets lost; other states never
    // clear it, so a connection once marked broken stays so.
    for (SQLSMALLINT i = 1;
         odbc::SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len) == SQL_SUCCESS;
         i++) {
        if (!out.empty()) out += "; ";
        out += std::string((char*)state) + ": " + (char*)text;
        if (lost && !std::strncmp((char*)state, "08", 2)) *lost = true;
    }
    return out;
}

static DBConnectionPool* the_pool = nullptr;
static std::mutex pool_lock;

DBConnectionPool::~DBConnectionPool() {
    for (DBConnection* c : idle_)
        delete c;
}

// A set-user-id program takes its data sources, and the drivers they load,
// from the system's files and its effective user's, never from files the
// caller names.
static void ignore_callers_sources() {
    if (getuid() == geteuid() && getgid() == getegid()) return;
    unsetenv("ODBCINI");
    unsetenv("ODBCSYSINI");
    unsetenv("ODBCINSTINI");
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // The driver manager looks for the user's own data source file under HOME. Without a password
    // entry for the effective user, HOME becomes the root directory rather than keeping the
    // caller's value.
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res)
        setenv("HOME", res->pw_dir, 1);
    else
        setenv("HOME", "/", 1);
}

// Replaces an existing pool. The new one is filled before it is published, so no other thread can
// see it yet and its members need no lock.
void DBConnectionPool::init(const char* dsn, const char* user, const char* password, const char*,
                            int min, int max, Callback, Callback) {
    terminate();
    ignore_callers_sources();
    auto* p = new DBConnectionPool;
    p->dsn_ = dsn ? dsn : "";
    p->user_ = user ? user : "";
    p->password_ = password ? password : "";
    p->max_ = max > 0 ? max : 1;
    // With min 5 and max 3, three connections are opened. A failed connect only ends the early
    // opening: the pool is still installed, and take tries to connect again when asked.
    for (int i = 0; i < min && i < p->max_; i++) {
        DBConnection* c = p->connect();
        if (!c) break;
        p->made_++;
        p->idle_.push_back(c);
    }
    std::lock_guard<std::mutex> g(pool_lock);
    the_pool = p;
}

DBConnectionPool* DBConnectionPool::Instance() {
    std::lock_guard<std::mutex> g(pool_lock);
    return the_pool;
}

// The pointer is taken out under the lock, so Instance returns null from then on. The delete comes
// after the lock is released, since disconnecting may wait on the network. A second call finds
// null and does nothing.
void DBConnectionPool::terminate() {
    DBConnectionPool* p;
    {
        std::lock_guard<std::mutex> g(pool_lock);
        p = the_pool;
        the_pool = nullptr;
    }
    delete p;
}

int DBConnectionPool::availableCount() {
    std::lock_guard<std::mutex> g(lock_);
    return (int)idle_.size();
}

DBConnection* DBConnectionPool::connect() {
    // The calls are bound when DBLibrary::init loads the driver manager.
    if (!odbc::SQLAllocHandle) {
        dbtrace("Cannot connect to the data source %s: the ODBC driver manager is not loaded\n",
                dsn_.c_str());
        return nullptr;
    }
    auto* c = new DBConnection;
    // The ODBC version has to be set on the environment before a connection handle can be
    // allocated from it.
    if (!SQL_SUCCEEDED(odbc::SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c->env)) ||
        !SQL_SUCCEEDED(
            odbc::SQLSetEnvAttr(c->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
        !SQL_SUCCEEDED(odbc::SQLAllocHandle(SQL_HANDLE_DBC, c->env, &c->dbc))) {
        delete c;
        return nullptr;
    }
    // The login timeout, in seconds, only works when set before SQLConnect.
    odbc::SQLSetConnectAttr(c->dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)10, 0);
    SQLRETURN rc = odbc::SQLConnect(
        c->dbc, (SQLCHAR*)dsn_.c_str(), SQL_NTS, user_.empty() ? nullptr : (SQLCHAR*)user_.c_str(),
        user_.empty() ? 0 : SQL_NTS, password_.empty() ? nullptr : (SQLCHAR*)password_.c_str(),
        password_.empty() ? 0 : SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        dbtrace("Cannot connect to the data source %s: %s\n", dsn_.c_str(),
                diagnostics(SQL_HANDLE_DBC, c->dbc).c_str());
        // This handle never connected, so it is freed here and nulled; the destructor would
        // otherwise call SQLDisconnect on it.
        odbc::SQLFreeHandle(SQL_HANDLE_DBC, c->dbc);
        c->dbc = SQL_NULL_HDBC;
        delete c;
        return nullptr;
    }
    return c;
}

// Prefers an idle connection, then opens a new one while fewer than max_ exist, else waits for
// give. Null means that connecting failed or nothing came free in time.
DBConnection* DBConnectionPool::take() {
    std::unique_lock<std::mutex> g(lock_);
    // One deadline covers the whole loop, so a wakeup that finds the connection already taken by
    // another thread does not start the 30 seconds again.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        if (!idle_.empty()) {
            DBConnection* c = idle_.back();
            idle_.pop_back();
            return c;
        }
        if (made_ < max_) {
            // The place is counted before the lock is dropped, so other threads cannot exceed max_
            // while this one connects. If connecting fails, the place is returned and one waiter
            // is woken to use it.
            made_++;
            g.unlock();
            DBConnection* c = connect();
            if (!c) {
                g.lock();
                made_--;
                freed_.notify_one();
            }
            return c;
        }
        if (freed_.wait_until(g, until) == std::cv_status::timeout && idle_.empty()) return nullptr;
    }
}

void DBConnectionPool::give(DBConnection* c) {
    if (!c) return;
    std::lock_guard<std::mutex> g(lock_);
    // A broken connection lowers made_, which lets take open a replacement. Either way a waiter
    // can go on, with an idle connection or a free place.
    if (c->broken) {
        delete c;
        made_--;
    } else {
        idle_.push_back(c);
    }
    freed_.notify_one();
}

// With a null pool or a failed take, conn_ is null; select, commit and rollback then return -1.
// Construction can block for as long as take waits.
TxObject::TxObject(DBConnectionPool* pool) : pool_(pool), conn_(pool ? pool->take() : nullptr) {}

TxObject::~TxObject() {
    if (!conn_) return;
    if (!autocommit_) {
        // The rollback must come first, because ODBC commits an open transaction when autocommit
        // is switched on. The connection returns to the pool in autocommit mode.
        if (dirty_) rollback();
        setAutoCommit(true);
    }
    pool_->give(conn_);
}

void TxObject::setAutoCommit(bool on) {
    if (!conn_) return;
    odbc::SQLSetConnectAttr(conn_->dbc, SQL_ATTR_AUTOCOMMIT,
                            (SQLPOINTER)(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    autocommit_ = on;
}

int TxObject::commit() {
    if (!conn_) return -1;
    SQLRETURN rc = odbc::SQLEndTran(SQL_HANDLE_DBC, conn_->dbc, SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
        // dirty_ stays true after a failed commit, so the destructor still rolls the work back.
        error_ = diagnostics(SQL_HANDLE_DBC, conn_->dbc, &conn_->broken);
        return -1;
    }
    dirty_ = false;
    return 0;
}

int TxObject::rollback() {
    if (!conn_) return -1;
    SQLRETURN rc = odbc::SQLEndTran(SQL_HANDLE_DBC, conn_->dbc, SQL_ROLLBACK);
    dirty_ = false;
    return SQL_SUCCEEDED(rc) ? 0 : -1;
}

namespace {

// A statement handle, freed with the object.
struct Statement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~Statement() {
        if (h != SQL_NULL_HSTMT) odbc::SQLFreeHandle(SQL_HANDLE_STMT, h);
    }
};

} // namespace

int TxObject::select(const std::string& sql, const std::vector<DBParam>& params,
                     std::vector<DBRow>& rows) {
    rows.clear();
    if (!conn_) {
        error_ = "no connection";
        return -1;
    }
    // With autocommit off even a read opens a transaction, so any statement counts as work to be
    // ended.
    if (!autocommit_) dirty_ = true;
    Statement st;
    if (!SQL_SUCCEEDED(odbc::SQLAllocHandle(SQL_HANDLE_STMT, conn_->dbc, &st.h))) {
        error_ = diagnostics(SQL_HANDLE_DBC, conn_->dbc, &conn_->broken);
        return -1;
    }
    auto fail = [&]() {
        error_ = diagnostics(SQL_HANDLE_STMT, st.h, &conn_->broken);
        dbtrace("SQL failed: %s: %s\n", sql.c_str(), error_.c_str());
        return -1;
    };
    if (!SQL_SUCCEEDED(odbc::SQLPrepare(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS))) return fail();
    // The bound buffers must stay in place until the statement has run.
    std::vector<SQLLEN> lengths(params.size());
    std::vector<long long> numbers(params.size());
    // ODBC numbers parameters from 1, so params[0] fills the first question mark. The driver reads
    // the buffers at SQLExecute, which is why both vectors have their full size before binding
    // starts.
    for (size_t i = 0; i < params.size(); i++) {
        const DBParam& p = params[i];
        SQLRETURN rc;
        if (p.kind == DBParam::INT) {
            numbers[i] = p.number;
            lengths[i] = 0;
            rc = odbc::SQLBindParameter(st.h, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                        SQL_BIGINT, 0, 0, &numbers[i], 0, &lengths[i]);
        } else {
            lengths[i] = (SQLLEN)p.text.size();
            // The length is passed explicitly, so the text needs no terminating zero. An empty
            // text declares a column size of 1, as drivers may refuse 0.
            rc = odbc::SQLBindParameter(st.h, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                        SQL_VARCHAR, p.text.empty() ? 1 : p.text.size(), 0,
                                        (SQLPOINTER)p.text.data(), lengths[i], &lengths[i]);
        }
        if (!SQL_SUCCEEDED(rc)) return fail();
    }
    SQLRETURN rc = odbc::SQLExecute(st.h);
    // An UPDATE or DELETE that matched no row reports SQL_NO_DATA, which counts as success here.
    if (rc == SQL_NO_DATA) return 0;
    if (!SQL_SUCCEEDED(rc)) return fail();
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(odbc::SQLNumResultCols(st.h, &cols))) return fail();
    // A statement without result columns is not a query, and fetching from it would be an error.
    if (cols == 0) return 0;
    while ((rc = odbc::SQLFetch(st.h)) != SQL_NO_DATA) {
        if (!SQL_SUCCEEDED(rc)) return fail();
        DBRow row;
        for (SQLUSMALLINT c = 1; c <= (SQLUSMALLINT)cols; c++) {
            std::string value;
            bool null = false;
            char buf[1024];
            // Long values arrive in pieces. For 2500 characters the calls report 2500, 1477 and
            // 454 remaining, and append 1023, 1023 and 454.
            for (;;) {
                SQLLEN ind = 0;
                rc = odbc::SQLGetData(st.h, c, SQL_C_CHAR, buf, sizeof buf, &ind);
                if (rc == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(rc)) return fail();
                if (ind == SQL_NULL_DATA) {
                    null = true;
                    break;
                }
                // A part: the buffer is full but for its terminating zero.
                bool part = rc == SQL_SUCCESS_WITH_INFO &&
                            (ind == SQL_NO_TOTAL || ind >= (SQLLEN)sizeof buf);
                value.append(buf, part ? sizeof buf - 1 : (size_t)ind);
                if (!part) break;
            }
            // NULL becomes an empty optional, which keeps it distinct from an empty string.
            row.push_back(null ? std::nullopt : std::optional<std::string>(value));
        }
        rows.push_back(std::move(row));
    }
    return 0;
}

int TxObject::execute(const std::string& sql, const std::vector<DBParam>& params) {
    std::vector<DBRow> rows;
    return select(sql, params, rows);
}

// Returns 0 when obj was filled from the first row, 1 when the select failed or found no rows, and
// -1 when obj is null, a condition is given or obj supplies no statement.
int TxObject::query(DBObj* obj, const char* condition, bool) {
    if (!obj || condition) return -1;
    std::string sql = obj->getSelectStatement(1);
    if (sql.empty()) return -1;
    std::vector<DBRow> rows;
    if (select(sql, {}, rows) != 0 || rows.empty()) return 1;
    obj->fromRow(rows.front());
    return 0;
}
