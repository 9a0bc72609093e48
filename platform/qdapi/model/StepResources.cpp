/*
 * Sums the consumable resources of a step into one map by walking its nodes and each node's tasks.
 * Amounts under names that differ only in case fall together, as the map's ordering ignores case.
 */
#include "model/StepResources.h"

#include "model/Node.h"
#include "model/Step.h"
#include "model/Task.h"

namespace {

void add(QdAmounts& to, ResourceReqList& l, unsigned long times) {
    for (int i = 0; i < l.reqs.size(); i++)
        to[l.reqs[i].name.data()] += l.reqs[i].amount * times;
}

} // namespace

QdAmounts qd_step_resources(Step& st) {
    QdAmounts n;
    ContextList<Node>::Link* c;
    for (Node* node = st.nodes.first(c); node; node = st.nodes.next(c)) {
        // Counts of zero or less are taken as one. With 2 instances, 4 tasks and a task amount of
        // 3, the task adds 3 * 4 * 2 = 24.
        unsigned long inst = node->minInstances > 0 ? node->minInstances : 1;
        add(n, node->resourceReqs, inst);
        ContextList<Task>::Link* t;
        for (Task* task = node->tasks.first(t); task; task = node->tasks.next(t)) {
            unsigned long per = task->numTasks > 0 ? task->numTasks : 1;
            add(n, task->resourceReqs, per * inst);
        }
    }
    return n;
}
