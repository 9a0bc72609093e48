#ifndef QD_STEPPROCESS_H
#define QD_STEPPROCESS_H

#include <sys/resource.h>

#include <string>
#include <vector>

#include "common/UserProcess.h"

class Job;
class Step;

// How a step runs on this machine: its program and arguments, environment,
// initial directory, files, file mode mask and resource limits, all taken
// from the job before the child is made.
struct StepLaunch {
    UserProcess::Identity owner;
    std::string path;              // the program the child runs
    std::vector<std::string> argv; // argv[0] first
    std::vector<std::string> env;
    std::string directory, input, output, error;
    mode_t umask = 022;
    struct Limit {
        int resource;
        struct rlimit value;
    };
    std::vector<Limit> limits;
    std::string script;                          // the job command file, for a step that runs it
    long wallClockSoft = -1, wallClockHard = -1; // seconds; -1 none
    std::string cgroupProcs;                     // the control group the child joins ("" none)

    // What step (of job) needs; false with why set when it cannot run here.
    static bool of(Job& job, Step& step, StepLaunch& out, std::string& why);
    // The tasks of a step whose tasks are placed (StepPlacement.h) that run
    // on machine: base, with the task's id and the step's hosts in the
    // environment (QUEND_TASK_ID, QUEND_TOTAL_TASKS and QUEND_HOSTLIST, the
    // host of each task by id, blank-separated). Just base for a step
    // without placed tasks; false with why set when none is on machine.
    static bool tasksOf(const Step& step, const std::string& machine, const StepLaunch& base,
                        std::vector<StepLaunch>& out, std::string& why);
};

// The descriptor a step that runs its job command file reads it from.
enum { QD_STEP_SCRIPT_FD = 3 };

// The Process of a step: a session of its own, the step's limits, then (as
// the owner) its file mode mask, initial directory and files, and the
// program. The files are opened as the owner, so a step cannot have the
// daemon write where its owner may not.
class StepProcess : public UserProcess {
  public:
    explicit StepProcess(const StepLaunch& l);

    bool sharesMemoryUntilExec() const override { return true; }

  private:
    int beforeUser(int& stage) override;
    int asUser(int& stage) override;

    StepLaunch launch_;
    pid_t parent_; // the startd
};

// The words of an arguments text: blanks part them; single and double
// quotes keep blanks in a word, a backslash the next character.
std::vector<std::string> qd_split_arguments(const char* text);

#endif
