/*
 * Counts references under a mutex and deletes the object when the last one is released.
 */
#include "Context.h"

#include <cstdlib>

int Context::get_ref(const char*) {
    std::lock_guard<std::mutex> g(guard_);
    return ++refs_;
}

int Context::rel_ref(const char*) {
    int n;
    {
        // The lock's scope ends before delete this, since the mutex is a member and must not be
        // destroyed while held.
        std::lock_guard<std::mutex> g(guard_);
        n = --refs_;
    }
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}
