/*
 * Reads the job queue back from five SQLite tables and writes each change to it in one
 * transaction. The open call applies the schema and gives the single connection to the new object,
 * which closes it when destroyed. The reading methods and commit prepare their statements locally
 * for each call, and after the schema only commit writes. The contents of jobs and steps pass
 * through as plain bytes that nothing here looks into. A failure is returned as false, or as a
 * null pointer from open, with the reason in why.
 */
#include "schedd/JobStore.h"

#include <sqlite3.h>

#include "common/SqliteFile.h"

namespace {

// Handed over at each open, so every statement must do no harm to a database that already has
// data: OR IGNORE keeps the job counter where it stands and does not set it back to 1. The check
// on id holds pending_history to a single row. A negative cache_size counts in KiB, here 256.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS jobs ("
    " number INTEGER PRIMARY KEY,"
    " owner TEXT NOT NULL,"
    " job BLOB NOT NULL,"
    " monitor_program TEXT NOT NULL DEFAULT '',"
    " monitor_arg TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS steps ("
    " job INTEGER NOT NULL,"
    " step INTEGER NOT NULL,"
    " bytes BLOB NOT NULL,"
    " PRIMARY KEY (job, step));"
    "CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS favored_users (name TEXT PRIMARY KEY);"
    "CREATE TABLE IF NOT EXISTS pending_history ("
    " id INTEGER PRIMARY KEY CHECK (id = 1),"
    " text BLOB NOT NULL);"
    "INSERT OR IGNORE INTO counters (name, value) VALUES ('next_job', 1);"
    // A change reads a few pages, the load reads each once: a small cache
    // serves both, and the queue's memory is the jobs'.
    "PRAGMA cache_size = -256;";

// SQLite owns the text and may drop it at the next step, so it is copied. The length is asked for
// after the text, as fetching the text can convert the value, and NULL becomes an empty string.
std::string column_text(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? std::string((const char*)t, (size_t)sqlite3_column_bytes(s, i)) : std::string();
}

// SQLite gives a null pointer for an empty blob, and a string must not be built from one.
std::string column_blob(sqlite3_stmt* s, int i) {
    const void* b = sqlite3_column_blob(s, i);
    return std::string(b ? (const char*)b : "", (size_t)sqlite3_column_bytes(s, i));
}

} // namespace

std::unique_ptr<JobStore> JobStore::open(const std::string& path, std::string& why, int busy_ms) {
    // The queue holds the jobs' files and environments: its owner's only.
    sqlite3* db = sqlite_open_private(path, SCHEMA, busy_ms, why);
    if (!db) return nullptr;
    // The constructor is private, so make_unique cannot call it.
    return std::unique_ptr<JobStore>(new JobStore(db));
}

JobStore::~JobStore() {
    // sqlite3_close refuses while a statement is not finalized, so no SqlStatement may outlive the
    // store.
    sqlite3_close(db_);
}

std::string JobStore::error() const {
    // The text is that of the latest call on this connection, so it has to be read before another
    // call replaces it.
    return sqlite3_errmsg(db_);
}

// On false the lists may hold what was read up to the failure, so the caller must not use them.
bool JobStore::load(std::vector<Row>& rows, std::vector<StepRow>& steps,
                    std::set<std::string>& favored, int& next, std::string& why) {
    rows.clear();
    steps.clear();
    favored.clear();
    SqlStatement jobs(
        db_, "SELECT number, owner, job, monitor_program, monitor_arg FROM jobs ORDER BY number",
        why);
    if (!jobs) return false;
    int rc;
    while ((rc = sqlite3_step(jobs.s)) == SQLITE_ROW) {
        Row r;
        r.number = sqlite3_column_int(jobs.s, 0);
        r.owner = column_text(jobs.s, 1);
        r.job = column_blob(jobs.s, 2);
        r.monitorProgram = column_text(jobs.s, 3);
        r.monitorArg = column_text(jobs.s, 4);
        rows.push_back(std::move(r));
    }
    // The loop ends on the last row and on an error alike; only SQLITE_DONE shows that all rows
    // were read.
    if (rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    // Sorted as the jobs are, so steps can be matched to their jobs in one pass. Nothing here
    // checks that a step's job has a row.
    SqlStatement stepRows(db_, "SELECT job, step, bytes FROM steps ORDER BY job, step", why);
    if (!stepRows) return false;
    while ((rc = sqlite3_step(stepRows.s)) == SQLITE_ROW)
        steps.push_back({sqlite3_column_int(stepRows.s, 0), sqlite3_column_int(stepRows.s, 1),
                         column_blob(stepRows.s, 2)});
    if (rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    SqlStatement users(db_, "SELECT name FROM favored_users", why);
    if (!users) return false;
    while ((rc = sqlite3_step(users.s)) == SQLITE_ROW)
        favored.insert(column_text(users.s, 0));
    if (rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    SqlStatement counter(db_, "SELECT value FROM counters WHERE name = 'next_job'", why);
    if (!counter) return false;
    // The schema puts this row in, so its absence is an error. Going on from 1 could give a new
    // job the number of one already queued.
    if (sqlite3_step(counter.s) != SQLITE_ROW) {
        why = "the job counter is missing";
        return false;
    }
    next = sqlite3_column_int(counter.s, 0);
    return true;
}

// On success the n-th entry of bytes belongs to the n-th number asked for, and a number given
// twice is read twice. The first failure ends the reading.
bool JobStore::readSteps(int job, const std::vector<int>& steps, std::vector<std::string>& bytes,
                         std::string& why) {
    bytes.clear();
    SqlStatement read(db_, "SELECT bytes FROM steps WHERE job = ?1 AND step = ?2", why);
    if (!read) return false;
    for (int n : steps) {
        sqlite3_bind_int(read.s, 1, job);
        sqlite3_bind_int(read.s, 2, n);
        int rc = sqlite3_step(read.s);
        if (rc == SQLITE_ROW)
            bytes.push_back(column_blob(read.s, 0));
        else
            why = rc == SQLITE_DONE ? "step " + std::to_string(n) + " is not stored" : error();
        // A statement must be reset before it can be bound again. This comes after why is set, so
        // that the error text is still that of the step.
        sqlite3_reset(read.s);
        sqlite3_clear_bindings(read.s);
        if (rc != SQLITE_ROW) return false;
    }
    return true;
}

// Returning false from the function at the first failure keeps a part of the change from being
// stored.
bool JobStore::commit(const Change& c, std::string& why) {
    return sqlite_transaction(
        db_,
        [&] {
            SqlStatement put(db_,
                             "INSERT OR REPLACE INTO jobs (number, owner, job, monitor_program, "
                             "monitor_arg) VALUES (?1, ?2, ?3, ?4, ?5)",
                             why);
            SqlStatement putStep(
                db_, "INSERT OR REPLACE INTO steps (job, step, bytes) VALUES (?1, ?2, ?3)", why);
            SqlStatement del(db_, "DELETE FROM jobs WHERE number = ?1", why);
            SqlStatement delSteps(db_, "DELETE FROM steps WHERE job = ?1", why);
            SqlStatement next(db_, "UPDATE counters SET value = ?1 WHERE name = 'next_job'", why);
            SqlStatement favor(db_, "INSERT OR IGNORE INTO favored_users (name) VALUES (?1)", why);
            SqlStatement unfavor(db_, "DELETE FROM favored_users WHERE name = ?1", why);
            // All are prepared before the first write, and each is then reused for every row of
            // its kind.
            if (!put || !putStep || !del || !delSteps || !next || !favor || !unfavor) return false;
            // SQLITE_STATIC makes SQLite use the caller's bytes without a copy, so the rows that
            // the change points to must stay unchanged until their run is over.
            for (const Row* r : c.put) {
                sqlite3_bind_int(put.s, 1, r->number);
                sqlite3_bind_text(put.s, 2, r->owner.data(), (int)r->owner.size(), SQLITE_STATIC);
                sqlite3_bind_blob(put.s, 3, r->job.data(), (int)r->job.size(), SQLITE_STATIC);
                sqlite3_bind_text(put.s, 4, r->monitorProgram.data(), (int)r->monitorProgram.size(),
                                  SQLITE_STATIC);
                sqlite3_bind_text(put.s, 5, r->monitorArg.data(), (int)r->monitorArg.size(),
                                  SQLITE_STATIC);
                if (!put.run(why)) return false;
            }
            for (const StepRow* r : c.steps) {
                sqlite3_bind_int(putStep.s, 1, r->job);
                sqlite3_bind_int(putStep.s, 2, r->step);
                sqlite3_bind_blob(putStep.s, 3, r->bytes.data(), (int)r->bytes.size(),
                                  SQLITE_STATIC);
                if (!putStep.run(why)) return false;
            }
            // Removals follow the puts, so a job named in both ends up gone. The steps need their
            // own delete, as the tables have no foreign key to carry it over.
            for (int n : c.remove) {
                sqlite3_bind_int(del.s, 1, n);
                sqlite3_bind_int(delSteps.s, 1, n);
                if (!del.run(why) || !delSteps.run(why)) return false;
            }
            // Written together with a new job, the counter cannot stay at 12 while a job 12 is
            // already stored.
            if (c.nextNumber > 0) {
                sqlite3_bind_int(next.s, 1, c.nextNumber);
                if (!next.run(why)) return false;
            }
            for (const std::string& u : c.favor) {
                sqlite3_bind_text(favor.s, 1, u.data(), (int)u.size(), SQLITE_STATIC);
                if (!favor.run(why)) return false;
            }
            // A name both favored and unfavored in one change ends up unfavored, and removing a
            // name that is not there is no error.
            for (const std::string& u : c.unfavor) {
                sqlite3_bind_text(unfavor.s, 1, u.data(), (int)u.size(), SQLITE_STATIC);
                if (!unfavor.run(why)) return false;
            }
            // The row with id 1 is replaced, so only the latest text is kept.
            if (!c.history.empty()) {
                SqlStatement history(
                    db_, "INSERT OR REPLACE INTO pending_history (id, text) VALUES (1, ?1)", why);
                if (!history) return false;
                sqlite3_bind_blob(history.s, 1, c.history.data(), (int)c.history.size(),
                                  SQLITE_STATIC);
                if (!history.run(why)) return false;
            }
            return true;
        },
        why);
}

// No row is a success with empty text; only a failed read returns false.
bool JobStore::pendingHistory(std::string& text, std::string& why) {
    text.clear();
    SqlStatement read(db_, "SELECT text FROM pending_history WHERE id = 1", why);
    if (!read) return false;
    int rc = sqlite3_step(read.s);
    if (rc == SQLITE_ROW) text = column_blob(read.s, 0);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        why = error();
        return false;
    }
    return true;
}
