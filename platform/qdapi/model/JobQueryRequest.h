#ifndef QD_JOBQUERYREQUEST_H
#define QD_JOBQUERYREQUEST_H

#include <string>
#include <unordered_set>
#include <vector>

#include "support/String.h"
#include "support/Vector.h"

class Job;
class QdStream;
class Step;

// Selections of a job query. One setRequest call per selection; the lists
// are NULL-terminated word arrays.
enum QueryFlags {
    QF_ALL = 0x1,               // every job (no list)
    QF_JOB_IDS = 0x2,           // "host.jobid"
    QF_STEP_IDS = 0x4,          // "host.jobid.stepid"
    QF_USERS = 0x8,             // owners
    QF_CLASSES = 0x20,          // classes of the steps
    QF_HOSTS = 0x40,            // schedd hosts: the jobs they monitor
    QF_RESERVATION_IDS = 0x800, // full reservation ids, "host.rid.r"
    QF_DIAGNOSIS = 0x1000,      // with ids: the negotiator's diagnosis of the steps (no list)
};
typedef int DataFilter;

// A job query as it travels, in transaction QD_QUERY_JOBS_TX
// (TransactionCodes.h), on a NetStream after the request header:
//
//   request: int wire version (WIRE_VERSION), int flags, the six lists
//            (Vector<string> each: job ids, step ids, users, classes, hosts,
//            reservation ids), the wanted data codes (count, then each int),
//            string cluster (the cluster asked; "" for the receiver's own),
//            int form (Form). The record ends there.
//   answer:  int count, then that many jobs (Job::route, or for the form
//            LISTING a record each: unsigned length, then that many bytes of
//            Job::routeListing; model/JobRecords.h), then a string: a
//            text for the user ("" when none), such as the diagnosis of
//            QF_DIAGNOSIS. A negative count is the daemon's refusal code
//            (QD_QUERY_REFUSED when the sender may not ask) and no jobs
//            follow it, only the text.
//
// The daemon answers with every job that has a selected step (selectsAny);
// the library keeps only the selected steps of each job it receives, so a
// daemon may send whole jobs. A request for another cluster goes to that
// cluster's central managers (central_manager_list of its cluster stanza)
// with cluster set to its name. api/JobQueryTx.h holds both ends of the
// transaction; a daemon supplies only the answerer.
class JobQueryRequest {
  public:
    static constexpr int WIRE_VERSION = 3;

    // Selections combine: a step is selected when it passes every one given
    // (the job and step lists count as one: either may name it). QF_ALL
    // selects everything; a request without a selection selects nothing.
    int flags = 0;
    Vector<string> jobIds, stepIds, users, classes, hosts, reservationIds;
    // QD_Specification codes the caller will read; the answer may carry
    // more.
    SimpleVector<int> wantedData{0, 5};
    string cluster;
    // How the jobs of the answer travel: whole (Job::route), or in the short
    // form of the tables (Job::routeListing).
    enum Form { FULL = 0, LISTING = 1 };
    int form = FULL;
    int routeJob(QdStream& s, Job& job) const;

    // Adds one selection: ORs flag in and, for a selection with a list,
    // replaces that list. -1 for an unknown flag or a missing list.
    int set(int flag, char** list);

    int route(QdStream& s);

    int selects(Job& job, Step& step) const;
    // When only the jobs that the job and step ids name may be selected:
    // true, with the numbers of those jobs (whatever their hosts; selects
    // still decides). False when any job may be.
    bool namedJobs(std::vector<int>& numbers) const;
    // 1 when any step of the job is selected.
    int selectsAny(Job& job) const;

    // Host names compare by their first label, ignoring case: the key a host
    // name is looked up by.
    static std::string hostKey(const char* host);

  private:
    void reindex();

    std::unordered_set<std::string> job_keys_, step_keys_, user_keys_, class_keys_, host_keys_,
        reservation_keys_;
    std::vector<int> named_jobs_;
};

// A refusal code of an answer: the sender may not ask.
enum { QD_QUERY_REFUSED = -17 };

#endif
