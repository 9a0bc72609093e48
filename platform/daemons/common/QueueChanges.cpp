#include "common/QueueChanges.h"

#include "api/JobQueryTx.h"
#include "api/ScheddCommand.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "model/Job.h"
#include "support/Dprintf.h"

namespace {

// More than any queue holds: a count past it is a broken answer.
const int MAX_COUNT = 1 << 24;

} // namespace

QueueChangesOut::QueueChangesOut(long epoch, long since)
    : OutboundTransAction(QD_QUEUE_CHANGES_TX, QD_STREAM_SOCKET), epoch_(epoch), since_(since) {}

QueueChangesOut::~QueueChangesOut() {
    release();
}

void QueueChangesOut::release() {
    for (Job* j : answer_.jobs)
        j->rel_ref(qd_job_query_reference);
    answer_ = QueueChanges();
}

QueueChanges QueueChangesOut::take() {
    QueueChanges out = std::move(answer_);
    answer_ = QueueChanges();
    return out;
}

void QueueChangesOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    release();
    QueueChanges& a = answer_;
    int ok = s && s->route(epoch_) && s->route(since_) && s->endofrecord(TRUE) && s->decode() &&
             s->route(a.epoch);
    if (ok && a.epoch == 0) {
        // Refused.
        status = 1;
        return;
    }
    int n = -1;
    ok = ok && s->route(a.last) && s->route(a.whole) && s->route(n) && n >= 0 && n <= MAX_COUNT;
    for (int i = 0; ok && i < n; i++) {
        int number = 0;
        ok = s->route(number);
        a.gone.push_back(number);
    }
    ok = ok && s->route(n) && n >= 0 && n <= MAX_COUNT;
    for (int i = 0; ok && i < n; i++) {
        Job* j = new Job;
        j->get_ref(qd_job_query_reference);
        a.jobs.push_back(j);
        ok = j->route(*s);
    }
    status = ok ? 1 : 0;
    if (!ok) release();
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
    int ok = s->encode() && s->route(a.epoch);
    if (a.epoch != 0) {
        int gone = (int)a.gone.size(), jobs = (int)a.jobs.size();
        ok = ok && s->route(a.last) && s->route(a.whole) && s->route(gone);
        for (size_t i = 0; ok && i < a.gone.size(); i++)
            ok = s->route(a.gone[i]);
        ok = ok && s->route(jobs);
        for (size_t i = 0; ok && i < a.jobs.size(); i++)
            ok = a.jobs[i]->route(*s);
    }
    for (Job* j : a.jobs)
        j->rel_ref(qd_job_query_reference);
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}
