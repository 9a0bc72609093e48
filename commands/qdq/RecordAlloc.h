#ifndef QDQ_RECORDALLOC_H
#define QDQ_RECORDALLOC_H

#include <cstdlib>

#include "CmdUtil.h"
#include "support/Nls.h"
#include "support/String.h"

// Allocation of the records: zero-filled, and the command ends when memory
// runs out.
template <class T> T* qdq_alloc() {
    T* p = static_cast<T*>(std::calloc(1, sizeof(T)));
    if (!p) OutOfMemory();
    return p;
}

// A NULL-ended array of count record pointers, or NULL for a count below 1.
template <class T> T** qdq_array(int count) {
    if (count < 1) return nullptr;
    T** a = static_cast<T**>(std::calloc((size_t)count + 1, sizeof(T*)));
    if (!a) OutOfMemory();
    return a;
}

// Frees the count records of an array (slots may be NULL) with their free
// function, then the array; the pointer becomes NULL.
template <class T> void qdq_free_array(T**& a, int count, void (*free_one)(T*)) {
    if (!a) return;
    for (int i = 0; i < count; i++) {
        if (!a[i]) continue;
        free_one(a[i]);
        std::free(a[i]);
    }
    std::free(a);
    a = nullptr;
}

inline char* qdq_copy(const string& s) {
    return strdupx(s.data());
}

inline void qdq_free_text(char*& p) {
    std::free(p);
    p = nullptr;
}

#endif
