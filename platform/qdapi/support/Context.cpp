#include "support/Context.h"

#include <cstdlib>

int Context::get_ref(const char*) {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

int Context::rel_ref(const char*) {
    // The release orders this thread's writes before the deleting thread's
    // destructor.
    int n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}
