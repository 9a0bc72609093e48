#ifndef QD_JOBSTORE_H
#define QD_JOBSTORE_H

#include <memory>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

// The schedd's job queue on disk: an SQLite database in the spool
// directory, readable by its owner only. Every change is one transaction,
// committed (and on disk) when commit returns true.
class JobStore {
  public:
    struct Row {
        int number = 0;
        std::string owner;
        std::string job; // the job's bytes (JobBytes.h)
        std::string monitorProgram, monitorArg;
    };
    // What one change writes: jobs stored anew, jobs gone, the next job
    // number (0: unchanged), users favored and no longer favored.
    struct Change {
        std::vector<const Row*> put;
        std::vector<int> remove;
        int nextNumber = 0;
        std::vector<std::string> favor, unfavor;
    };

    // Opens the database at path, making it when there is none; NULL with
    // why set when it cannot be used. A change waits at most busy_ms for
    // another user of the database.
    static std::unique_ptr<JobStore> open(const std::string& path, std::string& why,
                                          int busy_ms = 5000);
    JobStore(const JobStore&) = delete;
    JobStore& operator=(const JobStore&) = delete;
    ~JobStore();

    // Everything the database holds.
    bool load(std::vector<Row>& rows, std::set<std::string>& favored, int& nextNumber,
              std::string& why);
    bool commit(const Change& change, std::string& why);

  private:
    explicit JobStore(sqlite3* db) : db_(db) {}
    std::string error() const;

    sqlite3* db_;
};

#endif
