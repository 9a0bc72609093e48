/*
 * Runs a job query from both ends: the asking side sends the request and takes in jobs one by one,
 * and the answering side checks the sender, gathers the jobs and sends them. A listing travels as
 * compact records, any other form as routed Job objects. Jobs are held by references under one
 * shared name, which whoever ends up with them has to release.
 */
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

// The swap hands the references over with the pointers, so the destructor will not release these
// jobs. The caller must do so under qd_job_query_reference.
std::vector<Job*> JobQueryOut::takeJobs() {
    std::vector<Job*> out;
    out.swap(jobs_);
    return out;
}

int JobQueryOut::readJob(NetStream& st) {
    if (request_.form == JobQueryRequest::LISTING) {
        // A listing record is received whole before its use is chosen: kept raw, given raw to the
        // sink, or decoded into a Job below.
        if (!JobRecords::receive(st, record_)) return 0;
        if (keep_records_) {
            records_.append(record_.data(), record_.size());
            return 1;
        }
        if (sink_ && sink_->takesRecords())
            return sink_->takeRecord(record_.data(), record_.size());
    }
    Job* j = new Job;
    j->get_ref(qd_job_query_reference);
    int ok = request_.form == JobQueryRequest::LISTING
                 ? JobRecords::decode(record_.data(), record_.size(), *j)
                 : request_.routeJob(st, *j);
    // Without a sink the job is stored even when decoding failed; the list then owns its
    // reference, and do_command releases it on the failure.
    if (!sink_) {
        jobs_.push_back(j);
        return ok;
    }
    ok = ok && sink_->take(j);
    // The reference held for the reading ends here, so a sink that keeps the job needs one of its
    // own.
    j->rel_ref(qd_job_query_reference);
    return ok;
}

void JobQueryOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // Everything from an earlier run is cleared, the sink included, so that a repeated attempt
    // does not add to partial results.
    releaseJobs();
    records_ = JobRecords();
    text_.clear();
    count_ = 0;
    if (sink_) sink_->restart();
    status = qd_ask_query(
        s, [this](NetStream& st) { return request_.route(st); }, nullptr, count_, text_,
        [this](NetStream& st) { return readJob(st); });
    // An answer that broke off halfway is dropped entirely; callers see a full result or none.
    if (!status) {
        releaseJobs();
        records_ = JobRecords();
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
    JobQueryAnswer a;
    int count = 0, ok = 1;
    // A sender without a valid credential gets a negative count, which skips the gathering of
    // records below.
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (Answerer answer = answerer<Answerer>()) {
        count = answer(request, who, a);
    }
    // The short form travels as records only.
    bool listing = request.form == JobQueryRequest::LISTING;
    if (count >= 0 && listing)
        for (Job* j : a.jobs)
            ok = ok && a.records.add(*j);
    if (count >= 0) count = listing ? (int)a.records.count() : (int)a.jobs.size();
    // Records go out in one call, full jobs one call each: three jobs give a count of 3 both ways,
    // but one send for a listing and three otherwise.
    ok = ok && qd_send_answer(
                   *s, nullptr, count, listing ? 1 : a.jobs.size(),
                   [&](size_t i) {
                       return listing ? a.records.send(*s) : request.routeJob(*s, *a.jobs[i]);
                   },
                   a.text);
    // The jobs must live until the answer is written, since sending reads them. They are released
    // here on success and on failure.
    for (Job* j : a.jobs)
        j->rel_ref(qd_job_query_reference);
    dprintfx(0x20000, "%s: Job query of %s (uid %d) on %s answered with %d job(s).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}
