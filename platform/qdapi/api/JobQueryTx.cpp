#include "api/JobQueryTx.h"

#include <atomic>

#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "core/TransactionCodes.h"
#include "model/Job.h"
#include "support/Dprintf.h"

const char* const qd_job_query_reference = "JobQueryAnswer";

JobQueryOut::JobQueryOut(JobQueryRequest& r, JobQuerySink* sink)
    : OutboundTransAction(QD_QUERY_JOBS_TX, QD_STREAM_SOCKET), request_(r), sink_(sink) {}

JobQueryOut::~JobQueryOut() {
    releaseJobs();
}

void JobQueryOut::releaseJobs() {
    for (Job* j : jobs_)
        j->rel_ref(qd_job_query_reference);
    jobs_.clear();
}

std::vector<Job*> JobQueryOut::takeJobs() {
    std::vector<Job*> out;
    out.swap(jobs_);
    return out;
}

void JobQueryOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    releaseJobs();
    text_.clear();
    count_ = 0;
    if (sink_) sink_->restart();
    status = qd_ask_query(
        s, [this](NetStream& st) { return request_.route(st); }, nullptr, count_, text_,
        [this](NetStream& st) {
            Job* j = new Job;
            j->get_ref(qd_job_query_reference);
            if (!sink_) {
                jobs_.push_back(j);
                return request_.routeJob(st, *j);
            }
            int ok = request_.routeJob(st, *j) && sink_->take(j);
            j->rel_ref(qd_job_query_reference);
            return ok;
        });
    if (!status) {
        releaseJobs();
        if (sink_) sink_->restart();
    }
}

JobQueryIn::JobQueryIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_JOBS_TX, s, from) {}

void JobQueryIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    JobQueryRequest request;
    const char* from = qd_query_sender(sender);
    if (!s || !request.route(*s)) {
        qd_query_not_received("a job query", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<Job*> jobs;
    string text;
    int count = 0;
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (Answerer a = answerer<Answerer>()) {
        count = a(request, who, jobs, text);
        if (count >= 0) count = (int)jobs.size();
    }
    int ok = qd_send_answer(
        *s, nullptr, count, jobs.size(), [&](size_t i) { return request.routeJob(*s, *jobs[i]); },
        text);
    for (Job* j : jobs)
        j->rel_ref(qd_job_query_reference);
    dprintfx(0x20000, "%s: Job query of %s (uid %d) on %s answered with %d job(s).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}
