#ifndef QD_PROCESSSTATS_H
#define QD_PROCESSSTATS_H

#include <sys/types.h>

#include "model/PgovStat.h"

// What the processes of a step use, read from /proc: the process root and
// all its descendants. CPU time includes the children they have reaped, so
// processes that have ended still count. Memory amounts are kilobytes.
struct ProcessTreeUsage {
    int processes = 0;
    long cpuMs = 0;
    long residentKb = 0, residentPeakKb = 0;
    long virtualKb = 0, virtualPeakKb = 0;
    long hugePagesKb = 0;
};

// false when root is no running process.
bool qd_process_tree_usage(pid_t root, ProcessTreeUsage& out);

// The statistics of the tree under root: two readings sample_ms apart give
// the CPU now; false when root is no running process.
bool qd_measure_pgov_stat(pid_t root, int sample_ms, PgovStat& out);

#endif
