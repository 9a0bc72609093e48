/*
 * Collects the figures a startd reports about its machine from system calls, /proc, /sys and the
 * hwloc library. startd_measures_of_this_host brings them together: it calls the adapter, topology
 * and paging readers and copies their results into one StartdMeasures. A source that cannot be
 * read is no error here; its fields keep a default or get a fallback value, so callers get no
 * failure sign.
 */
#include "startd/HostData.h"

#include <arpa/inet.h>
#include <hwloc.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// A file that cannot be opened or read gives "", which the adapter code takes as an unknown state
// or speed.
std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string s;
    std::getline(in, s);
    return s;
}

} // namespace

std::string QdHostAdapter::description() const {
    std::string s = name + "(" + (address.empty() ? "-" : address) + ", " + state + ", ";
    s += speed >= 0 ? std::to_string(speed) + " Mb/s" : std::string("unknown speed");
    return s + ")";
}

// getifaddrs lists an interface once per address, so the same name can come up several times. seen
// maps a name to its index in out, and later entries can only add a missing address to the adapter
// already there.
std::vector<QdHostAdapter> qd_host_adapters() {
    std::vector<QdHostAdapter> out;
    std::map<std::string, size_t> seen;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (struct ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name || (a->ifa_flags & IFF_LOOPBACK)) continue;
        auto it = seen.find(a->ifa_name);
        if (it == seen.end()) {
            QdHostAdapter h;
            h.name = a->ifa_name;
            std::string sys = "/sys/class/net/" + h.name;
            std::string state = first_line(sys + "/operstate");
            // Some drivers leave operstate at "unknown" although the interface works; the IFF_UP
            // flag decides then.
            h.state =
                state == "up" || (state == "unknown" && (a->ifa_flags & IFF_UP)) ? "Up" : "Down";
            std::string speed = first_line(sys + "/speed");
            char* end = nullptr;
            long v = speed.empty() ? -1 : std::strtol(speed.c_str(), &end, 10);
            // "1000" gives 1000, while "", "-1" and text with anything after the digits give -1.
            // The empty case must be tested first, because end is still null then.
            h.speed = speed.empty() || *end || v < 0 ? -1 : v;
            it = seen.emplace(h.name, out.size()).first;
            out.push_back(h);
        }
        // The first IPv4 address wins; further ones of the same interface are ignored.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET && out[it->second].address.empty()) {
            char buf[INET_ADDRSTRLEN];
            auto* in = reinterpret_cast<struct sockaddr_in*>(a->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) out[it->second].address = buf;
        }
    }
    freeifaddrs(list);
    return out;
}

std::vector<std::string> qd_host_mcms() {
    std::vector<std::string> out;
    hwloc_topology_t topo;
    if (hwloc_topology_init(&topo) != 0) return out;
    // Once init has succeeded the topology must be destroyed, even when loading it fails, so the
    // destroy call stands outside this block.
    if (hwloc_topology_load(topo) == 0) {
        int n = hwloc_get_nbobjs_by_type(topo, HWLOC_OBJ_NUMANODE);
        for (int i = 0; i < n; i++) {
            hwloc_obj_t node = hwloc_get_obj_by_type(topo, HWLOC_OBJ_NUMANODE, i);
            if (!node || !node->cpuset) continue;
            char* cpus = nullptr;
            if (hwloc_bitmap_list_asprintf(&cpus, node->cpuset) < 0) continue;
            // Node 0 with processors 0 to 7 becomes "MCM0: CPUs 0-7". The list was allocated by
            // hwloc and is freed here after the copy.
            out.push_back("MCM" + std::to_string(node->os_index) + ": CPUs " + cpus);
            std::free(cpus);
        }
    }
    hwloc_topology_destroy(topo);
    return out;
}

QdHostPaging qd_host_paging(const char* meminfo, const char* vmstat) {
    QdHostPaging p;
    std::ifstream m(meminfo);
    std::string key;
    long value;
    std::string line;
    while (std::getline(m, line)) {
        // Lines are parsed one at a time because some end in a unit; reading key and value
        // straight from the file would stop at the first "kB".
        std::istringstream l(line);
        if (!(l >> key >> value)) continue;
        // The kernel gives kilobytes: 2048 becomes 2097152 bytes.
        if (key == "Hugepagesize:") p.largePageSize = value * 1024;
        if (key == "HugePages_Total:") p.largePages = value;
        if (key == "HugePages_Free:") p.freeLargePages = value;
    }
    std::ifstream v(vmstat);
    while (v >> key >> value) {
        if (key == "pgpgin") p.pagesIn = value;
        if (key == "pgpgout") p.pagesOut = value;
        if (key == "pgfree") p.pagesFreed = value;
        if (key.compare(0, 7, "pgscan_") == 0) p.pagesScanned += value;
    }
    return p;
}

static long free_kb(const char* dir) {
    struct statvfs v;
    if (!dir || statvfs(dir, &v) != 0) return 0;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
    // 4096 bytes give 4000. The product is formed in unsigned long long so that it does not
    // overflow where long is narrower.
    return (long)((unsigned long long)v.f_bavail * v.f_frsize / 1024);
}

StartdMeasures startd_measures_of_this_host(const char* dir) {
    StartdMeasures m;
    double load[1];
    if (getloadavg(load, 1) == 1) m.loadAvg = load[0];
    struct sysinfo si;
    if (sysinfo(&si) == 0) {
        // The sysinfo amounts are multiples of mem_unit; a unit of 0 is taken as bytes.
        unsigned long long unit = si.mem_unit ? si.mem_unit : 1;
        m.realMemoryMb = (long)(si.totalram * unit / (1024 * 1024));
        m.freeMemoryMb = (long)(si.freeram * unit / (1024 * 1024));
        m.freeSwapKb = (long)(si.freeswap * unit / 1024);
    }
    m.freeDiskKb = free_kb(dir);
    m.freeTmpKb = free_kb("/tmp");
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    m.cpus = n > 0 ? (int)n : 1;
    struct utsname u;
    if (uname(&u) == 0) {
        m.arch = u.machine;
        m.opsys = u.sysname;
    }
    for (const QdHostAdapter& a : qd_host_adapters())
        m.adapters.insert(string(a.description().c_str()));
    // The topology does not change while the startd runs.
    static const std::vector<std::string> mcms = qd_host_mcms();
    for (const std::string& n : mcms)
        m.mcms.insert(string(n.c_str()));
    QdHostPaging p = qd_host_paging();
    m.largePageSize = p.largePageSize;
    m.largePages = p.largePages;
    m.freeLargePages = p.freeLargePages;
    m.pagesIn = p.pagesIn;
    m.pagesOut = p.pagesOut;
    m.pagesScanned = p.pagesScanned;
    m.pagesFreed = p.pagesFreed;
    return m;
}
