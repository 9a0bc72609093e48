/*
 * Asks for and answers workload statistics of job steps. One helper routes the request for both
 * sides; the asker then gathers records, while the receiver checks the credential, lets the
 * answerer fill a list and sends it behind a result code.
 */
#include "api/PgovStatQueryTx.h"

#include <atomic>

#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "core/TransactionCodes.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"

// Works in both directions: a sender writes the preset version, a receiver has it overwritten with
// the peer's, and any value but 1 fails before the step ids are read.
static int route_request(QdStream& s, Vector<string>& steps) {
    int version = PGOV_STAT_WIRE_VERSION;
    return s.route(version) && version == PGOV_STAT_WIRE_VERSION && steps.route(s) ? 1 : 0;
}

PgovStatQueryOut::PgovStatQueryOut(Vector<string>& steps)
    : OutboundTransAction(QD_QUERY_PGOV_STAT_TX, QD_STREAM_SOCKET), steps_(steps) {}

void PgovStatQueryOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    stats_.clear();
    result_ = 0;
    int count = 0;
    // Unlike the machine query, this one passes a place for a result code, which is kept apart
    // from the record count.
    status = qd_ask_query(
        s, [this](NetStream& st) { return route_request(st, steps_); }, &result_, count, text_,
        [this](NetStream& st) {
            PgovStat stat;
            if (!stat.route(st)) return 0;
            stats_.push_back(stat);
            return 1;
        });
    if (!status) stats_.clear();
}

PgovStatQueryIn::PgovStatQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_PGOV_STAT_TX, s, from) {}

void PgovStatQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    Vector<string> steps(0, 5);
    const char* from = qd_query_sender(sender);
    if (!s || !route_request(*s, steps)) {
        qd_query_not_received("a statistics request", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<PgovStat> stats;
    // Stands when no answerer is registered, so the peer gets a regular answer with code 2.
    int result = QD_PGOV_STAT_NOT_RUNNING;
    if (!who.valid)
        result = QD_QUERY_REFUSED;
    else if (Answerer a = answerer<Answerer>())
        result = a(steps, who, stats);
    // Records go out only with result 0: if an answerer fills three and returns 3, the list is
    // emptied and the count sent is 0.
    if (result != QD_PGOV_STAT_DONE) stats.clear();
    int count = (int)stats.size();
    string text;
    int ok = qd_send_answer(
        *s, &result, count, stats.size(), [&](size_t i) { return stats[i].route(*s); }, text);
    dprintfx(0x20000, "%s: Statistics request of %s (uid %d) on %s answered with %d.\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, result);
    status = ok ? 1 : 0;
}
