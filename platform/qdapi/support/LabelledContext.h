#ifndef QD_LABELLEDCONTEXT_H
#define QD_LABELLEDCONTEXT_H

#include "support/Context.h"

// A context of the object model. Besides the reference count of its own, every
// labelled reference taken or dropped is tallied process-wide, so that a
// caller can show that each reference it took has been released again.
class LabelledContext : public Context {
  public:
    LabelledContext();
    ~LabelledContext() override;

    int get_ref(const char* label) override;
    int rel_ref(const char* label) override;

    // References taken and not yet released, over all objects and labels.
    static long outstandingRefs();
    // References taken, and released, under one label.
    static long refsTaken(const char* label);
    static long refsReleased(const char* label);
    // Objects of the model that exist now.
    static long liveObjects();
};

#endif
