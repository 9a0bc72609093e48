#ifndef QD_NODE_H
#define QD_NODE_H

#include "model/Placement.h"
#include "model/ResourceReq.h"
#include "model/Task.h"
#include "support/LabelledContext.h"
#include "support/RouteUtil.h"
#include "support/String.h"

// A set of machines of a step, all alike: how many, which (requirements and
// preferences), what each needs, the tasks that run on each, and where the
// node was placed.
class Node : public LabelledContext {
  public:
    Node();

    string name;
    int minInstances = 1;
    int maxInstances = 1;
    // Tasks over all instances when the step gives a total (total_tasks,
    // task_geometry, blocking), else 0 and each task group counts per
    // instance.
    int totalTasks = 0;
    string requirements;
    string preferences;
    ResourceReqList resourceReqs;
    ContextList<Task> tasks;
    SimpleVector<NodeMachine> machines;

    int taskCount() const { return tasks.count(); }
    // The placement of a machine in this node, or NULL.
    NodeMachine* machine(const char* machineName);

    int route(QdStream& s) override;
};

#endif
