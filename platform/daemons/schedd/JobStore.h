#ifndef QD_JOBSTORE_H
#define QD_JOBSTORE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

// The schedd's job queue on disk: an SQLite database in the spool
// directory, readable by its owner only. Every change is one transaction,
// committed (and on disk) when commit returns true. A job is kept as a row
// of its own part and a row per step, so that a change of a step writes
// that step only.
class JobStore {
  public:
    struct Row {
        int number = 0;
        std::string owner;
        // The job's bytes (JobBytes.h): without its steps, or (as a queue of
        // an earlier build kept it) with them.
        std::string job;
        std::string monitorProgram, monitorArg;
    };
    struct StepRow {
        int job = 0;
        int step = 0;
        std::string bytes; // qd_step_to_bytes
    };
    // What one change writes: jobs' own parts stored anew, steps stored
    // anew, jobs gone (with their steps), the next job number (0:
    // unchanged), users favored and no longer favored, and the history text
    // of the steps it ends ("": the text kept before stays).
    struct Change {
        std::vector<const Row*> put;
        std::vector<const StepRow*> steps;
        std::vector<int> remove;
        int nextNumber = 0;
        std::vector<std::string> favor, unfavor;
        std::string history;
    };

    // Opens the database at path, making it when there is none; NULL with
    // why set when it cannot be used. A change waits at most busy_ms for
    // another user of the database.
    static std::unique_ptr<JobStore> open(const std::string& path, std::string& why,
                                          int busy_ms = 5000);
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;
    ~JobStore();

    // Everything the database holds: the jobs by number, their steps by
    // job and step number.
    bool load(std::vector<Row>& rows, std::vector<StepRow>& steps, std::set<std::string>& favored,
              int& nextNumber, std::string& why);
    // The stored bytes of steps (numbers) of job, in that order; false when
    // one cannot be read or is not stored.
    bool readSteps(int job, const std::vector<int>& steps, std::vector<std::string>& bytes,
                   std::string& why);
    bool commit(const Change& change, std::string& why);
    // The history text of the last change that ended steps ("" for none),
    // to be appended again when a stop kept it from the history file.
    bool pendingHistory(std::string& text, std::string& why);

  private:
    explicit JobStore(sqlite3* db) : db_(db) {}
    std::string error() const;

    sqlite3* db_;
};

#endif
