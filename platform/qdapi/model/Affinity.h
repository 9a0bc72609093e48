#ifndef QD_AFFINITY_H
#define QD_AFFINITY_H

#include "support/String.h"

class QdStream;

// How a step's tasks are bound to processor cores.
struct PCoreReq {
    enum Unit { NONE = 0, CORE = 1, CPU = 2 };
    int unit = NONE;
    int count = 0; // per task
    // "" without a request, else "Core(n)" or "Cpu(n)".
    string to_string() const;
    int route(QdStream& s);
};

// Placement options of a step's tasks relative to memory and adapters.
enum AffinityOption_t {
    AFFINITY_NONE = 0,
    MEMORY_REQUIRED,
    MEMORY_PREFERRED,
    ADAPTER_REQUIRED,
    ADAPTER_PREFERRED,
    TASKS_ACCUMULATE,
    TASKS_DISTRIBUTE,
};

// Where the resource set of a step comes from; a user-defined one is named.
enum RSetSupportType {
    RSET_NONE = 0,
    RSET_AFFINITY = 1,
    RSET_USER_DEFINED = 2,
    RSET_CONSUMABLE_CPUS = 3,
};

const char* enum_to_string(AffinityOption_t v);
const char* enum_to_string(RSetSupportType v);

#endif
