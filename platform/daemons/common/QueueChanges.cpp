/*
 * Carries the changes of a schedd's queue to the central manager and merges them into its view.
 * QueueChangesOut sends the epoch and change number it was given and decodes the answer;
 * QueueChangesIn checks the sender, lets the answerer fill a QueueChanges and encodes it. The
 * caller takes the answer, asks follows whether it still fits, then hands it to apply. Jobs and
 * steps are counted by reference, under one label in a message and another in the view.
 */
#include "common/QueueChanges.h"

#include <utility>

#include "api/JobQueryTx.h"
#include "api/ScheddCommand.h"
#include "common/StepStates.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "model/Job.h"
#include "support/Dprintf.h"

namespace {

// More than any queue holds: a count past it is a broken answer.
const int MAX_COUNT = 1 << 24;

// Serves both directions: the count goes first, so {7, 9} travels as 2, 7, 9. When decoding, the
// count is checked before the vector is sized, so a broken one cannot ask for a huge allocation.
int route_numbers(NetStream& s, std::vector<int>& v) {
    int n = (int)v.size();
    if (!s.route(n) || n < 0 || n > MAX_COUNT) return 0;
    if (s.decoding()) v.assign((size_t)n, 0);
    for (int& x : v)
        if (!s.route(x)) return 0;
    return 1;
}

// One job of the answer; decoding makes its job.
int route_change(NetStream& s, QueueChanges::JobChange& c) {
    if (!s.route(c.whole)) return 0;
    if (s.decoding()) {
        c.job = new Job;
        // Taken before the job's contents are read, so that QueueChanges::clear can release the
        // job even if decoding fails halfway.
        c.job->get_ref(qd_job_query_reference);
    }
    if (c.whole) return c.job->route(s);
    return s.route(c.job->number) && c.job->stepList()->steps.route(s) &&
           route_numbers(s, c.stepsGone);
}

} // namespace

bool qd_step_in_view(const Step& st) {
    // Two kinds of step qualify: those the central manager may move to STEP_PENDING, and those
    // that are neither waiting nor finished.
    return StepStates::may(st.state, STEP_PENDING, StepStates::CENTRAL_MANAGER) ||
           !(StepStates::waiting(st.state) || StepStates::terminal(st.state));
}

QueueChanges::QueueChanges(QueueChanges&& o) noexcept {
    *this = std::move(o);
}

QueueChanges& QueueChanges::operator=(QueueChanges&& o) noexcept {
    if (this == &o) return *this;
    // Releases the references this object holds before its list is overwritten; the source's list
    // is emptied below so that its destructor does not release the moved ones again.
    clear();
    epoch = o.epoch;
    last = o.last;
    whole = o.whole;
    gone = std::move(o.gone);
    jobs = std::move(o.jobs);
    o.jobs.clear();
    o.gone.clear();
    return *this;
}

QueueChanges::~QueueChanges() {
    clear();
}

void QueueChanges::clear() {
    // A job may be null here if decoding broke off before it was made.
    for (JobChange& c : jobs)
        if (c.job) c.job->rel_ref(qd_job_query_reference);
    jobs.clear();
    gone.clear();
}

namespace {
const char* const VIEW = "QueueView";
} // namespace

QueueView::~QueueView() {
    clear();
}

// Releases the steps before their head, then erases the entry, so the iterator is no longer valid
// for the caller.
void QueueView::drop(std::map<int, ViewJob>::iterator it) {
    for (auto& [n, st] : it->second.steps)
        st->rel_ref(VIEW);
    it->second.job->rel_ref(VIEW);
    jobs_.erase(it);
}

void QueueView::clear() {
    while (!jobs_.empty())
        drop(jobs_.begin());
}

void QueueView::put(ViewJob& v, Step* st) {
    // The new reference is taken before the old one is released, so putting the same step object
    // again cannot free it. setJob ties the step to the view's head, since in a partial change it
    // arrives under a temporary job.
    st->get_ref(VIEW);
    st->setJob(v.job);
    auto [it, fresh] = v.steps.emplace(st->number, st);
    if (!fresh) {
        it->second->rel_ref(VIEW);
        it->second = st;
    }
}

bool QueueView::follows(const QueueChanges& c) const {
    // Numbers only grow within an epoch; another epoch's changes need a view
    // of their own.
    return c.epoch == epoch_ ? c.last >= last_ : c.whole;
}

void QueueView::apply(QueueChanges& c) {
    if (c.whole) clear();
    // Departures come first, so a job number that is also among c.jobs ends up in the view.
    for (int n : c.gone) {
        auto it = jobs_.find(n);
        if (it != jobs_.end()) drop(it);
    }
    bool lost = false;
    for (QueueChanges::JobChange& ch : c.jobs) {
        StepList* l = ch.job->stepList();
        ContextList<Step>::Link* cur;
        auto it = jobs_.find(ch.job->number);
        if (ch.whole) {
            // A whole job replaces the old entry, so steps missing from the new list do not
            // linger.
            if (it != jobs_.end()) drop(it);
            ViewJob& v = jobs_[ch.job->number];
            v.job = ch.job;
            v.job->get_ref(VIEW);
            for (Step* st = l->getFirstJobStep(cur); st; st = l->getNextJobStep(cur))
                put(v, st);
        } else if (it == jobs_.end()) {
            lost = true;
        } else {
            for (Step* st = l->getFirstJobStep(cur); st; st = l->getNextJobStep(cur))
                put(it->second, st);
            for (int n : ch.stepsGone) {
                auto s = it->second.steps.find(n);
                if (s == it->second.steps.end()) continue;
                s->second->rel_ref(VIEW);
                it->second.steps.erase(s);
            }
        }
        // The view now holds its own references in its map, and the head's list is kept empty.
        l->steps.clear();
    }
    // Resetting to 0, 0 makes the next request built from epoch() and last() ask for everything;
    // until then follows accepts only a whole answer from a schedd with a nonzero epoch.
    epoch_ = lost ? 0 : c.epoch;
    last_ = lost ? 0 : c.last;
}

QueueChangesOut::QueueChangesOut(long epoch, long since)
    : OutboundTransAction(QD_QUEUE_CHANGES_TX, QD_STREAM_SOCKET), epoch_(epoch), since_(since) {}

QueueChanges QueueChangesOut::take() {
    return std::move(answer_);
}

void QueueChangesOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // Starts empty, so nothing of an earlier exchange is mixed into this answer.
    answer_ = QueueChanges();
    QueueChanges& a = answer_;
    int ok = s && s->route(epoch_) && s->route(since_) && s->endofrecord(TRUE) && s->decode() &&
             s->route(a.epoch);
    // A refusal is a complete exchange, hence status 1; the caller recognises it by the epoch of
    // 0.
    if (ok && a.epoch == 0) {
        // Refused.
        status = 1;
        return;
    }
    int n = -1;
    ok = ok && s->route(a.last) && s->route(a.whole) && route_numbers(*s, a.gone) && s->route(n) &&
         n >= 0 && n <= MAX_COUNT;
    for (int i = 0; ok && i < n; i++) {
        // Added before it is decoded, so a half read job already belongs to answer_ and is
        // released when that is reset below.
        a.jobs.emplace_back();
        ok = route_change(*s, a.jobs.back());
    }
    status = ok ? 1 : 0;
    if (!ok) answer_ = QueueChanges();
}

QueueChangesIn::QueueChangesIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUEUE_CHANGES_TX, s, from) {}

void QueueChangesIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    long epoch = 0, since = 0;
    if (!s || !s->route(epoch) || !s->route(since)) {
        dprintfx(1, "%s: Cannot receive a request for the queue's changes from %s.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    QueueChanges a;
    Answerer answer = answerer<Answerer>();
    if (!qd_sender_is_central_manager(peer()))
        dprintfx(1,
                 "%s: Refused a request for the queue's changes from %s: its sender is no "
                 "central manager.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?");
    else if (answer)
        answer(epoch, since, a);
    // After a refusal or without an answerer, a still has its initial epoch of 0, which is then
    // the entire answer.
    int ok = s->encode() && s->route(a.epoch);
    if (a.epoch != 0) {
        int jobs = (int)a.jobs.size();
        ok = ok && s->route(a.last) && s->route(a.whole) && route_numbers(*s, a.gone) &&
             s->route(jobs);
        for (size_t i = 0; ok && i < a.jobs.size(); i++)
            ok = route_change(*s, a.jobs[i]);
    }
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}
