#ifndef QD_FANOUT_H
#define QD_FANOUT_H

#include <chrono>
#include <memory>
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

// One item per machine, each with a transaction of its own made by make()
// and held under ref (the caller releases it under the same name).
template <class Make>
std::vector<FanoutItem> qd_fanout_items(const std::vector<QdMachine*>& machines, QD_PortKind port,
                                        const char* ref, Make make) {
    std::vector<FanoutItem> items;
    items.reserve(machines.size());
    for (QdMachine* m : machines) {
        auto* t = make();
        t->get_ref(ref);
        FanoutItem it;
        it.machine = m;
        it.port = port;
        it.t = t;
        items.push_back(it);
    }
    return items;
}

// A daemon asks its peers on behalf of a command that waits at most 5 s for
// an answer; what the peers have not said by this time counts as failed.
enum { QD_FANOUT_TIMEOUT_MS = 4000 };

// A query's answer, whatever it asks of the machines, is made within this
// time from its start, so that a command has it within a few seconds however
// many machines are down.
enum { QD_QUERY_ANSWER_MS = 2000 };

using QdDeadline = std::chrono::steady_clock::time_point;
// The deadline of a query answer that begins now.
QdDeadline qd_query_deadline();
// The milliseconds left until deadline (0 when it passed).
int qd_ms_left(QdDeadline deadline);

// The transactions of one round, running.
struct FanoutRound;

// Starts the items' transactions against their machines all at once, each
// on a thread of its own. A transaction that is still running when its
// round is given up is left to end on its own (it holds its own reference).
std::shared_ptr<FanoutRound> qd_start_all(std::vector<FanoutItem>& items);
// Waits until every transaction of round ended or deadline passed, and sets
// the items' results. The thread control is given up while waiting.
void qd_wait_all(FanoutRound& round, std::vector<FanoutItem>& items, QdDeadline deadline);

// Both at once, waiting at most timeout_ms.
void qd_send_all(std::vector<FanoutItem>& items, int timeout_ms = QD_FANOUT_TIMEOUT_MS);
// Both at once, waiting until deadline.
void qd_send_all(std::vector<FanoutItem>& items, QdDeadline deadline);

#endif
