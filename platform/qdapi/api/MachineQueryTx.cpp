/*
 * Carries a machine query over a NetStream, from either end. The asking side routes its request
 * and collects the reports one by one; the answering side decodes the request, checks the peer's
 * credential, calls the registered answerer and routes its reports back. Both ends hand the
 * request's flags to each report's route, so they must hold the same flags to agree on a report's
 * form.
 */
#include "api/MachineQueryTx.h"

#include <atomic>

#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"

MachineQueryOut::MachineQueryOut(MachineQueryRequest& r)
    : OutboundTransAction(QD_QUERY_MACHINES_TX, QD_STREAM_SOCKET), request_(r) {}

void MachineQueryOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    machines_.clear();
    text_.clear();
    count_ = 0;
    status = qd_ask_query(
        s, [this](NetStream& st) { return request_.route(st); }, nullptr, count_, text_,
        [this](NetStream& st) {
            QdMachineReport m;
            if (!m.route(st, request_.flags)) return 0;
            machines_.push_back(m);
            return 1;
        });
    // A failure part way through the answer must not leave a partial list that looks complete.
    if (!status) machines_.clear();
}

MachineQueryIn::MachineQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_MACHINES_TX, s, from) {}

void MachineQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    MachineQueryRequest request;
    const char* from = qd_query_sender(sender);
    if (!s || !request.route(*s)) {
        qd_query_not_received("a machine query", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<QdMachineReport> machines;
    string text;
    int count = 0;
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (Answerer a = answerer<Answerer>()) {
        count = a(request, who, machines, text);
        // The list's size replaces a non-negative result, so the count sent matches the reports
        // that follow; a negative refusal code passes through unchanged.
        if (count >= 0) count = (int)machines.size();
    }
    int ok = qd_send_answer(
        *s, nullptr, count, machines.size(),
        [&](size_t i) { return machines[i].route(*s, request.flags); }, text);
    dprintfx(0x20000, "%s: Machine query of %s (uid %d) on %s answered with %d machine(s).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}
