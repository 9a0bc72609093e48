#ifndef QD_MASTERORDERS_H
#define QD_MASTERORDERS_H

#include <functional>
#include <string>
#include <vector>

#include "core/Identity.h"

class CommandTable;

// What a daemon does with its master's orders (MasterOrderTx.h). An order
// is taken only from an authenticated daemon of this machine, a flush from
// one of any machine of the cluster; an order without a handler is logged
// and ignored. Every daemon takes the log dump.
struct MasterOrders {
    std::function<void(bool drain)> drain;                 // drain, resume
    std::function<void(const std::string& machine)> flush; // the sender's machine
    std::function<void()> suspend;
    std::function<void(bool drain, const std::vector<std::string>& classes)> drainClasses;
    std::function<void(const std::string& event)> acctEvent;
};

void qd_serve_master_orders(CommandTable* table, const MasterOrders& orders);

#endif
