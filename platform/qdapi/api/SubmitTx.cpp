/*
 * Carries out the client side of a submission's exchanges. Each do_command writes its request,
 * ends the record, turns the stream to reading and takes the answer in the order the peer sends
 * it. The status ends as 1 only when the whole answer was read.
 */
#include "api/SubmitTx.h"

#include "core/NetStream.h"
#include "model/Job.h"

static const char* const JOB_REF = "SubmitJobOut";

SubmitJobOut::SubmitJobOut(Job* job, const string& program, const string& arg, int code)
    : OutboundTransAction(code, QD_STREAM_SOCKET), job_(job), program_(program), arg_(arg) {
    if (job_) job_->get_ref(JOB_REF);
}

SubmitJobOut::~SubmitJobOut() {
    if (job_) job_->rel_ref(JOB_REF);
    if (queued_) queued_->rel_ref(JOB_REF);
}

void SubmitJobOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int result = QD_SUBMIT_FAILED;
    string text;
    bool sent = s && job_ && job_->route(*s) && s->route(program_) && s->route(arg_) &&
                s->endofrecord(TRUE);
    // Set before the answer is read, and never cleared, so a lost answer still stops a second
    // submission.
    if (sent) request_sent_ = true;
    status = sent && s->decode() && s->route(result) && s->route(text) ? 1 : 0;
    if (!status) return;
    Job* q = nullptr;
    if (result == QD_SUBMIT_QUEUED) {
        q = new Job;
        q->get_ref(JOB_REF);
        if (!q->route(*s)) {
            q->rel_ref(JOB_REF);
            status = 0;
            return;
        }
    }
    // Stored only now, so a broken answer leaves the earlier result, text and job untouched.
    result_ = result;
    text_ = text;
    if (queued_) queued_->rel_ref(JOB_REF);
    queued_ = q;
}

Job* SubmitJobOut::takeQueued(const char* label) {
    Job* q = queued_;
    if (!q) return nullptr;
    q->get_ref(label);
    q->rel_ref(JOB_REF);
    queued_ = nullptr;
    return q;
}

void NameScheddOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string host;
    status = s && s->endofrecord(TRUE) && s->decode() && s->route(host) ? 1 : 0;
    if (status) host_ = host;
}
