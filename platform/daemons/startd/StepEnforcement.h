#ifndef QD_STEPENFORCEMENT_H
#define QD_STEPENFORCEMENT_H

#include <string>

class QdCluster;
class Step;
struct StepLaunch;

// What a step may use of its machine where the cluster enforces its
// consumable resources (ENFORCE_RESOURCE_USAGE): the ConsumableMemory
// (bytes) and ConsumableCpus it asked for; 0 for what is not enforced or
// not asked.
struct QdStepEnforcement {
    unsigned long memory = 0;
    unsigned long cpus = 0;
};
QdStepEnforcement qd_step_enforcement(const QdCluster* cluster, Step& step);

// The limits in the step's cgroup (v2) directory: memory.max, and cpu.max
// as that many processors' time in each period; false when a file cannot
// be written (errno set).
bool qd_write_cgroup_limits(const std::string& dir, const QdStepEnforcement& e);

// Where the step has no cgroup: its memory as the limit of its address
// space (RLIMIT_AS, unless a lower one is set); processors cannot be
// limited this way.
void qd_add_rlimits(StepLaunch& launch, const QdStepEnforcement& e);

#endif
