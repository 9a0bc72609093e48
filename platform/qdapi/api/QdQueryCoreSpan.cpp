/*
 * Carries the Core Span question to the central manager and also answers it there. The client
 * stores one checked request, and getObjs sends it in an outbound transaction that writes the
 * version and the request, then reads back a count, a machine and a text. The inbound transaction
 * checks the version, calls the answerer and trims the machine to the names asked for before
 * sending it. Both ends go through the same route methods, which keeps their field order equal.
 */
#include "api/QdQueryCoreSpan.h"

#include <strings.h>

#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/CommandTable.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "core/TransAction.h"
#include "model/JobQueryRequest.h"
#include "support/QdError.h"
#include "support/RouteUtil.h"

int CoreSpanRequest::route(QdStream& s) {
    return s.route(flags) && route_vector(s, names);
}

bool CoreSpanRequest::selects(const char* id) const {
    // The word "all" matches in any letter case, while an id has to match a name exactly.
    if (names.size() == 0) return true;
    for (const string& n : names)
        if (!strcasecmp(n.data(), "all") || n == id) return true;
    return false;
}

void CoreSpanRequest::select(CsMachine& m) const {
    // Compacts the list in place and keeps its order: with ids A, B, C and only C asked for, C
    // moves to slot 0 and the list shrinks to size 1. The index test avoids moving an element onto
    // itself.
    auto keep = [this](auto& list) {
        size_t kept = 0;
        for (size_t i = 0; i < list.size(); i++)
            if (selects(list[i].id.data())) {
                if (kept != i) list[kept] = std::move(list[i]);
                kept++;
            }
        list.resize(kept);
    };
    // Only the list that flags names is trimmed: a partition query leaves the base partitions
    // whole, and a system query leaves both lists as they came.
    if (flags == QF_CS_BASE_PARTITIONS) keep(m.basePartitions);
    if (flags == QF_CS_PARTITIONS) keep(m.partitions);
}

namespace {

class QueryCoreSpanOut : public OutboundTransAction {
  public:
    explicit QueryCoreSpanOut(CoreSpanRequest& r)
        : OutboundTransAction(QD_QUERY_CORE_SPAN_TX, QD_STREAM_SOCKET), request(r) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int version = CoreSpanRequest::WIRE_VERSION;
        count = 0;
        status = qd_ask_query(
            s, [&](NetStream& st) { return st.route(version) && request.route(st); }, nullptr,
            count, text, [this](NetStream& st) { return machine.route(st); });
    }
    CoreSpanRequest& request;
    int count = 0;
    CsMachine machine;
    string text;
};

} // namespace

CoreSpanQueryIn::CoreSpanQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_CORE_SPAN_TX, s, from) {}

void CoreSpanQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = qd_query_sender(sender);
    int version = 0;
    CoreSpanRequest request;
    if (!s || !s->route(version) || version != CoreSpanRequest::WIRE_VERSION ||
        !request.route(*s)) {
        qd_query_not_received("a Core Span query", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    CsMachine machine;
    string text;
    Answerer a = answerer<Answerer>();
    // An invalid peer is refused before the answerer is looked at; without an answerer the count
    // is 0, the same as a cluster that serves no system.
    int count = !who.valid ? QD_QUERY_REFUSED : a ? a(request, who, machine, text) : 0;
    if (count > 0) request.select(machine);
    status = qd_send_answer(
        *s, nullptr, count, 1, [&](size_t) { return machine.route(*s); }, text);
}

QdQueryCoreSpan::QdQueryCoreSpan() : process_(ApiProcess::createOrThrow()) {}

int QdQueryCoreSpan::setRequest(int flags, char** names, int, int) {
    // The values are compared whole, not as bits, so 16384 + 32768 is refused. A refusal leaves
    // the earlier request unchanged.
    if (flags != QF_CS_SYSTEM && flags != QF_CS_BASE_PARTITIONS && flags != QF_CS_PARTITIONS)
        return -1;
    request_.flags = flags;
    request_.names.clear();
    for (char** n = names; n && *n; n++)
        request_.names.insert(string(*n));
    return 0;
}

CsMachine* QdQueryCoreSpan::getObjs(int, char* host, int* count, int* err) {
    freeObjs();
    *count = 0;
    *err = -1;
    QueryCoreSpanOut t(request_);
    string why;
    if (!qd_send_to_negotiator(&t, host, why)) {
        qd_record_not_sent("Core Span query", "Quend_negotiator", why);
        return nullptr;
    }
    // Recorded before the count is looked at, so a text sent along with a refusal or an empty
    // answer also reaches the user.
    if (!t.text.empty()) qd_set_last_error(new QdError(1, t.text.data()));
    if (t.count < 0) {
        *err = t.count;
        return nullptr;
    }
    if (t.count == 0) {
        *err = -6;
        return nullptr;
    }
    *err = 0;
    *count = 1;
    // The transaction dies on return, so its machine is moved into the query, which owns it until
    // the next getObjs or freeObjs.
    machine_ = std::make_unique<CsMachine>(std::move(t.machine));
    return machine_.get();
}
