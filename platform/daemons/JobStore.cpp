/*
 * Keeps the job queue, the favored users and the next job number in an SQLite database. open
 * prepares the file and the tables, load reads the whole state into memory, and commit writes a
 * set of changes as one transaction. Failures come back as a false or null result with the reason
 * in why. Statements live in local Statement objects, so they are finalized before the connection
 * is closed.
 */
#include "JobStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Run at each open, so it must leave existing data alone: the tables are made only if absent, and
// the counter starts at 1 only when it has no row yet.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " number INTEGER PRIMARY KEY,"
    " owner TEXT NOT NULL,"
    " job BLOB NOT NULL,"
    " monitor_program TEXT NOT NULL DEFAULT '',"
    " monitor_arg TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS favored_users (name TEXT PRIMARY KEY);"
    "INSERT OR IGNORE INTO counters (name, value) VALUES ('next_job', 1);";

// A prepared statement that is finalized however the block is left.
struct Statement {
    sqlite3_stmt* s;
    explicit Statement(sqlite3_stmt* st) : s(st) {}
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Finalizing null does nothing, so a failed prepare needs no special case.
    ~Statement() { sqlite3_finalize(s); }
    explicit operator bool() const { return s != nullptr; }
};

std::string column_text(sqlite3_stmt* s, int i) {
    // The text is fetched before its size, as the size must be that of the converted value. SQL
    // NULL becomes an empty string, and the explicit length keeps embedded zero bytes.
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string((const char*)t, (size_t)sqlite3_column_bytes(s, i)) : std::string();
}

} // namespace

std::unique_ptr<JobStore> JobStore::open(const std::string& path, std::string& why, int busy_ms) {
    // The queue holds the jobs' files and environments: it is made for its
    // owner only, before the library opens it, and kept so.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // The mode given to open counts only when the file is created, so a file that already existed
    // is narrowed here.
    int mode_rc = fchmod(fd, 0600);
    ::close(fd);
    if (mode_rc != 0) {
        why = path + ": cannot restrict its mode: " + std::strerror(errno);
        return nullptr;
    }
    sqlite3* db = nullptr;
    // There is no create flag because the file exists by now; SQLite takes an empty file as an
    // empty database.
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    // A failed open can still yield a handle. The message is read from it before it is closed, and
    // closing null does nothing.
    if (rc != SQLITE_OK) {
        why = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns the connection, so the failure return below closes it too.
    std::unique_ptr<JobStore> store(new JobStore(db));
    // A lock held by another connection is waited for up to busy_ms milliseconds before a
    // statement fails as busy.
    sqlite3_busy_timeout(db, busy_ms);
    // A change is on disk when its commit returns.
    if (!store->exec("PRAGMA journal_mode=WAL;", why) ||
        !store->exec("PRAGMA synchronous=FULL;", why) || !store->exec(SCHEMA, why)) {
        why = path + ": " + why;
        return nullptr;
    }
    return store;
}

JobStore::~JobStore() {
    // sqlite3_close refuses while statements are still open, so a statement must not outlive the
    // store.
    sqlite3_close(db_);
}

std::string JobStore::error() const {
    return sqlite3_errmsg(db_);
}

bool JobStore::exec(const char* sql, std::string& why) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    why = msg ? msg : error();
    // The message was allocated by SQLite and has to be freed by it; null is allowed.
    sqlite3_free(msg);
    return false;
}

// The caller owns the result and has to finalize it, which wrapping it in a Statement does. It is
// null, with why set, when the SQL cannot be prepared.
sqlite3_stmt* JobStore::prepare(const char* sql, std::string& why) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
        why = error();
        return nullptr;
    }
    return s;
}

// The result may be used only when this returns true: a failure part way leaves the rows read so
// far in place, and next unset.
bool JobStore::load(std::vector<Row>& rows, std::set<std::string>& favored, int& next,
                    std::string& why) {
    rows.clear();
    favored.clear();
    Statement jobs(prepare("SELECT number, owner, job, monitor_program, monitor_arg FROM jobs "
                           "ORDER BY number",
                           why));
    if (!jobs) return false;
    int rc;
    while ((rc = sqlite3_step(jobs.s)) == SQLITE_ROW) {
        Row r;
        r.number = sqlite3_column_int(jobs.s, 0);
        r.owner = column_text(jobs.s, 1);
        const void* b = sqlite3_column_blob(jobs.s, 2);
        // SQLite gives a null pointer for an empty blob; the size is then 0 and the job becomes an
        // empty string.
        r.job.assign(b ? (const char*)b : "", (size_t)sqlite3_column_bytes(jobs.s, 2));
        r.monitorProgram = column_text(jobs.s, 3);
        r.monitorArg = column_text(jobs.s, 4);
        rows.push_back(std::move(r));
    }
    // The loop also ends on an error, and only SQLITE_DONE proves that the last row was read.
    if (rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    Statement users(prepare("SELECT name FROM favored_users", why));
    if (!users) return false;
    while ((rc = sqlite3_step(users.s)) == SQLITE_ROW)
        favored.insert(column_text(users.s, 0));
    if (rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    Statement counter(prepare("SELECT value FROM counters WHERE name = 'next_job'", why));
    if (!counter) return false;
    // A missing counter is an error rather than a fresh start at 1, which could give out the
    // numbers of stored jobs again.
    if (sqlite3_step(counter.s) != SQLITE_ROW) {
        why = "the job counter is missing";
        return false;
    }
    next = sqlite3_column_int(counter.s, 0);
    return true;
}

bool JobStore::commit(const Change& c, std::string& why) {
    // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not half
    // way through the changes.
    if (!exec("BEGIN IMMEDIATE", why)) return false;
    bool ok = true;
    {
        // The statements have a block of their own so that they are finalized before the COMMIT or
        // ROLLBACK below.
        Statement put(prepare("INSERT OR REPLACE INTO jobs (number, owner, job, monitor_program, "
                              "monitor_arg) VALUES (?1, ?2, ?3, ?4, ?5)",
                              why));
        Statement del(prepare("DELETE FROM jobs WHERE number = ?1", why));
        Statement next(prepare("UPDATE counters SET value = ?1 WHERE name = 'next_job'", why));
        Statement favor(prepare("INSERT OR IGNORE INTO favored_users (name) VALUES (?1)", why));
        Statement unfavor(prepare("DELETE FROM favored_users WHERE name = ?1", why));
        ok = put && del && next && favor && unfavor;
        // Runs a bound statement once and makes it ready for the next values. After a failure ok
        // stays false, the remaining changes are skipped, and why keeps its reason.
        auto run = [&](sqlite3_stmt* s) {
            if (!ok) return;
            if (sqlite3_step(s) != SQLITE_DONE) {
                why = error();
                ok = false;
            }
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        };
        for (const Row* r : c.put) {
            if (!ok) break;
            sqlite3_bind_int(put.s, 1, r->number);
            // SQLITE_STATIC makes no copy, so the row has to stay unchanged until run has stepped
            // the statement.
            sqlite3_bind_text(put.s, 2, r->owner.data(), (int)r->owner.size(), SQLITE_STATIC);
            sqlite3_bind_blob(put.s, 3, r->job.data(), (int)r->job.size(), SQLITE_STATIC);
            sqlite3_bind_text(put.s, 4, r->monitorProgram.data(), (int)r->monitorProgram.size(),
                              SQLITE_STATIC);
            sqlite3_bind_text(put.s, 5, r->monitorArg.data(), (int)r->monitorArg.size(),
                              SQLITE_STATIC);
            run(put.s);
        }
        // Removals follow the puts, so a number found in both ends up deleted.
        for (int n : c.remove) {
            if (!ok) break;
            sqlite3_bind_int(del.s, 1, n);
            run(del.s);
        }
        // A nextNumber of 0 or less leaves the stored counter as it is.
        if (ok && c.nextNumber > 0) {
            sqlite3_bind_int(next.s, 1, c.nextNumber);
            run(next.s);
        }
        for (const std::string& u : c.favor) {
            if (!ok) break;
            sqlite3_bind_text(favor.s, 1, u.data(), (int)u.size(), SQLITE_STATIC);
            run(favor.s);
        }
        // As with jobs, the removal comes last and wins for a name in both lists.
        for (const std::string& u : c.unfavor) {
            if (!ok) break;
            sqlite3_bind_text(unfavor.s, 1, u.data(), (int)u.size(), SQLITE_STATIC);
            run(unfavor.s);
        }
    }
    std::string ignored;
    if (!ok) {
        // The rollback's own error goes to ignored, so that why still tells what went wrong first.
        exec("ROLLBACK", ignored);
        return false;
    }
    if (!exec("COMMIT", why)) {
        // A failed COMMIT can leave the transaction open, and the next BEGIN would then be
        // refused.
        exec("ROLLBACK", ignored);
        return false;
    }
    return true;
}
