#ifndef QD_FAILOVER_H
#define QD_FAILOVER_H

// What differs between the three manager kinds in their failover; the
// protocol itself is one (Failover.cpp) and its transactions one set of
// templates (FailoverTx.h).

#include "core/ManagerTx.h"

struct ManagerKindInfo {
    QdManagerKind kind;
    int daemon_index;
    int primary_flag, alternate_flag;
    int timeout_code, notify_code, heartbeat_code, request_code, retiring_code;
    const char* abbrev; // CM, RESD, REGMGR (the traces)
    const char* words;  // "central manager" (the log lines)
    const char* check_line;
    unsigned event_id; // of its entries in the error log
};

extern const ManagerKindInfo CM_KIND_INFO, RESD_KIND_INFO, REGMGR_KIND_INFO;

#endif
