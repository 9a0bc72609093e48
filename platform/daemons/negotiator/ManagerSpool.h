#ifndef QD_MANAGERSPOOL_H
#define QD_MANAGERSPOOL_H

#include <string>

#include "core/Config.h"

// The directory of the central manager's durable state (reservations,
// fair-share history): CENTRAL_MANAGER_SPOOL, which every central-manager
// host reaches so that an alternate takes the state over, else SPOOL. The
// caller holds the configuration lock.
inline std::string qd_manager_spool(QdCluster* cluster) {
    if (!cluster) return std::string();
    const char* v = cluster->value("CENTRAL_MANAGER_SPOOL");
    if (!v || !*v) v = cluster->value("SPOOL");
    return v ? std::string(v) : std::string();
}

#endif
