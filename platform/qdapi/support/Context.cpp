#include "support/Context.h"

#include <cstdlib>

int Context::get_ref(const char*) {
    guard_.p();
    int n = ++refs_;
    guard_.v();
    return n;
}

int Context::rel_ref(const char*) {
    guard_.p();
    int n = --refs_;
    guard_.v();
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}
