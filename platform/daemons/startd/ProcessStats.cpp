/*
 * Measures the processor time and memory of a process and its descendants. qd_process_tree_usage
 * takes one snapshot of /proc, links processes to their parents and sums over the tree;
 * qd_measure_pgov_stat takes two such snapshots and derives the current processor load from the
 * difference. Processes may come and go during a scan, so the sums are close readings rather than
 * exact ones.
 */
#include "startd/ProcessStats.h"

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/Thread.h"

namespace {

struct ProcStat {
    pid_t ppid = 0;
    long cpuTicks = 0; // own and reaped children's, user and system
};

// /proc/PID/stat; the command name in parentheses may hold blanks.
bool read_stat(pid_t pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    // The last parenthesis is searched for, since the command name may itself contain one.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream f(line.substr(close + 1));
    std::string state;
    long v[14];
    f >> state;
    for (long& x : v)
        f >> x;
    if (!f) return false;
    // After the state: ppid, nine fields, then utime stime cutime cstime.
    out.ppid = (pid_t)v[0];
    // v[0] is the parent, v[1] to v[9] are skipped, and v[10] to v[13] are the four times.
    out.cpuTicks = v[10] + v[11] + v[12] + v[13];
    return true;
}

// Kilobyte values of /proc/PID/status.
void add_status(pid_t pid, ProcessTreeUsage& u) {
    // Values are added to u, so calling this for one process after another gives the tree's sums.
    // The peaks are therefore sums of the processes' own peaks, which need not have occurred
    // together. A process that has ended has no file and adds nothing.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    static const struct {
        const char* key;
        long ProcessTreeUsage::*field;
    } keys[] = {{"VmRSS:", &ProcessTreeUsage::residentKb},
                {"VmHWM:", &ProcessTreeUsage::residentPeakKb},
                {"VmSize:", &ProcessTreeUsage::virtualKb},
                {"VmPeak:", &ProcessTreeUsage::virtualPeakKb},
                {"HugetlbPages:", &ProcessTreeUsage::hugePagesKb}};
    for (std::string line; std::getline(in, line);)
        for (const auto& k : keys)
            if (line.compare(0, std::strlen(k.key), k.key) == 0)
                u.*k.field += std::atol(line.c_str() + std::strlen(k.key));
}

} // namespace

bool qd_process_tree_usage(pid_t root, ProcessTreeUsage& out) {
    out = ProcessTreeUsage();
    if (root <= 0) return false;
    // One pass over /proc: every process with its parent.
    std::unordered_map<pid_t, ProcStat> procs;
    std::unordered_multimap<pid_t, pid_t> children;
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            char* end;
            long pid = std::strtol(e->d_name, &end, 10);
            if (*end || pid <= 0) continue;
            ProcStat st;
            // A process can end between the directory read and this one; it is then left out.
            if (!read_stat((pid_t)pid, st)) continue;
            procs[(pid_t)pid] = st;
            children.emplace(st.ppid, (pid_t)pid);
        }
        closedir(d);
    }
    if (!procs.count(root)) return false;
    // Walks the tree with an explicit stack. Children come from the same scan that filled procs,
    // so the lookups below find an entry.
    std::vector<pid_t> todo{root};
    long ticks = 0;
    while (!todo.empty()) {
        pid_t p = todo.back();
        todo.pop_back();
        out.processes++;
        ticks += procs[p].cpuTicks;
        add_status(p, out);
        auto range = children.equal_range(p);
        for (auto it = range.first; it != range.second; ++it)
            todo.push_back(it->second);
    }
    long hz = sysconf(_SC_CLK_TCK);
    // 250 ticks at 100 per second give 2500 ms.
    out.cpuMs = hz > 0 ? ticks * 1000 / hz : 0;
    return true;
}

bool qd_measure_pgov_stat(pid_t root, int sample_ms, PgovStat& out) {
    ProcessTreeUsage first, now;
    if (!qd_process_tree_usage(root, first)) return false;
    auto t0 = std::chrono::steady_clock::now();
    {
        // Other transactions go on while this one waits.
        bool had = Thread::hasControl();
        // Control is given up only if this thread holds it, and taken back before the second
        // reading.
        if (had) Thread::loseControl();
        std::this_thread::sleep_for(std::chrono::milliseconds(sample_ms > 0 ? sample_ms : 0));
        if (had) Thread::gainControl();
    }
    if (!qd_process_tree_usage(root, now)) return false;
    long elapsed = (long)std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - t0)
                       .count();
    // out is first written here, so a false return leaves the caller's data as it was.
    out = PgovStat();
    out.cpuTotal = now.cpuMs;
    long used = now.cpuMs - first.cpuMs;
    // 500 ms of processor time within 1000 ms give 50, and two fully busy processors give 200. The
    // used time can fall when a process leaves the tree between the readings; that counts as 0.
    out.cpuSnapshot = elapsed > 0 && used > 0 ? (int)(used * 100 / elapsed) : 0;
    out.realMemorySnapshot = (int)now.residentKb;
    out.realMemoryHighWater = now.residentPeakKb;
    out.virtualMemorySnapshot = now.virtualKb;
    out.virtualMemoryHighWater = now.virtualPeakKb;
    out.largePageSnapshot = (int)now.hugePagesKb;
    return true;
}
