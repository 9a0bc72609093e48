#ifndef QD_FANOUT_H
#define QD_FANOUT_H

#include <vector>

#include "core/Machine.h"
#include "support/String.h"

class OutboundTransAction;

// One transaction for the daemon behind a port of a machine.
struct FanoutItem {
    QdMachine* machine = nullptr;
    QD_PortKind port = QD_SCHEDD_PORT;
    OutboundTransAction* t = nullptr; // the caller keeps its reference
    // Results: sent is 1 when t ran to its end in time; otherwise why says
    // what failed. The caller reads t only for items that were sent.
    int sent = 0;
    string why;
};

// A daemon asks its peers on behalf of a command that waits at most 5 s for
// an answer; what the peers have not said by this time counts as failed.
enum { QD_FANOUT_TIMEOUT_MS = 4000 };

// Runs the items' transactions against their machines all at once, each on
// a thread of its own, and waits until all ended or timeout_ms passed. The
// thread control is given up while waiting. A transaction that is still
// running is left to end on its own (it holds its own reference).
void qd_send_all(std::vector<FanoutItem>& items, int timeout_ms = QD_FANOUT_TIMEOUT_MS);

#endif
