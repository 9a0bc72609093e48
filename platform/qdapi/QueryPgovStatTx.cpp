/*
 * Asks for the statistics of a list of steps over a stream and answers such requests. The request
 * is a wire version and the step ids; the answer is a result code, a count, the records and a
 * text. Unlike a count that doubles as an error code, the result travels separately here, so both
 * ends must keep the two integers in this order.
 */
#include "QueryPgovStatTx.h"

#include <atomic>

#include "CommandDriver.h"
#include "CommandTable.h"
#include "Dprintf.h"
#include "JobQuery.h"
#include "Machine.h"
#include "QdStream.h"
#include "TransactionCodes.h"

// Serves both directions. When sending, the constant goes out and the comparison holds; when
// receiving, version is overwritten, and a different one ends the read before the steps are
// touched.
static int route_request(QdStream& s, Vector<string>& steps) {
    int version = PGOV_STAT_WIRE_VERSION;
    return s.route(version) && version == PGOV_STAT_WIRE_VERSION && steps.route(s) ? 1 : 0;
}

QueryPgovStatOut::QueryPgovStatOut(Vector<string>& steps)
    : OutboundTransAction(QD_QUERY_PGOV_STAT_TX, QD_STREAM_SOCKET), steps_(steps) {}

void QueryPgovStatOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    stats_.clear();
    result_ = 0;
    int count = 0;
    status = s && route_request(*s, steps_) && s->endofrecord(TRUE) && s->decode() &&
             s->route(result_) && s->route(count);
    // Records are taken as they arrive: a forged count costs nothing.
    for (int i = 0; status && i < count; i++) {
        PgovStat st;
        // A failed record is not stored, and status ends the loop; the list is then cleared below,
        // so the caller sees the whole answer or none of it.
        status = st.route(*s);
        if (status) stats_.push_back(st);
    }
    status = status && s->route(text_) ? 1 : 0;
    if (!status) stats_.clear();
}

static std::atomic<PgovStatAnswerer> answerer{nullptr};

void qd_set_pgov_stat_answerer(PgovStatAnswerer a) {
    answerer = a;
}

QueryPgovStatIn::QueryPgovStatIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_PGOV_STAT_TX, s, from) {}

void QueryPgovStatIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    Vector<string> steps(0, 5);
    const char* from = sender ? sender->getName().data() : "?";
    if (!s || !route_request(*s, steps)) {
        dprintfx(1, "%s: Cannot receive a statistics request from %s.\n", dprintf_command(), from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<PgovStat> stats;
    int result = QD_PGOV_STAT_NOT_RUNNING;
    if (!who.valid)
        result = QD_QUERY_REFUSED;
    else if (PgovStatAnswerer a = answerer)
        result = a(steps, who, stats);
    // Records go out only with a finished result; for any other, count becomes 0 and the reader's
    // loop is skipped.
    if (result != QD_PGOV_STAT_DONE) stats.clear();
    int count = (int)stats.size();
    string text;
    int ok = s->encode() && s->route(result) && s->route(count);
    for (size_t i = 0; ok && i < stats.size(); i++)
        ok = stats[i].route(*s);
    ok = ok && s->route(text) && s->endofrecord(TRUE);
    dprintfx(0x20000, "%s: Statistics request of %s (uid %d) on %s answered with %d.\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, result);
    status = ok ? 1 : 0;
}

void qd_register_pgov_stat_queries(CommandTable* t) {
    if (t) t->set(QD_QUERY_PGOV_STAT_TX, "QueryPgovStat", CommandDriver<QueryPgovStatIn>::run);
}
