/*
 * Polls the schedds each round and publishes the names of the available ones in a list that the
 * transaction handler serves to other daemons. The round and the handler share that list through
 * active_lock, which is held just for a swap or a copy and never during network traffic. A reader
 * therefore sees the whole result of one round, or an empty list before the first.
 */
#include "resourcemgr/ResourceMgr.h"

#include <algorithm>

#include "api/CtlParms.h"
#include "common/MasterOrders.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Fanout.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/ScheddMachines.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/Element.h"

namespace {
std::mutex active_lock;
std::vector<std::string> active;
} // namespace

std::vector<std::string> ResourceMgr::activeSchedds() {
    std::lock_guard<std::mutex> g(active_lock);
    // The copy is made before the guard lets go, so the caller can use it without the lock.
    return active;
}

void ResourceMgr::initCommandTable() {
    commandTable = new CommandTable(236);
    commandTable->serve({qd_served<ActiveScheddsIn>(QD_ACTIVE_SCHEDDS_TX, "ActiveSchedds")});
    commandTable->serve(qd_every_daemon_orders());
}

void ResourceMgr::round() {
    std::vector<FanoutItem> items =
        qd_fanout_items(qd_schedd_machines(), QD_SCHEDD_PORT, "void ResourceMgr::round()",
                        [] { return new ScheddStateOut; });
    // A round never outlasts its interval.
    qd_send_all(items, std::min(intervalSeconds() * 1000, (int)QD_FANOUT_TIMEOUT_MS));
    std::vector<std::string> now;
    for (FanoutItem& it : items) {
        // The state is read only from a request that was sent; a schedd that could not be reached
        // counts as inactive.
        if (it.sent && static_cast<ScheddStateOut*>(it.t)->state() == QD_SCHEDD_AVAIL)
            now.push_back(it.machine->getName().data());
        // Each item's transaction is released here whether or not it was sent.
        it.t->rel_ref("void ResourceMgr::round()");
    }
    std::vector<std::string> before;
    {
        std::lock_guard<std::mutex> g(active_lock);
        // The old list is moved out and the new one put in under one lock, so the comparisons
        // below can log without holding it.
        before.swap(active);
        active = now;
    }
    auto listed = [](const std::vector<std::string>& v, const std::string& n) {
        return std::find(v.begin(), v.end(), n) != v.end();
    };
    for (const std::string& n : now)
        if (!listed(before, n))
            dprintfx(1, "%s: The schedd of %s is active.\n", myName(), n.c_str());
    for (const std::string& n : before)
        if (!listed(now, n))
            dprintfx(1, "%s: The schedd of %s is no longer active.\n", myName(), n.c_str());
}

ActiveScheddsIn::ActiveScheddsIn(QdStream& s, Machine* sender)
    : InboundTransAction(QD_ACTIVE_SCHEDDS_TX, s, sender) {}

void ActiveScheddsIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const PeerIdentity& who = peer();
    std::vector<std::string> names;
    if (who.valid && QdCredential::acceptableDaemon(who) && Machine::find_by_address(who.addr))
        names = ResourceMgr::activeSchedds();
    else
        dprintfx(1,
                 "%s: Refused the active schedds to uid %d, which is no daemon of the cluster.\n",
                 dprintf_command(), (int)who.uid);
    // A refused sender takes the same path with names empty, and so receives just the closing
    // integer.
    status = s && s->encode() ? 1 : 0;
    for (size_t i = 0; status && i < names.size(); i++) {
        Element* e = Element::allocate_string(names[i].c_str());
        status = Element::route_element(*s, e) ? 1 : 0;
        e->deallocate();
    }
    if (status) {
        // The integer element ends the list, since no count is sent ahead of it.
        Element* end = Element::allocate_int(0);
        status = Element::route_element(*s, end) && s->endofrecord(TRUE) ? 1 : 0;
        end->deallocate();
    }
}
