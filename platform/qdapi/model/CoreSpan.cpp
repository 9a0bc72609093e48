/*
 * Gives the texts of the Core Span job, partition and type values, and routes a step's shape and
 * running state over a stream. The structures keep these values as plain ints, so a number outside
 * an enumeration can reach a switch and comes out as "UNKNOWN". One route call serves both
 * directions, so the order of its fields is the stream's format.
 */
#include "model/CoreSpan.h"

#include "support/RouteUtil.h"

const char* enum_to_string(cs_job_state_t v) {
    switch (v) {
    case CS_JOB_IDLE:
        return "IDLE";
    case CS_JOB_STARTING:
        return "STARTING";
    case CS_JOB_RUNNING:
        return "RUNNING";
    case CS_JOB_TERMINATED:
        return "TERMINATED";
    case CS_JOB_ERROR:
        return "ERROR";
    }
    return "UNKNOWN";
}

const char* enum_to_string(cs_partition_state_t v) {
    switch (v) {
    case CS_PARTITION_FREE:
        return "FREE";
    case CS_PARTITION_CONFIGURING:
        return "CONFIGURING";
    case CS_PARTITION_READY:
        return "READY";
    case CS_PARTITION_BUSY:
        return "BUSY";
    case CS_PARTITION_ERROR:
        return "ERROR";
    }
    return "UNKNOWN";
}

const char* enum_to_string(cs_partition_type_t v) {
    switch (v) {
    case CS_PARTITION_UNSPECIFIED:
        return "UNSPECIFIED";
    case CS_PARTITION_DEDICATED:
        return "DEDICATED";
    case CS_PARTITION_SHARED:
        return "SHARED";
    }
    return "UNKNOWN";
}

// The && chain stops at the first field that fails, leaving the later ones as they were.
int CoreSpanShape::route(QdStream& s) {
    return s.route(size) && s.route(shape[0]) && s.route(shape[1]) && s.route(shape[2]) &&
           s.route(wiring) && s.route(partition);
}

// The nested shape goes first.
int CoreSpanState::route(QdStream& s) {
    return allocated.route(s) && s.route(jobState) && s.route(jobId) && s.route(partitionCount) &&
           s.route(partitionState) && route_vector(s, basePartitions) && route_vector(s, ioNodes) &&
           s.route(errorText);
}
