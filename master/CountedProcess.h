#ifndef QD_COUNTEDPROCESS_H
#define QD_COUNTEDPROCESS_H

#include <cstdlib>

#include "support/ProcessMgr.h"
#include "support/Semaphore.h"

// A process the master keeps in its lists while threads still hold it: the
// last reference deletes it.
class CountedProcess : public Process {
  public:
    int get_ref(const char*) {
        ref_lock.p();
        int n = ++ref_count;
        ref_lock.v();
        return n;
    }
    int rel_ref(const char*) {
        ref_lock.p();
        int n = --ref_count;
        ref_lock.v();
        if (n < 0) std::abort();
        if (n == 0) delete this;
        return n;
    }
    int display_ref() { return ref_count; }

    Semaphore ref_lock{1, 0, SEM_DEFAULT};
    int ref_count = 0;
};

#endif
