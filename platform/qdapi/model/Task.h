#ifndef QD_TASK_H
#define QD_TASK_H

#include "model/Placement.h"
#include "model/ResourceReq.h"
#include "support/LabelledContext.h"
#include "support/RouteUtil.h"
#include "support/String.h"

// The program a task runs.
class TaskVars : public LabelledContext {
  public:
    string executable; // as the user named it
    string execArgs;
    string execBase; // its file name
    string execPath; // its directory
    // The program as it is started on the machine, which may differ from the
    // one named (a script is started through its shell).
    string taskExecutable;
    string taskExecArgs;
    string taskExecBase;
    string taskExecPath;
    long execSize = 0;
    // 1 when the task is the job command file itself (no executable was
    // named): the machine runs the job's command file text with the step's
    // shell, as the file may be gone or changed by then.
    int runsJobFile = 0;

    int route(QdStream& s) override;
};

// One running copy of a task on a machine.
class TaskInstance : public LabelledContext {
  public:
    int taskId = 0;
    int state = 0;      // a step state
    string machineName; // empty until the instance is placed
    CpuUsage cpuUsage;

    // The long step-state name of the instance's state.
    const char* stateName() const;
    int route(QdStream& s) override;
};

// A group of identical tasks of a node.
class Task : public LabelledContext {
  public:
    enum ParallelType { UNSPECIFIED = 0, MASTER = 1, PARALLEL = 2 };

    Task();
    ~Task() override;

    string name;
    int parallelType = UNSPECIFIED;
    int numTasks = 1; // per node instance; 0 when the node gives a total
    ResourceReqList resourceReqs;
    ContextList<TaskInstance> instances;

    bool isMaster() const { return parallelType == MASTER; }
    TaskVars* taskVars() const { return task_vars_; }
    // Takes a reference on v and drops the one on the former variables.
    void setTaskVars(TaskVars* v);
    static const char* parallelTypeName(int v);

    int route(QdStream& s) override;

  private:
    TaskVars* task_vars_ = nullptr;
};

#endif
