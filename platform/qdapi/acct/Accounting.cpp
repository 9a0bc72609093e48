/*
 * Adds up a step's use of one resource by walking its nodes, their tasks and the task instances;
 * null arguments give 0.
 */
#include "acct/Accounting.h"

#include "model/Step.h"

long long accountingTotalConsumableUsed(Step* step, const char* resource) {
    if (!step || !resource) return 0;
    long long total = 0;
    ContextList<Node>::Link* nc = nullptr;
    for (Node* n = step->nodes.first(nc); n; n = step->nodes.next(nc)) {
        if (QdResourceReq* r = n->resourceReqs.find(resource))
            total += (long long)r->amount * n->machines.size();
        ContextList<Task>::Link* tc = nullptr;
        for (Task* t = n->tasks.first(tc); t; t = n->tasks.next(tc)) {
            QdResourceReq* r = t->resourceReqs.find(resource);
            if (!r) continue;
            ContextList<TaskInstance>::Link* ic = nullptr;
            for (TaskInstance* i = t->instances.first(ic); i; i = t->instances.next(ic))
                if (!i->machineName.empty()) total += (long long)r->amount;
        }
    }
    return total;
}
