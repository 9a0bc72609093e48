/*
 * Sends the two fair-share transactions to the central manager. A request writes its body, ends
 * the record, switches the stream to decoding and reads a result, perhaps statistics, and a text;
 * a usage report reads back a single int. The routing methods serve encoding and decoding alike,
 * so the order of their fields is the wire format. What comes back reaches the members only after
 * the exchange has succeeded, so a failed one leaves their earlier values.
 */
#include "api/FairShareTx.h"

#include "acct/History.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

// More names than a request may carry.
static const int MAX_NAMES = 100000;

static int route_names(QdStream& s, std::vector<std::string>& names) {
    int n = (int)names.size();
    if (!s.route(n)) return 0;
    if (s.decoding()) {
        // The count comes from the peer, so it is bounded before it drives the loop: 100000
        // passes, 100001 or -1 fails.
        if (n < 0 || n > MAX_NAMES) return 0;
        names.clear();
    }
    for (int i = 0; i < n; i++) {
        string w(s.encoding() ? names[i].c_str() : "");
        if (!s.route(w)) return 0;
        if (s.decoding()) names.emplace_back(w.data());
    }
    return 1;
}

int FairShareRequest::route(QdStream& s) {
    return s.route(operation) && s.route(user) && s.route(path) && route_names(s, users) &&
           route_names(s, groups);
}

FairShareRequestOut::FairShareRequestOut(FairShareRequest r)
    : OutboundTransAction(QD_FAIR_SHARE_TX, QD_STREAM_SOCKET), request_(std::move(r)) {}

void FairShareRequestOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int result = -1;
    status = 0;
    if (!(s && request_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(result)))
        return;
    // Statistics are on the wire only for a query with result 0; reading them in another case
    // would consume the text that follows.
    std::unique_ptr<QdFairShareStats> stats;
    if (request_.operation == QD_FAIR_SHARE_OP_QUERY && result == 0) {
        stats = std::make_unique<QdFairShareStats>();
        if (!stats->route(*s)) return;
    }
    string text;
    if (!s->route(text)) return;
    result_ = result;
    text_ = text;
    stats_ = std::move(stats);
    status = 1;
}

int FairShareUsage::route(QdStream& s) {
    return s.route(step) && s.route(owner) && s.route(group) && s.route(cpu) && s.route(coreSpan);
}

FairShareUsage FairShareUsage::of(const HistoryRecord& r, int coreSpan) {
    FairShareUsage u;
    u.step = r.step.c_str();
    u.owner = r.owner.c_str();
    u.group = r.group.c_str();
    // Each part becomes a double before the sum, so large counters cannot overflow an integer. 2 s
    // and 500000 us of user time with 1 s and 250000 us of system time give 3.75.
    u.cpu = (double)r.userSec + (double)r.sysSec + ((double)r.userUsec + (double)r.sysUsec) / 1e6;
    u.coreSpan = coreSpan;
    return u;
}

FairShareUsageOut::FairShareUsageOut(FairShareUsage u)
    : OutboundTransAction(QD_FAIR_SHARE_USAGE_TX, QD_STREAM_SOCKET), usage_(std::move(u)) {}

void FairShareUsageOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 0;
    status =
        s && usage_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer) ? 1 : 0;
    if (status) answer_ = answer;
    if (status && answer != 1)
        dprintfx(1, "%s: The central manager did not count the usage of step %s.\n",
                 dprintf_command(), usage_.step.data());
}

void qd_report_fair_share_usage(const FairShareUsage& u) {
    // The names are copied under the read lock, so the machine lookup and the queueing run after
    // it is released.
    SemaphoreConfig::readLock("qd_report_fair_share_usage");
    QdConfig* c = QdNetProcess::theConfig;
    std::vector<std::string> cms = c ? c->cluster()->centralManagers() : std::vector<std::string>();
    SemaphoreConfig::unlock("qd_report_fair_share_usage");
    for (const std::string& name : cms)
        if (QdMachine* m = Machine::find_machine(name.c_str())) {
            // Returning after the first known machine queues the usage once, which keeps it from
            // being counted by several managers.
            m->queueTransaction(QD_NEGOTIATOR_PORT, new FairShareUsageOut(u));
            return;
        }
    dprintfx(1, "%s: No central manager is known; the usage of step %s is not counted.\n",
             dprintf_command(), u.step.data());
}
