/*
 * Moves a machine's measurements and status over a stream and fills the part of the status that
 * comes from its configuration stanza. The route methods fix the order of the fields on the
 * stream, the measures being nested within the status.
 */
#include "core/MachineStatus.h"

#include <unistd.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "core/Config.h"
#include "core/ScheddMachines.h"
#include "support/QdStream.h"

// Both ends must use this same order. The chain stops at the first field that fails and returns 0,
// leaving the rest untouched.
int StartdMeasures::route(QdStream& s) {
    return s.route(loadAvg) && s.route(realMemoryMb) && s.route(freeMemoryMb) &&
           s.route(freeSwapKb) && s.route(freeDiskKb) && s.route(freeTmpKb) && s.route(cpus) &&
           s.route(arch) && s.route(opsys) && s.route(keyboardIdle) && adapters.route(s) &&
           mcms.route(s) && s.route(largePageSize) && s.route(largePages) &&
           s.route(freeLargePages) && s.route(pagesIn) && s.route(pagesOut) &&
           s.route(pagesScanned) && s.route(pagesFreed);
}

// The order here differs from that of the declarations, so a new field must be placed alike for
// sender and receiver.
int QdMachineStatus::route(QdStream& s) {
    return s.route(startdState) && s.route(runningTasks) && s.route(maxStarters) &&
           measures.route(s) && runningSteps.route(s) && features.route(s) && pools.route(s) &&
           s.route(machineMode) && s.route(speed) && s.route(customMetric) &&
           s.route(keyboardIdle) && s.route(submitOnly) && s.route(masterMachine) &&
           s.route(subnet) && s.route(enteredState) && s.route(timeStamp) && s.route(configTime) &&
           s.route(totalJobs) && s.route(running) && s.route(pending) && s.route(starting) &&
           s.route(idle) && s.route(unexpanded) && s.route(held) && s.route(removed) &&
           s.route(removePending) && s.route(completed) && s.route(configuredClasses) &&
           s.route(availableClasses) && s.route(consumables) && s.route(consumableFlags) &&
           s.route(reservationPermitted) && reservations.route(s);
}

// Sets only the fields a stanza can give; the reported states and counts in out stay as they are.
void qd_configured_status(const Stanza* st, QdMachineStatus& out) {
    auto value = [st](const char* k) { return st ? st->value(k) : nullptr; };
    // The record is reused when the configuration changes, so old entries must go before new ones
    // are added.
    out.features.clear();
    out.pools.clear();
    // Most stanzas name neither: a stream costs more than the rest of a
    // machine's configuration.
    if (const char* v = value("feature")) {
        std::istringstream f(v);
        for (std::string w; f >> w;)
            out.features.insert(string(w.c_str()));
    }
    if (const char* v = value("pool_list")) {
        std::istringstream p(v);
        for (std::string w; p >> w;) {
            char* end = nullptr;
            long n = std::strtol(w.c_str(), &end, 10);
            // A word must be a whole number that fits an int: of "1 2x -3 4" only 1 and 4 are
            // kept.
            if (!*end && n >= 0 && n <= 2147483647) out.pools.insert((int)n);
        }
    }
    out.machineMode = value("machine_mode") ? value("machine_mode") : "general";
    const char* sp = value("speed");
    char* end = nullptr;
    double speed = sp ? std::strtod(sp, &end) : 1.0;
    // "1.5" gives 1.5, while "fast", "2x" and "-2" give 1.0. The end pointer is read only when
    // there was a value to parse.
    out.speed = sp && (*end || speed < 0) ? 1.0 : speed;
    const char* cm = value("custom_metric");
    long metric = cm ? std::strtol(cm, &end, 10) : 0;
    // Anything but a whole number within the range counts as 0, as with "12abc".
    out.customMetric =
        cm && !*end && metric >= -2147483647 && metric <= 2147483647 ? (int)metric : 0;
    out.submitOnly = qd_keyword_true(value("submit_only")) ? 1 : 0;
}
