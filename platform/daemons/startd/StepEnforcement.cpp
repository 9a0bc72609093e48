/*
 * Works out how much memory and how many processors a step is held to, then applies those amounts
 * either as files in its control group or as process limits in its StepLaunch. An amount of 0
 * stands for no limit all the way through, so both ways of applying them skip it.
 */
#include "startd/StepEnforcement.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "core/Consumables.h"
#include "model/StepResources.h"
#include "startd/StepProcess.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    // close may change errno, so the value left by write is kept for the caller to read.
    int e = errno;
    close(fd);
    errno = e;
    return ok;
}

const unsigned long CPU_PERIOD = 100000; // microseconds

} // namespace

QdStepEnforcement qd_step_enforcement(const QdCluster* cluster, Step& step) {
    QdStepEnforcement e;
    QdAmounts asked = qd_step_resources(step);
    auto mem = asked.find("ConsumableMemory");
    if (mem != asked.end() && qd_resource_enforced(cluster, "ConsumableMemory"))
        e.memory = mem->second;
    auto cpus = asked.find("ConsumableCpus");
    if (cpus != asked.end() && qd_resource_enforced(cluster, "ConsumableCpus"))
        e.cpus = cpus->second;
    return e;
}

bool qd_write_cgroup_limits(const std::string& dir, const QdStepEnforcement& e) {
    if (e.memory && !write_file(dir + "/memory.max", std::to_string(e.memory) + "\n")) return false;
    // The quota is the processors' time within one period: 2 processors give "200000 100000".
    if (e.cpus && !write_file(dir + "/cpu.max", std::to_string(e.cpus * CPU_PERIOD) + " " +
                                                    std::to_string(CPU_PERIOD) + "\n"))
        return false;
    return true;
}

void qd_add_rlimits(StepLaunch& l, const QdStepEnforcement& e) {
    if (!e.memory) return;
    for (StepLaunch::Limit& x : l.limits)
        if (x.resource == RLIMIT_AS) {
            // An existing limit is only ever lowered: with e.memory 1000, soft 500 and hard 2000
            // become 500 and 1000.
            if (x.value.rlim_max > e.memory) x.value.rlim_max = e.memory;
            if (x.value.rlim_cur > e.memory) x.value.rlim_cur = e.memory;
            return;
        }
    StepLaunch::Limit x;
    x.resource = RLIMIT_AS;
    x.value.rlim_cur = x.value.rlim_max = e.memory;
    l.limits.push_back(x);
}
