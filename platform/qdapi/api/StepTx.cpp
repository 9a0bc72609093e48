/*
 * Holds the transactions that query a machine's state, start, signal and terminate steps, and
 * report step updates. The do_command methods follow one pattern: write the request, end the
 * record, switch the stream to decoding and read the answer, with status 1 only if the whole chain
 * worked. The batch forms send a count and then the entries in one record, and read one answer per
 * entry in the same order. Jobs and steps waiting to be sent are kept alive by references under a
 * shared label.
 */
#include "api/StepTx.h"

#include "core/NetStream.h"
#include "model/Job.h"
#include "model/Step.h"

// Used for both directions, so the order here is the wire format; a change has to reach both ends
// together.
int StartdState::route(QdStream& s) {
    return s.route(slots) && s.route(drained) && steps.route(s) && s.route(since) &&
           s.route(configured) && measures.route(s) && reporting.route(s);
}

int StepUpdate::route(QdStream& s) {
    return s.route(kind) && s.route(step) && s.route(machine) && s.route(status) &&
           usage.route(s) && s.route(time) && s.route(attempt) && taskHosts.route(s);
}

const char* StepUpdate::kindName(int kind) {
    switch (kind) {
    case DISPATCHED:
        return "dispatched";
    case RETURNED:
        return "returned";
    case STARTED:
        return "started";
    case ENDED:
        return "ended";
    case VACATED:
        return "vacated";
    default:
        return "unknown";
    }
}

void StartdStateOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    StartdState st;
    // The request has no body, so the record is ended at once. Decoding into a local keeps a
    // half-read state out of state_.
    status = s && s->endofrecord(TRUE) && s->decode() && st.route(*s) ? 1 : 0;
    if (status) state_ = st;
}

static const char* const JOB_REF = "StartStepOut";

// The job of a start with the step started alone in it.
static int route_start(NetStream& s, Job& job, int number) {
    ContextList<Step>::Link* c;
    for (Step* st = job.stepList()->getFirstJobStep(c); st; st = job.stepList()->getNextJobStep(c))
        if (st->number == number) return job.routeWithStep(s, *st);
    // Falls back to the whole job when no step has that number.
    return job.route(s);
}

StartStepOut::StartStepOut(Job* job, int step, int attempt)
    : OutboundTransAction(QD_START_STEP_TX, QD_STREAM_SOCKET), job_(job), step_(step),
      attempt_(attempt) {
    // Held until the destructor, because the job is encoded only when the transaction runs.
    if (job_) job_->get_ref(JOB_REF);
}

StartStepOut::~StartStepOut() {
    if (job_) job_->rel_ref(JOB_REF);
}

void StartStepOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // Preset for decoding; result_ and text_ are changed only after both parts of the answer have
    // been read.
    int result = QD_START_STEP_FAILED;
    string text;
    status = s && job_ && route_start(*s, *job_, step_) && s->route(step_) && s->route(attempt_) &&
                     s->endofrecord(TRUE) && s->decode() && s->route(result) && s->route(text)
                 ? 1
                 : 0;
    if (!status) return;
    result_ = result;
    text_ = text;
}

StartStepsOut::StartStepsOut() : OutboundTransAction(QD_START_STEPS_TX, QD_STREAM_SOCKET) {}

StartStepsOut::~StartStepsOut() {
    for (Start& s : starts_) {
        s.st->rel_ref(JOB_REF);
        s.job->rel_ref(JOB_REF);
    }
}

// Takes a reference on the job and on the step, which the destructor gives back. Neither may be
// null. The entry's place in starts_ matters, as answers are matched to starts by position.
void StartStepsOut::add(Job* job, Step* step, int attempt) {
    job->get_ref(JOB_REF);
    step->get_ref(JOB_REF);
    Start s;
    s.job = job;
    s.st = step;
    s.step = step->number;
    s.attempt = attempt;
    starts_.push_back(s);
}

void StartStepsOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int n = (int)starts_.size();
    status = s && s->route(n) ? 1 : 0;
    // Sends each job with just the step to start, then the step number and the attempt. The first
    // failure ends the loop and no answers are read.
    for (size_t i = 0; status && i < starts_.size(); i++)
        status = starts_[i].job->routeWithStep(*s, *starts_[i].st) && s->route(starts_[i].step) &&
                         s->route(starts_[i].attempt)
                     ? 1
                     : 0;
    status = status && s->endofrecord(TRUE) && s->decode() ? 1 : 0;
    // Results are stored as they arrive, so if the stream breaks after two of five answers, the
    // first two starts keep theirs although the status is 0. Callers that see a failed status can
    // still look at the single results.
    for (size_t i = 0; status && i < starts_.size(); i++) {
        int result = QD_START_STEP_FAILED;
        string text;
        status = s->route(result) && s->route(text) ? 1 : 0;
        starts_[i].result = result;
        starts_[i].text = text;
    }
}

StepUpdateOut::StepUpdateOut(const StepUpdate& u)
    : OutboundTransAction(QD_STEP_UPDATE_TX, QD_STREAM_SOCKET), update_(u) {}

void StepUpdateOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 0;
    status =
        s && update_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer) ? 1 : 0;
    if (status) answer_ = answer;
}

StepUpdatesOut::StepUpdatesOut() : OutboundTransAction(QD_STEP_UPDATES_TX, QD_STREAM_SOCKET) {}

// Delegates to the default constructor for the transaction code and then takes over the vector.
StepUpdatesOut::StepUpdatesOut(std::vector<StepUpdate> u) : StepUpdatesOut() {
    updates_ = std::move(u);
}

void StepUpdatesOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int n = (int)updates_.size();
    status = s && s->route(n) ? 1 : 0;
    for (size_t i = 0; status && i < updates_.size(); i++)
        status = updates_[i].route(*s) ? 1 : 0;
    status = status && s->endofrecord(TRUE) && s->decode() ? 1 : 0;
    // Unlike the batch of starts, the answers are gathered aside and kept only when they have all
    // been read, so a break in the middle leaves answers_ as it was.
    std::vector<int> answers(updates_.size(), 0);
    for (size_t i = 0; status && i < answers.size(); i++)
        status = s->route(answers[i]) ? 1 : 0;
    if (status) answers_ = std::move(answers);
}

void TerminateStepOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 0;
    status =
        s && s->route(step_) && s->endofrecord(TRUE) && s->decode() && s->route(answer) ? 1 : 0;
    // A failed exchange leaves answer_ unchanged, so the status has to be tested first.
    if (status) answer_ = answer;
}

void SignalStepOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 0;
    // The step goes before what_, and the receiver has to read them in that order.
    status = s && s->route(step_) && s->route(what_) && s->endofrecord(TRUE) && s->decode() &&
                     s->route(answer)
                 ? 1
                 : 0;
    if (status) answer_ = answer;
}
