#ifndef QD_PGOVSTAT_H
#define QD_PGOVSTAT_H

#include <cstdint>

class QdStream;

// The workload statistics of one running step on one machine, measured by
// its startd from the step's processes there. Memory amounts are
// kilobytes.
class PgovStat {
  public:
    int64_t cpuTotal = 0;              // CPU time used so far, milliseconds
    int cpuSnapshot = 0;               // percent of one CPU in use now
    int realMemorySnapshot = 0;        // resident now
    int64_t realMemoryHighWater = 0;   // the processes' resident peaks, summed
    int64_t virtualMemorySnapshot = 0; // address space now
    int64_t virtualMemoryHighWater = 0;
    int largePageSnapshot = 0; // in huge pages now

    int route(QdStream& s);
};

#endif
