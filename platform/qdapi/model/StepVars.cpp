/*
 * Turns the stored setting codes of a step into names, gives indexed access to its limits and
 * routes the whole set over a stream. The name functions share one bounds check, and route() walks
 * the limits through limit(), so the table there also fixes their order on the stream.
 */
#include "model/StepVars.h"

#include "support/RouteUtil.h"

namespace {
// A code outside 0..n-1 gives "UNKNOWN", so a value received from a stream can be passed in
// unchecked.
const char* pick(const char* const* names, int n, int v) {
    return v >= 0 && v < n ? names[v] : "UNKNOWN";
}
} // namespace

const char* StepVars::checkpointName(int v) {
    // Indexed by the Checkpoint values, so entries must stay in the order of that enum.
    static const char* const n[] = {"USER_INITIATED", "SYSTEM_INITIATED", "CHECKPOINT_NO",
                                    "CHECKPOINT_YES", "CHECKPOINT_REF",   "CHECKPOINT_INTERVAL"};
    return pick(n, 6, v);
}

const char* StepVars::holdName(int v) {
    static const char* const n[] = {"NO_HOLD", "USER_HOLD", "SYSTEM_HOLD", "USERSYS_HOLD",
                                    "REF_HOLD"};
    return pick(n, 5, v);
}

const char* StepVars::notificationName(int v) {
    static const char* const n[] = {"NOTIFY_ALWAYS", "NOTIFY_ERROR",    "NOTIFY_START",
                                    "NOTIFY_NEVER",  "NOTIFY_COMPLETE", "NOTIFY_REF"};
    return pick(n, 6, v);
}

// The table holds addresses of this object's own members, so a returned pointer lasts only as long
// as the object.
QdLimit* StepVars::limit(int i) {
    QdLimit* all[LIMIT_COUNT] = {&ckptTimeLimit, &coreLimit,     &cpuLimit,     &dataLimit,
                                 &asLimit,       &nprocLimit,    &memlockLimit, &locksLimit,
                                 &nofileLimit,   &fileLimit,     &rssLimit,     &stackLimit,
                                 &stepCpuLimit,  &wallClockLimit};
    return i >= 0 && i < LIMIT_COUNT ? all[i] : nullptr;
}

int StepVars::route(QdStream& s) {
    // The order is the stream format and must be the same on both sides. The chain stops at the
    // first failure, leaving the later members as they were.
    if (!(s.route(flags) && s.route(account) && s.route(comment) && s.route(group) &&
          s.route(jobClass) && s.route(shell) && s.route(initialDir) && s.route(inputFile) &&
          s.route(outputFile) && s.route(errorFile) && s.route(notifyUser) &&
          s.route(cluster_option) && s.route(csRequirements) && s.route(dstgDependency) &&
          s.route(dstgDependencyCount) && s.route(disk) && s.route(imageSize) &&
          s.route(userPriority) && s.route(startdate) && s.route(checkpoint) && s.route(ckptDir) &&
          s.route(ckptExecuteDir) && s.route(ckptExecDirSrc) && s.route(ckptFile) &&
          s.route(hold) && s.route(notification) && s.route(machine_order) && s.route(blocking) &&
          s.route(blockingFactor) && s.route(largePage) && s.route(smtRequired) &&
          s.route(holdfastJobId) && s.route(vip)))
        return 0;
    for (int i = 0; i < LIMIT_COUNT; i++)
        if (!limit(i)->route(s)) return 0;
    return csRequested.route(s) && s.route(csPartitionType) && route_vector(s, envRef.vector);
}
