/*
 * Routes a task with its program description and its running instances, and manages the counted
 * reference a task holds on its TaskVars. That reference changes hands only in setTaskVars(),
 * which the destructor also uses to let go of it.
 */
#include "model/Task.h"

#include "model/Step.h"

static const char* const TASKVARS_LABEL = "Task::taskVars";

int TaskVars::route(QdStream& s) {
    return s.route(executable) && s.route(execArgs) && s.route(execBase) && s.route(execPath) &&
           s.route(taskExecutable) && s.route(taskExecArgs) && s.route(taskExecBase) &&
           s.route(taskExecPath) && s.route(execSize) && s.route(runsJobFile);
}

const char* TaskInstance::stateName() const {
    return StepStateName(state, 1);
}

int TaskInstance::route(QdStream& s) {
    return s.route(taskId) && s.route(state) && s.route(machineName) && cpuUsage.route(s);
}

Task::Task() : instances("Task::instances") {}

Task::~Task() {
    setTaskVars(nullptr);
}

void Task::setTaskVars(TaskVars* v) {
    // The new reference is taken before the old one is dropped, so setting the object already held
    // cannot release its last reference in between.
    if (v) v->get_ref(TASKVARS_LABEL);
    if (task_vars_) task_vars_->rel_ref(TASKVARS_LABEL);
    task_vars_ = v;
}

const char* Task::parallelTypeName(int v) {
    static const char* const n[] = {"UNSPECIFIED", "MASTER", "PARALLEL"};
    return v >= 0 && v < 3 ? n[v] : "UNKNOWN";
}

int Task::route(QdStream& s) {
    return s.route(name) && s.route(parallelType) && s.route(numTasks) &&
           route_optional(s, task_vars_, TASKVARS_LABEL) && resourceReqs.route(s) &&
           instances.route(s);
}
