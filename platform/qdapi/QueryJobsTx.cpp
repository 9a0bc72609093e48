/*
 * Carries a job query over a stream, with the code for both ends. The asking side sends the
 * request, turns the stream around, and reads a count, that many jobs and a closing text. The
 * answering side reads the request, looks at who sent it, calls the installed answerer and sends
 * the same sequence back. A negative count is a result code with no jobs behind it. Jobs are held
 * under one shared reference name, and whoever ends up with them has to release them under it.
 */
#include "QueryJobsTx.h"

#include <atomic>

#include "CommandDriver.h"
#include "CommandTable.h"
#include "Dprintf.h"
#include "Job.h"
#include "QdStream.h"
#include "TransactionCodes.h"

const char* const qd_job_query_reference = "JobQueryAnswer";

QueryJobsOut::QueryJobsOut(JobQueryRequest& r)
    : OutboundTransAction(QD_QUERY_JOBS_TX, QD_STREAM_SOCKET), request_(r) {}

QueryJobsOut::~QueryJobsOut() {
    releaseJobs();
}

void QueryJobsOut::releaseJobs() {
    for (Job* j : jobs_)
        j->rel_ref(qd_job_query_reference);
    jobs_.clear();
}

std::vector<Job*> QueryJobsOut::takeJobs() {
    std::vector<Job*> out;
    // The swap empties jobs_, so the destructor no longer releases these jobs; the caller now owes
    // one rel_ref for each.
    out.swap(jobs_);
    return out;
}

void QueryJobsOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    releaseJobs();
    text_.clear();
    count_ = 0;
    int count = 0;
    status = s && request_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(count);
    if (!status) return;
    // Jobs are taken one at a time as they arrive, so a forged count costs
    // nothing beyond what really comes.
    for (int i = 0; i < count; i++) {
        Job* j = new Job;
        j->get_ref(qd_job_query_reference);
        // The job joins the list before it is read, so releaseJobs also drops one whose reading
        // failed halfway.
        jobs_.push_back(j);
        if (!j->route(*s)) {
            status = 0;
            releaseJobs();
            return;
        }
    }
    status = s->route(text_) ? 1 : 0;
    if (status)
        count_ = count;
    else
        releaseJobs();
}

static std::atomic<JobQueryAnswerer> answerer{nullptr};

void qd_set_job_query_answerer(JobQueryAnswerer a) {
    answerer = a;
}

QueryJobsIn::QueryJobsIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_QUERY_JOBS_TX, s, from) {}

void QueryJobsIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    JobQueryRequest request;
    const char* from = sender ? sender->getName().data() : "?";
    if (!s || !request.route(*s)) {
        dprintfx(1, "%s: Cannot receive a job query from %s.\n", dprintf_command(), from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    std::vector<Job*> jobs;
    string text;
    int count = 0;
    if (!who.valid) {
        count = QD_QUERY_REFUSED;
    } else if (JobQueryAnswerer a = answerer) {
        count = a(request, who, jobs, text);
        // Replaced by the list's size, so the number sent matches the jobs that follow.
        if (count >= 0) count = (int)jobs.size();
    }
    int ok = s->encode() && s->route(count);
    for (size_t i = 0; ok && count > 0 && i < jobs.size(); i++)
        ok = jobs[i]->route(*s);
    ok = ok && s->route(text) && s->endofrecord(TRUE);
    // Runs after a failed send or a refusal too, or the answerer's jobs would stay referenced.
    for (Job* j : jobs)
        j->rel_ref(qd_job_query_reference);
    dprintfx(0x20000, "%s: Job query of %s (uid %d) on %s answered with %d job(s).\n",
             dprintf_command(), who.user.data(), (int)who.uid, from, count);
    status = ok ? 1 : 0;
}

void qd_register_job_queries(CommandTable* t) {
    if (t) t->set(QD_QUERY_JOBS_TX, "QueryJobs", CommandDriver<QueryJobsIn>::run);
}
