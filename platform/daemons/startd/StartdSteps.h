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

// The steps a startd runs, each on a thread of its own that starts its
// program as the owner, watches its wall-clock limit, ends it when asked
// and reports its start and end to the schedd that keeps it. At most
// slots steps run at once; a drained startd takes none.
class StartdSteps {
  public:
    StartdSteps();
    StartdSteps(const StartdSteps&) = delete;
    StartdSteps& operator=(const StartdSteps&) = delete;
    ~StartdSteps();

    // machine: the name this startd reports as; execute: the directory
    // whose free space it reports.
    void configure(const string& machine, int slots, const std::string& execute = "");
    void setDrained(bool drained);
    StartdState state();

    // Takes step of job (holding a reference on the job) and starts it: a
    // QdStartStepResult, with why set when it is not taken.
    int take(Job* job, Step* step, std::string& why);
    // Has a step end: 1 it is being ended, 0 it does not run here.
    int terminate(const char* step);
    // Stops (SIGSTOP) or continues (SIGCONT) every process of a step: 1
    // done, 0 it does not run here.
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

    // Ends every step (SIGTERM, then SIGKILL after grace_ms) and waits at
    // most grace_ms and a little more until each has been reported vacated.
    // No step is taken after.
    void stop(int grace_ms);

    // The seconds between SIGTERM and SIGKILL when a step is ended.
    enum { KILL_GRACE_MS = 5000, EXEC_TIMEOUT_MS = 30000 };

  private:
    struct Running;
    static void body(void* arg);
    void run(Running* r);
    void report(Running* r, int kind, bool now);
    void finish(Running* r);
    // Under m_: notes the time when the state (drained, idle, some or all
    // slots in use) changes.
    void noteState();

    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::string, std::unique_ptr<Running>> steps_;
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
