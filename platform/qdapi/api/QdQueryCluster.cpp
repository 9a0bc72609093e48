/*
 * Asks a negotiator for its cluster description and answers such requests. The asker sends just a
 * wire version and receives at most one QdClusterInfo, whose route method serves both ends.
 * QdQueryCluster moves the received object into itself and hands out a plain pointer, remaining
 * its owner.
 */
#include "api/QdQueryCluster.h"

#include <atomic>

#include "api/QdApi.h"
#include "api/QdQueryMulticlusters.h"
#include "core/CentralManager.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

// The order of these calls is the wire format for sender and receiver alike, so changing it calls
// for a new WIRE_VERSION. The first field that fails stops the rest.
int QdClusterInfo::route(QdStream& s) {
    return s.route(name) && s.route(multiclusterFlag) && centralManagers.route(s) &&
           s.route(activeCentralManager) && s.route(negotiatorInterval) && machineList.route(s) &&
           submitOnly.route(s) && scheduleByResources.route(s) && s.route(schedulerType) &&
           s.route(coreSpanSupport) && s.route(coreSpanActive) && floatingNames.route(s) &&
           floatingTotal.route(s) && floatingAvailable.route(s) && s.route(sysprio) &&
           s.route(machprio);
}

// Knows a single specification; any other returns -1 and leaves out untouched. The string handed
// out is allocated by strdupx, not a pointer into this object.
int QdClusterInfo::getData(int spec, void* out) {
    if (spec != QD_ClusterSchedulerType) return -1;
    *static_cast<char**>(out) = strdupx(schedulerType.data());
    return 0;
}

namespace {

class QueryClusterOut : public OutboundTransAction {
  public:
    QueryClusterOut() : OutboundTransAction(QD_QUERY_CLUSTER_TX, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int version = QdClusterInfo::WIRE_VERSION;
        count = 0;
        status = qd_ask_query(
            s, [&](NetStream& st) { return st.route(version); }, nullptr, count, text,
            [this](NetStream& st) { return info.route(st); });
    }
    int count = 0;
    QdClusterInfo info;
    string text;
};

} // namespace

ClusterQueryIn::ClusterQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_CLUSTER_TX, s, from) {}

void ClusterQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = qd_query_sender(sender);
    int version = 0;
    // A version mismatch is handled like an unreadable request: status becomes 0 and no answer is
    // sent.
    if (!s || !s->route(version) || version != QdClusterInfo::WIRE_VERSION) {
        qd_query_not_received("a cluster query", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    QdClusterInfo info;
    Answerer a = answerer<Answerer>();
    // An invalid credential gives the refusal code without calling the answerer; with no answerer
    // registered the count is 0.
    int count = !who.valid ? QD_QUERY_REFUSED : a ? a(who, info) : 0;
    string text;
    status = qd_send_answer(
        *s, nullptr, count, 1, [&](size_t) { return info.route(*s); }, text);
}

QdDataObject* QdQueryCluster::getObjs(int, char* host, int* count, int* err) {
    *count = 0;
    *err = -1;
    // Destroys the object returned by the previous call, so a caller must not use that pointer any
    // more.
    freeObjs();
    QueryClusterOut t;
    string why;
    if (!qd_send_to_negotiator(&t, host, why)) {
        qd_record_not_sent("cluster query", "Quend_negotiator", why);
        return nullptr;
    }
    if (!t.text.empty()) qd_set_last_error(new QdError(1, t.text.data()));
    if (t.count < 0) {
        *err = t.count;
        return nullptr;
    }
    *err = 0;
    *count = t.count;
    // A count of 0 is an answer without a cluster: NULL is returned while *err stays 0.
    if (t.count < 1) return nullptr;
    // The transaction ends with this call, so its info is moved to the heap, where it lives until
    // freeObjs, the next getObjs or the end of the query.
    cluster_ = std::make_unique<QdClusterInfo>(std::move(t.info));
    return cluster_.get();
}
