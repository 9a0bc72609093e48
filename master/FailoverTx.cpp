/*
 * Receives the failover messages of the three manager kinds and sends the master's own heartbeats
 * and notifications. An incoming message is sorted by its transaction code, matched to a manager
 * kind and to the cluster machine that signed it, checked against the rules of its category, and
 * then handed to a method of Master. Notifies from other machines and heartbeats are handed over
 * between promote_config and SemaphoreConfig::demote; the other categories go without that lock.
 * For outgoing messages, reInit decides what follows a failed attempt: 0 ends it, and a heartbeat
 * may queue a replacement first.
 */
#include "FailoverTx.h"

#include "Master.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

// In the listener's order, the configuration before the control: waiting
// for the write lock with the control held stalls for good a handler that
// holds a read lock and waits for the control.
static void promote_config(const char* fn) {
    // Lives until the function returns, so the control is given up before the wait starts and
    // comes back after the write lock is held. Other handlers can run in between.
    ControlReleased released;
    SemaphoreConfig::promote(fn);
}

namespace {

// category_name indexes its table by these values, so both lists must keep the same order.
enum Category { TIMEOUT, NOTIFY, HEARTBEAT, REQUEST, RETIRING };

// Retiring codes have no case of their own and arrive through the default. A code of a new
// category would also be taken for a retiring until it gets a case here.
constexpr Category category_of(int code) {
    switch (code) {
    case QD_CM_TIMEOUT_TX:
    case QD_RESD_TIMEOUT_TX:
    case QD_REGMGR_TIMEOUT_TX:
        return TIMEOUT;
    case QD_CM_NOTIFY_TX:
    case QD_RESD_NOTIFY_TX:
    case QD_REGMGR_NOTIFY_TX:
        return NOTIFY;
    case QD_CM_HEARTBEAT_TX:
    case QD_RESD_HEARTBEAT_TX:
    case QD_REGMGR_HEARTBEAT_TX:
        return HEARTBEAT;
    case QD_CM_REQUEST_TX:
    case QD_RESD_REQUEST_TX:
    case QD_REGMGR_REQUEST_TX:
        return REQUEST;
    default:
        return RETIRING;
    }
}

const char* category_name(Category c) {
    static const char* names[] = {"timeout", "notify", "heartbeat", "request", "retiring"};
    return names[c];
}

} // namespace

template <int CODE> void FailoverIn<CODE>::do_command() {
    static const char* fn = "FailoverIn::do_command";
    constexpr Category what = category_of(CODE);
    Master* master = Master::theMaster;
    ManagerKind* k = master ? master->kindOf(CODE) : nullptr;
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // The machine whose master or daemon signed the request: none for a
    // host outside the cluster.
    QdMachine* from = qd_daemon_machine(peer());
    // For the traces alone: the decisions below rest on from, never on the sender's name.
    const char* shown = from ? from->name.data() : sender ? sender->getName().data() : "?";
    if (!k || !k->info || !s) {
        status = 0;
        return;
    }
    const char* abbrev = k->info->abbrev;
    dprintfx(0x20000, "%s: Received %s %s from machine = %s\n", dprintf_command(), abbrev,
             category_name(what), shown);
    bool local = from && from == master->localMachine;
    auto refuse = [&](const char* why) {
        dprintfx(1, "%s: Refused a %s %s from %s (uid %d): %s.\n", dprintf_command(), abbrev,
                 category_name(what), shown, (int)peer().uid, why);
    };
    if (!from) {
        // A timeout or notify carries a name; it is taken off the stream and dropped before the
        // refusal.
        if (what == TIMEOUT || (what == NOTIFY && !local)) {
            string ignored;
            s->route(ignored);
        }
        refuse("it is no daemon of a machine of the cluster");
        return;
    }
    switch (what) {
    case TIMEOUT: {
        string name;
        if (!s->route(name)) {
            dprintfx(1, "%s_TIMEOUT: Cannot receive %s name.\n", abbrev, k->info->words);
            return;
        }
        // Tested after the name is read, so a refused timeout leaves no unread name behind.
        if (!local) {
            refuse("a timeout comes only from a daemon of this machine");
            return;
        }
        dprintfx(0x20000, "%s_TIMEOUT: Received timeout on %s \"%s\"\n", abbrev, k->info->words,
                 name.data());
        master->manager_timeout(*k, name);
        return;
    }
    case NOTIFY: {
        // On this path no name is read from the stream: the machine that signed the message is the
        // one checked as a candidate.
        if (local) {
            // The manager of this machine announces itself.
            if (master->entry_of(*k, from->name.data()) < 0) {
                refuse("this machine is no candidate of its kind");
                return;
            }
            dprintfx(0x20000,
                     "%s: Notification received from local %s. Forwarding notifications to the "
                     "cluster.\n",
                     dprintf_command(), abbrev);
            master->sendNotifications(*k);
            return;
        }
        string name;
        if (!s->route(name)) {
            dprintfx(1, "%s_NOTIFY: Cannot receive %s name.\n", abbrev, k->info->words);
            return;
        }
        // Sender and named manager are checked apart because they may differ: a master on one
        // candidate can announce a manager on another. Both must be candidates.
        if (master->entry_of(*k, from->name.data()) < 0) {
            refuse("the sender is no candidate of its kind");
            return;
        }
        if (master->entry_of(*k, name.data()) < 0) {
            refuse("the manager it names is no candidate of its kind");
            return;
        }
        dprintfx(1, "%s_NOTIFY: Received new %s: %s\n", abbrev, k->info->words, name.data());
        // Each promote needs its demote; a return placed between them would leave the write lock
        // held.
        promote_config(fn);
        master->manager_notify(*k, name);
        SemaphoreConfig::demote(fn);
        return;
    }
    // A heartbeat carries no name, so the signing machine itself is recorded as the manager that
    // is alive.
    case HEARTBEAT:
        if (master->entry_of(*k, from->name.data()) < 0) {
            refuse("the sender is no candidate of its kind");
            return;
        }
        promote_config(fn);
        master->manager_heartbeat(*k, string(from->name.data()));
        SemaphoreConfig::demote(fn);
        return;
    // Any machine of the cluster may ask, candidate or not, so the membership test above is the
    // whole check.
    case REQUEST:
        master->manager_request(*k, from);
        return;
    case RETIRING:
        if (master->entry_of(*k, from->name.data()) < 0) {
            refuse("the sender is no candidate of its kind");
            return;
        }
        master->manager_retiring(*k, string(from->name.data()));
        return;
    }
}

// The template's body is in this source, so each code needs its instantiation here; a code used
// elsewhere without one fails to link.
template class FailoverIn<QD_CM_TIMEOUT_TX>;
template class FailoverIn<QD_CM_NOTIFY_TX>;
template class FailoverIn<QD_CM_HEARTBEAT_TX>;
template class FailoverIn<QD_CM_REQUEST_TX>;
template class FailoverIn<QD_CM_RETIRING_TX>;
template class FailoverIn<QD_RESD_TIMEOUT_TX>;
template class FailoverIn<QD_RESD_NOTIFY_TX>;
template class FailoverIn<QD_RESD_HEARTBEAT_TX>;
template class FailoverIn<QD_RESD_REQUEST_TX>;
template class FailoverIn<QD_RESD_RETIRING_TX>;
template class FailoverIn<QD_REGMGR_TIMEOUT_TX>;
template class FailoverIn<QD_REGMGR_NOTIFY_TX>;
template class FailoverIn<QD_REGMGR_HEARTBEAT_TX>;
template class FailoverIn<QD_REGMGR_REQUEST_TX>;
template class FailoverIn<QD_REGMGR_RETIRING_TX>;

void HeartbeatOut::do_command() {
    dprintfx(0x20000, "Sending heartbeat to %s.\n", to_ ? to_->name.data() : "?");
    EmptyRecordOut::do_command();
}

// The replacement is a stream transaction, so its own reInit fails the datagram test and queues
// nothing more. The result is 0 in both cases: this object itself is never sent again.
int HeartbeatOut::reInit(int) {
    // A datagram that could not go is followed by one heartbeat by stream.
    if (socketType() == QD_DGRAM_SOCKET && to_)
        to_->queueStreamMaster(new HeartbeatOut(transactionCode(), QD_STREAM_SOCKET, to_));
    return 0;
}

// Shutdown is looked at on each call, so one that begins after the first attempt still stops the
// retry. Otherwise the base class decides by its attempt limit.
int MasterNotifyOut::reInit(int attempts) {
    Master* m = Master::theMaster;
    if (m && m->shuttingDown()) {
        dprintfx(1, "%s: Shutdown in progress, transaction will not be retried.\n",
                 "virtual int MasterNotifyOut::reInit(int)");
        return 0;
    }
    return ManagerNotifyOut::reInit(attempts);
}
