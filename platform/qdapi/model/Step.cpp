/*
 * Names step states, finds a step's machines and tasks, and routes steps in a full and a short
 * form. Each route function serves both encoding and decoding, so the order of its fields is the
 * wire format and a change must reach both ends. JobStep holds a counted reference to the step
 * variables. The scheduling messages and estimates sit behind their own shared lock, which the
 * getters, the setter and the full route take.
 */
#include "model/Step.h"

#include <mutex>

#include "model/Job.h"

static const char* const STEPVARS_LABEL = "JobStep::stepVars";

const char* StepStateName(int state, int form) {
    // Indexed by StepState, so the rows must stay in the order of the enum; states 0 and 15 both
    // read "Idle".
    static const char* const names[STEP_STATE_COUNT][2] = {
        {"Idle", "I"},
        {"Pending", "P"},
        {"Starting", "ST"},
        {"Running", "R"},
        {"Complete Pending", "CP"},
        {"Reject Pending", "XP"},
        {"Remove Pending", "RP"},
        {"Vacate Pending", "VP"},
        {"Completed", "C"},
        {"Rejected", "X"},
        {"Removed", "RM"},
        {"Vacated", "V"},
        {"Canceled", "CA"},
        {"Not Run", "NR"},
        {"Terminated", "TX"},
        {"Idle", "I"},
        {"Submission Error", "SX"},
        {"User Hold", "H"},
        {"Deferred", "D"},
        {"Not Queued", "NQ"},
        {"Preempted", "E"},
        {"Preempt Pending", "EP"},
        {"Resume Pending", "MP"},
    };
    if (state < 0 || state >= STEP_STATE_COUNT) return form == 1 ? "Unknown" : "?";
    // Form 1 picks the long name and any other form the short one: state 4 gives "Complete
    // Pending" or "CP".
    return names[state][form == 1 ? 0 : 1];
}

JobStep::~JobStep() {
    setStepVars(nullptr);
}

void JobStep::setStepVars(StepVars* v) {
    // The new reference is taken before the old one is dropped, so that passing the variables
    // already held cannot release them in between.
    if (v) v->get_ref(STEPVARS_LABEL);
    if (step_vars_) step_vars_->rel_ref(STEPVARS_LABEL);
    step_vars_ = v;
}

int JobStep::route(QdStream& s) {
    return s.route(name) && s.route(number) && route_optional(s, step_vars_, STEPVARS_LABEL);
}

Step::Step() : adapterReqs("Step::adapterReqs"), nodes("Step::nodes") {}

const char* Step::modeName(int v) {
    static const char* const n[] = {"SERIAL", "PARALLEL", "PVM", "NQS", "CORESPAN"};
    return v >= 0 && v < 5 ? n[v] : "UNKNOWN";
}

const char* Step::sharingName(int v) {
    static const char* const n[] = {"SHARED", "SHARED_STEP", "NOT_SHARED_STEP", "NOT_SHARED",
                                    "SLICE_NOT_SHARED"};
    return v >= 0 && v < 5 ? n[v] : "UNKNOWN";
}

// The job's id is asked for on each call; without a job the result is a dot and the number, such
// as ".0".
string Step::id() const {
    Job* j = job();
    string s = j ? j->id() : string();
    return s + "." + string(number);
}

StepMachine* Step::getFirstMachine(int& pos) {
    pos = 0;
    return pos < machines.size() ? &machines[pos] : nullptr;
}

StepMachine* Step::getNextMachine(int& pos) {
    // pos stops at the size of the list, so further calls after the end keep returning NULL.
    if (pos < machines.size()) pos++;
    return pos < machines.size() ? &machines[pos] : nullptr;
}

StepMachine* Step::machine(const char* machineName) {
    for (StepMachine& m : machines)
        if (m.name == machineName) return &m;
    return nullptr;
}

// Searches node by node and returns the first task whose master flag equals the argument.
Task* Step::findTask(bool master) const {
    ContextList<Node>::Link* nc;
    for (Node* n = nodes.first(nc); n; n = nodes.next(nc)) {
        ContextList<Task>::Link* tc;
        for (Task* t = n->tasks.first(tc); t; t = n->tasks.next(tc))
            if (t->isMaster() == master) return t;
    }
    return nullptr;
}

Task* Step::masterTask() const {
    return findTask(true);
}
Task* Step::getAnyNonMasterTask() const {
    return findTask(false);
}

void Step::getMessages(string& out) const {
    std::shared_lock<std::shared_mutex> g(messages_lock_);
    out = messages_;
}

long Step::consideredAt() const {
    std::shared_lock<std::shared_mutex> g(messages_lock_);
    return considered_at_;
}

// t is set even when the estimate is not valid, so the return value must be checked. Each getter
// locks separately, and an update may fall between two calls.
int Step::estimatedStartTime(long& t) const {
    std::shared_lock<std::shared_mutex> g(messages_lock_);
    t = estimated_start_;
    return estimate_valid_;
}

void Step::setSchedulingInfo(const char* messages, long considered, long estimate, int valid) {
    // All four values change under one exclusive lock, so no reader sees a half-written set.
    std::unique_lock<std::shared_mutex> g(messages_lock_);
    messages_ = messages;
    considered_at_ = considered;
    estimated_start_ = estimate;
    estimate_valid_ = valid;
}

int Step::routeListing(QdStream& s, unsigned added) {
    // Tells the decoder whether step variables follow; when decoding, the value set here is
    // replaced by the one that arrives.
    int vars = stepVars() ? 1 : 0;
    // The added flags go into a copy, which leaves the sender's stepFlags as they were. With
    // stepFlags 0x4 and added 0x10, 0x14 is sent and becomes the receiver's stepFlags.
    unsigned flags = stepFlags | added;
    // mode must be routed before the core span test, since a decoder decides by the mode it has
    // just read whether that state follows.
    if (!(s.route(number) && s.route(mode) && s.route(state) && s.route(flags) && s.route(prio) &&
          s.route(qSysprio) && s.route(checkpointing) && s.route(reservationId) &&
          s.route(preemptInitiator) && route_vector(s, machines) &&
          (mode != CORESPAN || coreSpan.route(s)) && s.route(vars)))
        return 0;
    if (s.decoding()) {
        stepFlags = flags;
        // The variables must exist before the next statement routes into them; a 0 drops those
        // held before.
        setStepVars(vars ? new StepVars : nullptr);
    }
    return !vars || (s.route(stepVars()->jobClass) && s.route(stepVars()->cluster_option));
}

int Step::route(QdStream& s) {
    // The base part goes first: name, number and the optional step variables.
    if (!JobStep::route(s)) return 0;
    if (!(s.route(mode) && s.route(state) && s.route(stepFlags) && s.route(prio) &&
          s.route(userSysprio) && s.route(groupSysprio) && s.route(classSysprio) &&
          s.route(sysprio) && s.route(qSysprio) && s.route(prevQSysprio) && s.route(dispatchTime) &&
          s.route(eligibilityTime) && s.route(completionDate) && s.route(completionCode) &&
          s.route(userHoldTime) && s.route(holdStartTime) && s.route(tracker) &&
          s.route(trackerArgs) && s.route(umask) && s.route(sharing) && s.route(dependency) &&
          s.route(dependencyCount) && s.route(taskGeometry)))
        return 0;
    if (!(s.route(checkpointing) && s.route(ckptStartTime) && s.route(goodCkptTime) &&
          s.route(ckptElapseTime) && s.route(failCkptTime) && s.route(ckptAccumTime) &&
          s.route(reservationId) && s.route(requestedReservationId) && s.route(reservationFlags) &&
          s.route(reservationRecurring) && s.route(preemptable) &&
          route_vector(s, preemptWaitList) && s.route(preemptInitiator) && s.route(preemptHistory)))
        return 0;
    if (!(s.route(rsetSupport) && s.route(rsetName) && s.route(mcmAffinity[0]) &&
          s.route(mcmAffinity[1]) && s.route(mcmAffinity[2]) && coreReq.route(s) &&
          s.route(cpusPerCore) && s.route(parallelThreads) && s.route(fanOut)))
        return 0;
    if (!(route_vector(s, machines) && starterUsage.route(s) && stepUsage.route(s) &&
          adapterReqs.route(s) && nodes.route(s) && route_vector(s, networkUsages) &&
          route_vector(s, clusterList) && route_vector(s, clusterMachines) && coreSpan.route(s) &&
          s.route(attempt)))
        return 0;
    // The negotiator's view travels with the step.
    auto messages = [&] {
        return s.route(messages_) && s.route(considered_at_) && s.route(estimated_start_) &&
               s.route(estimate_valid_);
    };
    // Decoding writes the messages and estimates, so it needs the exclusive lock, while encoding
    // only reads them and can share the lock with the getters.
    if (s.decoding()) {
        std::unique_lock<std::shared_mutex> g(messages_lock_);
        return messages() ? 1 : 0;
    }
    std::shared_lock<std::shared_mutex> g(messages_lock_);
    return messages() ? 1 : 0;
}
