/*
 * Gives text forms of core requests and of the affinity and resource set options, and passes a
 * core request through a stream.
 */
#include "model/Affinity.h"

#include "support/QdStream.h"

// CORE with a count of 4 gives "Core(4)"; a unit other than CORE or CPU gives an empty text,
// whatever the count.
string PCoreReq::to_string() const {
    if (unit == CORE) return string("Core(") + string(count) + ")";
    if (unit == CPU) return string("Cpu(") + string(count) + ")";
    return string();
}

int PCoreReq::route(QdStream& s) {
    return s.route(unit) && s.route(count);
}

const char* enum_to_string(AffinityOption_t v) {
    switch (v) {
    case AFFINITY_NONE:
        return "NONE";
    case MEMORY_REQUIRED:
        return "MEMORY_REQUIRED";
    case MEMORY_PREFERRED:
        return "MEMORY_PREFERRED";
    case ADAPTER_REQUIRED:
        return "ADAPTER_REQUIRED";
    case ADAPTER_PREFERRED:
        return "ADAPTER_PREFERRED";
    case TASKS_ACCUMULATE:
        return "TASKS_ACCUMULATE";
    case TASKS_DISTRIBUTE:
        return "TASKS_DISTRIBUTE";
    }
    // Reached only by a value without a case above, such as a number cast to the enum.
    return "UNKNOWN";
}

const char* enum_to_string(RSetSupportType v) {
    switch (v) {
    case RSET_NONE:
        return "RSET_NONE";
    case RSET_AFFINITY:
        return "RSET_AFFINITY";
    case RSET_USER_DEFINED:
        return "RSET_USER_DEFINED";
    case RSET_CONSUMABLE_CPUS:
        return "RSET_CONSUMABLE_CPUS";
    }
    return "UNKNOWN";
}
