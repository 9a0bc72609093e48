/*
 * Carries a class query and its answer over a NetStream, with one transaction for each side.
 * ClassQueryOut sends the request and collects the classes of the answer; ClassQueryIn decodes the
 * request, checks the peer, lets the registered answerer fill the list and sends it back. Both
 * sides share ClassQueryRequest::route, so the two directions can't drift apart.
 */
#include "api/ClassQueryTx.h"

#include <atomic>

#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "core/TransactionCodes.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/RouteUtil.h"

// A second QF_CLASSES call replaces the names of the first. QF_ALL leaves the names alone, since
// selects ignores them once that flag is set.
int ClassQueryRequest::set(int flag, char** list) {
    if (flag == QF_ALL) {
        flags |= flag;
        return 0;
    }
    if (flag != QF_CLASSES || !list) return -1;
    names.clear();
    for (char** w = list; *w; w++)
        names.insert(string(*w));
    flags |= flag;
    return 0;
}

int ClassQueryRequest::route(QdStream& s) {
    int version = WIRE_VERSION;
    // The version goes first, so a peer with another layout is turned away before further fields
    // are read.
    if (!s.route(version) || version != WIRE_VERSION) return 0;
    return s.route(flags) && route_vector(s, names) ? 1 : 0;
}

int ClassQueryRequest::selects(const char* name) const {
    if (flags & QF_ALL) return 1;
    if (!(flags & QF_CLASSES)) return 0;
    for (const string& n : names)
        if (n == name) return 1;
    return 0;
}

ClassQueryOut::ClassQueryOut(ClassQueryRequest& r)
    : OutboundTransAction(QD_QUERY_CLASSES_TX, QD_STREAM_SOCKET), request_(r) {}

// Starts by dropping earlier results, so the object can be run again.
void ClassQueryOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    classes_.clear();
    text_.clear();
    count_ = 0;
    status = qd_ask_query(
        s, [this](NetStream& st) { return request_.route(st); }, nullptr, count_, text_,
        [this](NetStream& st) {
            classes_.push_back(std::make_unique<QdClass>());
            return classes_.back()->route(st);
        });
    // A failure midway may leave some classes already decoded; a partial list is not handed out.
    if (!status) classes_.clear();
}

ClassQueryIn::ClassQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_CLASSES_TX, s, from) {}

void ClassQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    ClassQueryRequest request;
    const char* from = qd_query_sender(sender);
    if (!s || !request.route(*s)) {
        qd_query_not_received("a class query", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    QdClassList classes;
    string text;
    int count = 0;
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (Answerer a = answerer<Answerer>()) {
        count = a(request, who, classes, text);
        // The list's size overrides a non-negative result of the answerer, so the count sent
        // matches the classes that follow it.
        if (count >= 0) count = (int)classes.size();
    }
    int ok = qd_send_answer(
        *s, nullptr, count, classes.size(), [&](size_t i) { return classes[i]->route(*s); }, text);
    dprintfx(0x20000, "%s: Class query of %s (uid %d) on %s answered with %d class(es).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}
