#ifndef QD_CORESPAN_H
#define QD_CORESPAN_H

#include "support/String.h"
#include "support/Vector.h"

// Steps that run across a partition of a machine with a dedicated
// interconnect (step mode 4).

enum cs_job_state_t {
    CS_JOB_IDLE = 0,
    CS_JOB_STARTING,
    CS_JOB_RUNNING,
    CS_JOB_TERMINATED,
    CS_JOB_ERROR,
};
enum cs_partition_state_t {
    CS_PARTITION_FREE = 0,
    CS_PARTITION_CONFIGURING,
    CS_PARTITION_READY,
    CS_PARTITION_BUSY,
    CS_PARTITION_ERROR,
};
enum cs_partition_type_t {
    CS_PARTITION_UNSPECIFIED = 0,
    CS_PARTITION_DEDICATED,
    CS_PARTITION_SHARED,
};

const char* enum_to_string(cs_job_state_t v);
const char* enum_to_string(cs_partition_state_t v);
const char* enum_to_string(cs_partition_type_t v);

// Wiring of a partition: 0 mesh, 1 torus, 3 torus preferred.
enum { CS_MESH = 0, CS_TORUS = 1, CS_PREFER_TORUS = 3 };

// What a step asks for, or what it was given.
struct CoreSpanShape {
    int size = 0;
    int shape[3] = {0, 0, 0};
    int wiring = CS_MESH;
    string partition;
    int route(QdStream& s);
};

// The state of a running Core Span step.
struct CoreSpanState {
    CoreSpanShape allocated;
    int jobState = CS_JOB_IDLE;
    int jobId = 0;
    int partitionCount = 0; // above 0 when a partition is reported
    int partitionState = CS_PARTITION_FREE;
    Vector<string> basePartitions;
    Vector<string> ioNodes;
    string errorText;
    int route(QdStream& s);
};

#endif
