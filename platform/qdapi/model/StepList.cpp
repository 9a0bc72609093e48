/*
 * Looks up a step by name with a linear walk and routes the list after its JobStep base and order.
 */
#include "model/StepList.h"

StepList::StepList() : steps("StepList::steps") {}

Step* StepList::find(const char* stepName) const {
    ContextList<Step>::Link* c;
    for (Step* st = steps.first(c); st; st = steps.next(c))
        if (st->name == stepName) return st;
    return nullptr;
}

int StepList::route(QdStream& s) {
    return JobStep::route(s) && s.route(order) && steps.route(s);
}
