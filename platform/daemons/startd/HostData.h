#ifndef QD_HOSTDATA_H
#define QD_HOSTDATA_H

#include <string>
#include <vector>

#include "core/MachineStatus.h"

// What a startd reads of its host.

// One network adapter: its interface name, IPv4 address ("" without one),
// state ("Up" or "Down", from /sys/class/net/NAME/operstate) and speed in
// Mb/s (-1 when the kernel gives none). The loopback is left out.
struct QdHostAdapter {
    std::string name, address, state;
    long speed = -1;
    // "name(address, state, speed Mb/s)", as the listings show it.
    std::string description() const;
};
std::vector<QdHostAdapter> qd_host_adapters();

// The NUMA nodes of the host's topology, each "MCM<n>: CPUs <list>" (the
// processors' numbers), empty when the topology gives none.
std::vector<std::string> qd_host_mcms();

// Large pages (/proc/meminfo) and paging since the host started
// (/proc/vmstat); 0 for what the kernel does not report.
struct QdHostPaging {
    long largePageSize = 0; // bytes
    long largePages = 0, freeLargePages = 0;
    long pagesIn = 0, pagesOut = 0, pagesScanned = 0, pagesFreed = 0;
};
QdHostPaging qd_host_paging(const char* meminfo = "/proc/meminfo",
                            const char* vmstat = "/proc/vmstat");

// The measures of this host, with dir as the execute directory.
StartdMeasures startd_measures_of_this_host(const char* dir);

#endif
