#ifndef QD_USAGE_H
#define QD_USAGE_H

#include "support/String.h"

class QdStream;
struct rusage;

// Resource usage of a process tree, in 64-bit words.
struct rusage64 {
    long ru_utime_sec = 0, ru_utime_usec = 0;
    long ru_stime_sec = 0, ru_stime_usec = 0;
    long ru_maxrss = 0, ru_ixrss = 0, ru_idrss = 0, ru_isrss = 0;
    long ru_minflt = 0, ru_majflt = 0, ru_nswap = 0;
    long ru_inblock = 0, ru_oublock = 0;
    long ru_msgsnd = 0, ru_msgrcv = 0, ru_nsignals = 0;
    long ru_nvcsw = 0, ru_nivcsw = 0;
    int route(QdStream& s);
    // What the system reports of an ended process.
    static rusage64 of(const struct rusage& r);
    // Adds what other processes used: times and counts add up, the
    // largest resident set is kept.
    void add(const rusage64& u);
};

// One adapter window a running step uses.
struct NetworkUsage {
    static constexpr unsigned long NO_ID = ~0UL;
    unsigned long networkId = NO_ID;
    unsigned short instance = 0;
    unsigned short window = 0;
    unsigned int memory = 0;
    string name;
    int protocol = 0; // 0 user space, otherwise IP
    int route(QdStream& s);
};

#endif
