#ifndef QD_STEPLIST_H
#define QD_STEPLIST_H

#include "model/Step.h"
#include "support/RouteUtil.h"

// The steps of a job, in the order of its job command file.
class StepList : public JobStep {
  public:
    enum Order { SEQUENTIAL = 0, INDEPENDENT = 1 };

    StepList();

    int order = INDEPENDENT;
    ContextList<Step> steps;

    int count() const { return steps.count(); }
    bool isIndependent() const { return order == INDEPENDENT; }
    bool isSequential() const { return order == SEQUENTIAL; }
    // Cursor walk over the steps: the first sets the cursor, next moves it.
    Step* getFirstJobStep(ContextList<Step>::Link*& c) const { return steps.first(c); }
    Step* getNextJobStep(ContextList<Step>::Link*& c) const { return steps.next(c); }
    // The step of that name, or NULL.
    Step* find(const char* stepName) const;

    int route(QdStream& s) override;
};

#endif
