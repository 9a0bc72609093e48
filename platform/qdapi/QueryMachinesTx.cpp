/*
 * Carries a machine query over a stream, with the code for both ends. The asking side sends its
 * request, switches to reading, and takes a count, the machine reports and a closing text, in the
 * order in which the answering side writes them. The answering side calls the installed answerer
 * only for a peer with a valid identity. Reports are held by value, so clearing a list is all the
 * cleanup there is.
 */
#include "QueryMachinesTx.h"

#include <atomic>

#include "CommandDriver.h"
#include "CommandTable.h"
#include "Dprintf.h"
#include "Machine.h"
#include "QdStream.h"
#include "TransactionCodes.h"

QueryMachinesOut::QueryMachinesOut(MachineQueryRequest& r)
    : OutboundTransAction(QD_QUERY_MACHINES_TX, QD_STREAM_SOCKET), request_(r) {}

void QueryMachinesOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    machines_.clear();
    text_.clear();
    count_ = 0;
    int count = 0;
    status = s && request_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(count);
    if (!status) return;
    // One machine at a time as it arrives: a forged count costs nothing.
    for (int i = 0; i < count; i++) {
        QdMachineReport m;
        if (!m.route(*s)) {
            status = 0;
            // A partial answer is not kept: the reports read so far go, and count_ stays 0.
            machines_.clear();
            return;
        }
        machines_.push_back(m);
    }
    // The text follows even a negative count, which skips the loop above and ends up in count_ as
    // the result code.
    status = s->route(text_) ? 1 : 0;
    if (status)
        count_ = count;
    else
        machines_.clear();
}

static std::atomic<MachineQueryAnswerer> answerer{nullptr};

void qd_set_machine_query_answerer(MachineQueryAnswerer a) {
    answerer = a;
}

QueryMachinesIn::QueryMachinesIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_MACHINES_TX, s, from) {}

void QueryMachinesIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    MachineQueryRequest request;
    const char* from = sender ? sender->getName().data() : "?";
    if (!s || !request.route(*s)) {
        dprintfx(1, "%s: Cannot receive a machine query from %s.\n", dprintf_command(), from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<QdMachineReport> machines;
    string text;
    int count = 0;
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (MachineQueryAnswerer a = answerer) {
        count = a(request, who, machines, text);
        // With no answerer installed count stays 0, and the peer gets an empty answer instead of a
        // broken connection.
        if (count >= 0) count = (int)machines.size();
    }
    int ok = s->encode() && s->route(count);
    for (size_t i = 0; ok && count > 0 && i < machines.size(); i++)
        ok = machines[i].route(*s);
    ok = ok && s->route(text) && s->endofrecord(TRUE);
    dprintfx(0x20000, "%s: Machine query of %s (uid %d) on %s answered with %d machine(s).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}

void qd_register_machine_queries(CommandTable* t) {
    if (t) t->set(QD_QUERY_MACHINES_TX, "QueryMachines", CommandDriver<QueryMachinesIn>::run);
}
