/*
 * Tallies a schedd's jobs and steps and carries the result over the wire. add builds a
 * ScheddJobCounts one job at a time; JobCountsIn has the registered answerer fill one and encodes
 * it, and JobCountsOut decodes it at the other end. The route methods serve both directions, so
 * the order of their calls is the wire format. Changing that order or a field on one side alone
 * breaks the exchange, which is what the version number sent first guards against.
 */
#include "common/JobCounts.h"

#include "api/ScheddCommand.h"
#include "common/StepStates.h"
#include "core/Machine.h"
#include "core/MachineStatus.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "support/Dprintf.h"

namespace {

// More than any queue holds: a count past it is a broken answer.
const int MAX_COUNT = 1 << 24;

// The stream routes the string type, so the text passes through a temporary, copied back to v just
// when decoding.
int route_text(NetStream& s, std::string& v) {
    string t = v.c_str();
    if (!s.route(t)) return 0;
    if (s.decoding()) v = t.data();
    return 1;
}

// The range check works in both directions: 0 and 16777216 pass, while -1 or 16777217 fails on the
// sender as well as on the receiver.
int route_count(NetStream& s, int& n) {
    return s.route(n) && n >= 0 && n <= MAX_COUNT;
}

} // namespace

// Adds to the totals already in st, so calling it for several hosts sums them; the caller starts
// from a cleared status.
void ScheddJobCounts::Counts::addTo(QdMachineStatus& st) const {
    st.totalJobs += jobs;
    st.running += running;
    st.pending += pending;
    st.starting += starting;
    st.idle += idle;
    st.held += held;
    st.removed += removed;
    st.removePending += removePending;
    st.completed += completed;
}

int ScheddJobCounts::Counts::route(NetStream& s) {
    for (int* v :
         {&jobs, &running, &pending, &starting, &idle, &held, &removed, &removePending, &completed})
        if (!s.route(*v)) return 0;
    return 1;
}

// When encoding, n carries the size of needs; when decoding, it is overwritten by the count
// received, which then sets how many pairs are read.
int ScheddJobCounts::Holding::route(NetStream& s) {
    int n = (int)needs.size();
    if (!route_text(s, step) || !route_text(s, jobClass) || !route_count(s, n)) return 0;
    if (s.encoding()) {
        for (auto& [name, amount] : needs) {
            std::string k = name;
            unsigned long a = amount;
            if (!route_text(s, k) || !s.route(a)) return 0;
        }
        return 1;
    }
    needs.clear();
    for (int i = 0; i < n; i++) {
        std::string k;
        unsigned long a = 0;
        if (!route_text(s, k) || !s.route(a)) return 0;
        needs[k] = a;
    }
    return 1;
}

// A job with two running steps and one idle adds 1 to jobs, 2 to running and 1 to idle. A state
// without a case adds to no step count, though its job is still counted.
void ScheddJobCounts::add(Job& job) {
    Counts& c = hosts[JobQueryRequest::hostKey(job.scheddHost.data())];
    c.jobs++;
    ContextList<Step>::Link* cur;
    StepList* l = job.stepList();
    for (Step* st = l->getFirstJobStep(cur); st; st = l->getNextJobStep(cur)) {
        switch (st->state) {
        case STEP_RUNNING:
            c.running++;
            break;
        case STEP_PENDING:
            c.pending++;
            break;
        case STEP_STARTING:
            c.starting++;
            break;
        case STEP_IDLE:
        case STEP_IDLE2:
            c.idle++;
            break;
        case STEP_HOLD:
            c.held++;
            break;
        case STEP_REMOVED:
            c.removed++;
            break;
        case STEP_REMOVE_PENDING:
            c.removePending++;
            break;
        case STEP_COMPLETED:
            c.completed++;
            break;
        default:
            break;
        }
        // Tested apart from the switch, so a step can be both counted by its state and listed as
        // holding.
        if (StepStates::active(st->state)) {
            StepVars* v = st->stepVars();
            holding.push_back(
                {st->id().data(), v ? v->jobClass.data() : "", qd_step_resources(*st)});
        }
    }
}

JobCountsOut::JobCountsOut() : OutboundTransAction(QD_JOB_COUNTS_TX, QD_STREAM_SOCKET) {}

void JobCountsOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    answered_ = false;
    counts_ = ScheddJobCounts();
    int version = WIRE_VERSION, hosts = -1;
    int ok = s && s->route(version) && s->endofrecord(TRUE) && s->decode() && s->route(hosts);
    // A negative count ends the answer, with nothing after it to read. answered_ stays false,
    // which is how a caller tells a refusal from a schedd that has no jobs and sends 0.
    if (ok && hosts < 0) {
        // Refused: the transaction itself went well.
        status = 1;
        return;
    }
    // The count comes from the peer, so it is bounded before it drives the loop.
    ok = ok && hosts <= MAX_COUNT;
    for (int i = 0; ok && i < hosts; i++) {
        std::string key;
        ScheddJobCounts::Counts c;
        ok = route_text(*s, key) && c.route(*s);
        counts_.hosts[key] = c;
    }
    int n = 0;
    ok = ok && route_count(*s, n);
    for (int i = 0; ok && i < n; i++) {
        counts_.holding.emplace_back();
        ok = counts_.holding.back().route(*s);
    }
    answered_ = ok;
    status = ok ? 1 : 0;
    // Drops whatever was decoded before the failure, so counts() does not give a partial tally.
    if (!ok) counts_ = ScheddJobCounts();
}

JobCountsIn::JobCountsIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_JOB_COUNTS_TX, s, from) {}

void JobCountsIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int version = 0;
    if (!s || !s->route(version)) {
        dprintfx(1, "%s: Cannot receive a request for the job counts from %s.\n", dprintf_command(),
                 sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    ScheddJobCounts a;
    // Stays true for a wrong version, a sender that is no central manager, or a process with no
    // answerer registered; each gets the same -1.
    bool refused = true;
    if (version != JobCountsOut::WIRE_VERSION)
        dprintfx(1, "%s: Refused a request for the job counts from %s: wire version %d, not %d.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?", version,
                 JobCountsOut::WIRE_VERSION);
    else if (!qd_sender_is_central_manager(peer()))
        dprintfx(1,
                 "%s: Refused a request for the job counts from %s: its sender is no central "
                 "manager.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?");
    else if (Answerer answer = answerer<Answerer>()) {
        answer(a);
        refused = false;
    }
    int hosts = refused ? -1 : (int)a.hosts.size();
    int ok = s->encode() && s->route(hosts);
    for (auto it = a.hosts.begin(); ok && !refused && it != a.hosts.end(); ++it) {
        std::string key = it->first;
        ok = route_text(*s, key) && it->second.route(*s);
    }
    // A refusal leaves out the holding count too, since the other end stops reading at -1.
    if (!refused) {
        int n = (int)a.holding.size();
        ok = ok && s->route(n);
        for (size_t i = 0; ok && i < a.holding.size(); i++)
            ok = a.holding[i].route(*s);
    }
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}
