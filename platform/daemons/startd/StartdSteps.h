#ifndef QD_STARTDSTEPS_H
#define QD_STARTDSTEPS_H

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/StepTx.h"
#include "support/String.h"

class Job;
class Step;

class StepCgroup;

// The steps a startd runs, each on a thread of its own that starts its
// program as the owner in a control group of its own (StepCgroup.h),
// watches its wall-clock limit, ends it when asked and reports its start
// and end to the schedd that keeps it. At most slots steps run at once; a
// drained startd takes none.
//
// Each dispatch of a step is an attempt of its own: an attempt is started
// once only. A step leaves a record in the state directory from its start
// until the schedd has taken the report of its end, so that a startd that
// starts after one that died finds the steps that outlived it: it ends
// their processes, reports them vacated (or ended, when the end had been
// seen), and offers only the slots that are really free.
//
// Lock order: the process table's lock (ProcessMgr) before m_, and m_
// before the log's; nothing else is taken under m_, no network wait and no
// process object's destructor happens under it. Nothing is taken under the
// reports' lock.
class StartdSteps {
  public:
    StartdSteps();
    StartdSteps(const StartdSteps&) = delete;
    StartdSteps& operator=(const StartdSteps&) = delete;
    ~StartdSteps();

    // machine: the name this startd reports as; execute: the directory
    // whose free space it reports.
    void configure(const string& machine, int slots, const std::string& execute = "");
    // Where steps are contained and recorded: base the directory of this
    // startd's control groups ("" where there is none), records a directory
    // of its own. Ends and reports the steps that outlived the startd
    // before this one; called before any step is taken.
    void recover(const std::string& base, const std::string& records);
    void setDrained(bool drained);
    StartdState state();

    // Takes step of job (holding a reference on the job) and starts it: a
    // QdStartStepResult, with why set when it is not taken.
    // attempt: the dispatch's number; one that is not above the last one
    // started here is refused.
    int take(Job* job, Step* step, int attempt, std::string& why);
    // Has a step end: 1 it is being ended, 0 it does not run here.
    int terminate(const char* step);
    // Freezes or thaws every process of a step: 1 done, 0 it does not run
    // here.
    int suspend(const char* step, bool stop);
    // The same for every step that runs here; the number signalled.
    int suspendAll(bool stop);
    // Drains (or resumes) the job classes named; "allclasses" names every
    // class. A step of a drained class is not taken.
    void drainClasses(const std::vector<std::string>& classes, bool drain);
    // The schedd host of a step that runs here ("" for none).
    std::string scheddOf(const char* step);
    // The first process of a running step, 0 for none.
    pid_t processOf(const char* step);
    // What a checkpoint of a running step needs: its first process, its
    // owner, where its checkpoint goes and the schedd that keeps it. false
    // when the step does not run here.
    struct CkptTarget {
        pid_t pid = 0;
        std::string user;
        uid_t uid = (uid_t)-1;
        gid_t gid = (gid_t)-1;
        std::string directory;
        std::string schedd;
        long limitSoft = -1, limitHard = -1; // its ckpt_time_limit, seconds
    };
    bool checkpointTarget(const char* step, CkptTarget& out);

    // Ends every step (SIGTERM, then SIGKILL after grace_ms) and waits at
    // most grace_ms and a little more until each has been reported vacated.
    // No step is taken after.
    void stop(int grace_ms);
    // The schedd has taken the end of step id: its record goes.
    void reported(const std::string& id);
    // The reports that wait for the schedd on host schedd, taken to be sent.
    std::vector<StepUpdate> takeReports(const std::string& schedd);

    // The seconds between SIGTERM and SIGKILL when a step is ended.
    enum { KILL_GRACE_MS = 5000, EXEC_TIMEOUT_MS = 30000 };

  private:
    struct Running;
    static void body(void* arg);
    void run(Running* r);
    void report(Running* r, int kind, bool now);
    // Waits a bounded time until every task of r has been seen to end.
    void awaitTasks(Running* r);
    void finish(Running* r);
    // A report for the schedd on host schedd, sent with the others that wait
    // for it until it answers.
    void queueReport(const StepUpdate& u, const std::string& schedd);
    void note(const std::string& record, const std::string& line) const;
    // Under m_: notes the time when the state (drained, idle, some or all
    // slots in use) changes.
    void noteState();

    std::mutex m_;
    std::condition_variable cv_;
    // The reports that wait for each schedd host, under a lock of their own.
    struct Outbox {
        std::vector<StepUpdate> pending;
        bool queued = false; // a transaction that will take them is queued
    };
    std::mutex reports_m_;
    std::map<std::string, Outbox> outboxes_;
    std::map<std::string, std::unique_ptr<Running>> steps_;
    // The last attempt started of each step seen here.
    std::map<std::string, int> attempts_;
    // Steps whose end the schedd has not yet taken, and groups that could
    // not be emptied (their slots are not offered).
    std::map<std::string, std::string> reporting_; // step id -> record
    std::map<std::string, std::unique_ptr<StepCgroup>> stuck_;
    std::string base_, records_;
    string machine_;
    int slots_ = 0;
    bool drained_ = false;
    std::set<std::string> drained_classes_;
    bool all_classes_drained_ = false;
    bool stopping_ = false;
    std::string execute_;
    int state_kind_ = -1;
    long since_ = 0;
    long configured_ = 0;
};

#endif
