/*
 * Gathers process resource usage: of() copies what the system reports, add() merges further usage
 * into it and route() moves the record over a stream. NetworkUsage is routed on its own, with its
 * 16-bit members widened on the way.
 */
#include "model/Usage.h"

#include <sys/resource.h>

#include "support/QdStream.h"

int rusage64::route(QdStream& s) {
    // The order of this table is the stream format. Pointers let the same loop write the members
    // or fill them in.
    long* words[] = {&ru_utime_sec, &ru_utime_usec, &ru_stime_sec, &ru_stime_usec, &ru_maxrss,
                     &ru_ixrss,     &ru_idrss,      &ru_isrss,     &ru_minflt,     &ru_majflt,
                     &ru_nswap,     &ru_inblock,    &ru_oublock,   &ru_msgsnd,     &ru_msgrcv,
                     &ru_nsignals,  &ru_nvcsw,      &ru_nivcsw};
    for (long* w : words)
        if (!s.route(*w)) return 0;
    return 1;
}

int NetworkUsage::route(QdStream& s) {
    // The two short members pass through unsigned int copies, as that is the width on the stream.
    // They are stored back only after the whole record was routed, cut to 16 bits; when encoding
    // this changes nothing.
    unsigned int inst = instance, win = window;
    if (!s.route(networkId) || !s.route(inst) || !s.route(win) || !s.route(memory) ||
        !s.route(name) || !s.route(protocol))
        return 0;
    instance = (unsigned short)inst;
    window = (unsigned short)win;
    return 1;
}

void rusage64::add(const rusage64& u) {
    // The seconds take the carry and so must be computed before the microseconds are overwritten.
    // Adding 2.6 s to 1.7 s gives 1 + 2 + 1300000 / 1000000 = 4 seconds, then 1300000 % 1000000 =
    // 300000 microseconds.
    ru_utime_sec += u.ru_utime_sec + (ru_utime_usec + u.ru_utime_usec) / 1000000;
    ru_utime_usec = (ru_utime_usec + u.ru_utime_usec) % 1000000;
    ru_stime_sec += u.ru_stime_sec + (ru_stime_usec + u.ru_stime_usec) / 1000000;
    ru_stime_usec = (ru_stime_usec + u.ru_stime_usec) % 1000000;
    if (u.ru_maxrss > ru_maxrss) ru_maxrss = u.ru_maxrss;
    // Both tables must list the same members in the same order, since they are added pairwise by
    // index.
    long* const mine[] = {&ru_ixrss,    &ru_idrss,   &ru_isrss,   &ru_minflt, &ru_majflt,
                          &ru_nswap,    &ru_inblock, &ru_oublock, &ru_msgsnd, &ru_msgrcv,
                          &ru_nsignals, &ru_nvcsw,   &ru_nivcsw};
    const long theirs[] = {u.ru_ixrss,    u.ru_idrss,   u.ru_isrss,   u.ru_minflt, u.ru_majflt,
                           u.ru_nswap,    u.ru_inblock, u.ru_oublock, u.ru_msgsnd, u.ru_msgrcv,
                           u.ru_nsignals, u.ru_nvcsw,   u.ru_nivcsw};
    for (size_t i = 0; i < sizeof theirs / sizeof theirs[0]; i++)
        *mine[i] += theirs[i];
}

rusage64 rusage64::of(const struct rusage& r) {
    rusage64 u;
    u.ru_utime_sec = r.ru_utime.tv_sec;
    u.ru_utime_usec = r.ru_utime.tv_usec;
    u.ru_stime_sec = r.ru_stime.tv_sec;
    u.ru_stime_usec = r.ru_stime.tv_usec;
    u.ru_maxrss = r.ru_maxrss;
    u.ru_ixrss = r.ru_ixrss;
    u.ru_idrss = r.ru_idrss;
    u.ru_isrss = r.ru_isrss;
    u.ru_minflt = r.ru_minflt;
    u.ru_majflt = r.ru_majflt;
    u.ru_nswap = r.ru_nswap;
    u.ru_inblock = r.ru_inblock;
    u.ru_oublock = r.ru_oublock;
    u.ru_msgsnd = r.ru_msgsnd;
    u.ru_msgrcv = r.ru_msgrcv;
    u.ru_nsignals = r.ru_nsignals;
    u.ru_nvcsw = r.ru_nvcsw;
    u.ru_nivcsw = r.ru_nivcsw;
    return u;
}
