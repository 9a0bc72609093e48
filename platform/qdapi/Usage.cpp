/*
 * Sends or receives usage records field by field in a fixed order that both ends must share, and
 * stops with 0 at the first field that fails.
 */
#include "Usage.h"

#include "QdStream.h"

int rusage64::route(QdStream& s) {
    long* words[] = {&ru_utime_sec, &ru_utime_usec, &ru_stime_sec, &ru_stime_usec, &ru_maxrss,
                     &ru_ixrss,     &ru_idrss,      &ru_isrss,     &ru_minflt,     &ru_majflt,
                     &ru_nswap,     &ru_inblock,    &ru_oublock,   &ru_msgsnd,     &ru_msgrcv,
                     &ru_nsignals,  &ru_nvcsw,      &ru_nivcsw};
    for (long* w : words)
        if (!s.route(*w)) return 0;
    return 1;
}

int NetworkUsage::route(QdStream& s) {
    // The two shorts travel as unsigned int and are narrowed back only after every field has
    // passed.
    unsigned int inst = instance, win = window;
    if (!s.route(networkId) || !s.route(inst) || !s.route(win) || !s.route(memory) ||
        !s.route(name) || !s.route(protocol))
        return 0;
    instance = (unsigned short)inst;
    window = (unsigned short)win;
    return 1;
}
