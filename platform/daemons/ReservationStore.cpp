/*
 * Keeps reservations in an SQLite database, each as one row holding its number and its
 * stream-encoded bytes, beside a counter for the next number. open prepares the file, sets up the
 * connection and makes the tables if they are absent; load then reads the rows back, and commit
 * writes a batch of changes in one transaction. to_bytes and from_bytes turn a QdReservation into
 * a blob and back through its own route, so the stored form follows what route reads and writes.
 * Failures come back as false or null, with the reason in why.
 */
#include "ReservationStore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "QdStream.h"

namespace {

// Run at every open, so each statement has to leave existing data alone: INSERT OR IGNORE seeds
// the counter with 1 in a new database and keeps the stored value in an old one.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS reservations (number INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counters (name, value) VALUES ('next_reservation', 1);";

// Owns one prepared statement and finalizes it on leaving scope. After a failed prepare s stays
// null and why is set, so callers test s before use.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement(sqlite3* db, const char* sql, std::string& why) {
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) why = sqlite3_errmsg(db);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(s); }
};

// A reservation's stream form.
bool to_bytes(QdReservation& r, std::string& out) {
    datum d{nullptr, 0};
    bool ok;
    {
        NetRecordStream s(&d, XDR_ENCODE);
        ok = r.route(s) && s.flush();
    }
    if (ok) out.assign(d.dptr, (size_t)d.dsize);
    // The buffer is released whether or not the encoding succeeded; free accepts null.
    std::free(d.dptr);
    return ok;
}

bool from_bytes(const void* b, int n, QdReservation& r) {
    if (!b || n <= 0) return false;
    datum d{(char*)b, n};
    NetRecordStream s(&d, XDR_DECODE);
    return s.skiprecord() && r.route(s);
}

} // namespace

std::unique_ptr<ReservationStore> ReservationStore::open(const std::string& path,
                                                         std::string& why) {
    // Made for its owner only before the library opens it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open applies just to a file being created, so fchmod also narrows one that
    // already exists.
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        why = path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    ::close(fd);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        why = path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open can still hand back a handle that must be closed; closing null does
        // nothing.
        sqlite3_close(db);
        return nullptr;
    }
    // From here the store owns db, so the early return below closes it through the destructor.
    std::unique_ptr<ReservationStore> store(new ReservationStore(db));
    sqlite3_busy_timeout(db, 5000);
    if (!store->exec("PRAGMA journal_mode=WAL;", why) ||
        !store->exec("PRAGMA synchronous=FULL;", why) || !store->exec(SCHEMA, why)) {
        why = path + ": " + why;
        return nullptr;
    }
    return store;
}

ReservationStore::~ReservationStore() {
    sqlite3_close(db_);
}

bool ReservationStore::exec(const char* sql, std::string& why) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    why = msg ? msg : sqlite3_errmsg(db_);
    sqlite3_free(msg);
    return false;
}

// On false, all may hold the rows read before the failure and next is unchanged, so neither may be
// used.
bool ReservationStore::load(std::vector<QdReservation>& all, int& next, std::string& why) {
    all.clear();
    Statement rows(db_, "SELECT number, data FROM reservations ORDER BY number", why);
    if (!rows.s) return false;
    int rc;
    while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
        QdReservation r;
        // The number is held both as the key and inside the blob; a row where they differ fails
        // the whole load.
        if (!from_bytes(sqlite3_column_blob(rows.s, 1), sqlite3_column_bytes(rows.s, 1), r) ||
            r.number != sqlite3_column_int(rows.s, 0)) {
            why =
                "reservation " + std::to_string(sqlite3_column_int(rows.s, 0)) + " cannot be read";
            return false;
        }
        all.push_back(r);
    }
    if (rc != SQLITE_DONE) {
        why = sqlite3_errmsg(db_);
        return false;
    }
    Statement counter(db_, "SELECT value FROM counters WHERE name = 'next_reservation'", why);
    if (!counter.s || sqlite3_step(counter.s) != SQLITE_ROW) {
        if (why.empty()) why = "the reservation counter is missing";
        return false;
    }
    next = sqlite3_column_int(counter.s, 0);
    return true;
}

// Applies everything or nothing. Puts run before removes, so number 7 in both lists ends up
// deleted. A next of 0 or less leaves the counter as it was.
bool ReservationStore::commit(const std::vector<const QdReservation*>& put,
                              const std::vector<int>& remove, int next, std::string& why) {
    // IMMEDIATE takes the write lock now, so a busy database shows here, before any row is
    // touched.
    if (!exec("BEGIN IMMEDIATE", why)) return false;
    bool ok = true;
    {
        Statement ins(db_, "INSERT OR REPLACE INTO reservations (number, data) VALUES (?1, ?2)",
                      why);
        Statement del(db_, "DELETE FROM reservations WHERE number = ?1", why);
        Statement cnt(db_, "UPDATE counters SET value = ?1 WHERE name = 'next_reservation'", why);
        ok = ins.s && del.s && cnt.s;
        auto run = [&](sqlite3_stmt* s) {
            if (ok && sqlite3_step(s) != SQLITE_DONE) {
                why = sqlite3_errmsg(db_);
                ok = false;
            }
            // Readies the statement for the next row; a stepped statement cannot be bound again
            // until it is reset.
            sqlite3_reset(s);
            sqlite3_clear_bindings(s);
        };
        for (const QdReservation* r : put) {
            std::string bytes;
            if (!ok) break;
            if (!to_bytes(const_cast<QdReservation&>(*r), bytes)) {
                why = "reservation " + std::to_string(r->number) + " cannot be written";
                ok = false;
                break;
            }
            sqlite3_bind_int(ins.s, 1, r->number);
            sqlite3_bind_blob(ins.s, 2, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
            run(ins.s);
        }
        for (int n : remove) {
            if (!ok) break;
            sqlite3_bind_int(del.s, 1, n);
            run(del.s);
        }
        if (ok && next > 0) {
            sqlite3_bind_int(cnt.s, 1, next);
            run(cnt.s);
        }
    }
    std::string ignored;
    if (!ok || !exec("COMMIT", why)) {
        // The rollback's own error goes to ignored, so why keeps the first failure.
        exec("ROLLBACK", ignored);
        return false;
    }
    return true;
}
