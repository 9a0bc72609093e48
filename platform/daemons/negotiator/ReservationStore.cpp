/*
 * Keeps reservations as rows of an SQLite database, each one a number and the record stream that
 * its route method writes. Opening prepares the database and hands the handle to the store,
 * loading reads the rows back in order of number together with the next number to give out, and
 * committing writes a set of changes in one transaction. Failures are returned as false or null,
 * with the reason going to why.
 */
#include "negotiator/ReservationStore.h"

#include <sqlite3.h>

#include <cstdlib>

#include "common/SqliteFile.h"
#include "core/NetStream.h"

namespace {

// IF NOT EXISTS and OR IGNORE let this run on a filled database: its rows stay, and a counter that
// has reached 8 is not set back to 1.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS reservations (number INTEGER PRIMARY KEY, data BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counters (name, value) VALUES ('next_reservation', 1);";

// A reservation's stream form.
bool to_bytes(QdReservation& r, std::string& out) {
    // d starts out empty and the stream fills it while encoding; its buffer is freed below whether
    // or not route succeeded.
    datum d{nullptr, 0};
    bool ok;
    {
        NetRecordStream s(&d, XDR_ENCODE);
        ok = r.route(s) && s.flush();
    }
    if (ok) out.assign(d.dptr, (size_t)d.dsize);
    std::free(d.dptr);
    return ok;
}

bool from_bytes(const void* b, int n, QdReservation& r) {
    // SQLite hands out an empty blob as a null pointer, which is refused here before a stream is
    // built on it.
    if (!b || n <= 0) return false;
    datum d{(char*)b, n};
    NetRecordStream s(&d, XDR_DECODE);
    // skiprecord has to come first when decoding: it moves the stream to the start of the record
    // that route then reads.
    return s.skiprecord() && r.route(s);
}

} // namespace

std::unique_ptr<ReservationStore> ReservationStore::open(const std::string& path,
                                                         std::string& why) {
    sqlite3* db = sqlite_open_private(path, SCHEMA, 5000, why);
    if (!db) return nullptr;
    // The constructor is private and so out of reach of std::make_unique, hence the plain new.
    return std::unique_ptr<ReservationStore>(new ReservationStore(db));
}

ReservationStore::~ReservationStore() {
    sqlite3_close(db_);
}

bool ReservationStore::load(std::vector<QdReservation>& all, int& next, std::string& why) {
    all.clear();
    SqlStatement rows(db_, "SELECT number, data FROM reservations ORDER BY number", why);
    if (!rows.s) return false;
    int rc;
    while ((rc = sqlite3_step(rows.s)) == SQLITE_ROW) {
        QdReservation r;
        // The number inside the data must equal the key of its row. One row that fails either test
        // fails the whole load.
        if (!from_bytes(sqlite3_column_blob(rows.s, 1), sqlite3_column_bytes(rows.s, 1), r) ||
            r.number != sqlite3_column_int(rows.s, 0)) {
            why =
                "reservation " + std::to_string(sqlite3_column_int(rows.s, 0)) + " cannot be read";
            return false;
        }
        all.push_back(r);
    }
    // The loop also ends on an error, so only SQLITE_DONE proves that every row was read.
    if (rc != SQLITE_DONE) {
        why = sqlite3_errmsg(db_);
        return false;
    }
    SqlStatement counter(db_, "SELECT value FROM counters WHERE name = 'next_reservation'", why);
    if (!counter.s || sqlite3_step(counter.s) != SQLITE_ROW) {
        if (why.empty()) why = "the reservation counter is missing";
        return false;
    }
    next = sqlite3_column_int(counter.s, 0);
    return true;
}

bool ReservationStore::commit(const std::vector<const QdReservation*>& put,
                              const std::vector<int>& remove, int next, std::string& why) {
    return sqlite_transaction(
        db_,
        [&] {
            SqlStatement ins(
                db_, "INSERT OR REPLACE INTO reservations (number, data) VALUES (?1, ?2)", why);
            SqlStatement del(db_, "DELETE FROM reservations WHERE number = ?1", why);
            SqlStatement cnt(db_, "UPDATE counters SET value = ?1 WHERE name = 'next_reservation'",
                             why);
            if (!ins || !del || !cnt) return false;
            for (const QdReservation* r : put) {
                std::string bytes;
                if (!to_bytes(const_cast<QdReservation&>(*r), bytes)) {
                    why = "reservation " + std::to_string(r->number) + " cannot be written";
                    return false;
                }
                sqlite3_bind_int(ins.s, 1, r->number);
                // SQLITE_TRANSIENT makes SQLite copy the data: bytes dies at the end of this pass,
                // while the statement and its binding live on.
                sqlite3_bind_blob(ins.s, 2, bytes.data(), (int)bytes.size(), SQLITE_TRANSIENT);
                if (!ins.run(why)) return false;
            }
            for (int n : remove) {
                sqlite3_bind_int(del.s, 1, n);
                if (!del.run(why)) return false;
            }
            if (next > 0) {
                sqlite3_bind_int(cnt.s, 1, next);
                if (!cnt.run(why)) return false;
            }
            return true;
        },
        why);
}
