/*
 * Moves a job between processes and manages its references on the credential and the step list.
 * The route methods serve both directions: the stream decides whether a field is written or read,
 * so the order of the calls is the wire format. The full form is routeHead followed by the step
 * list; routeWithStep and routeWithoutSteps write that same layout with one step or none, while
 * routeListing is a separate short form. Steps decoded into the list are then pointed back at this
 * job by ownSteps.
 */
#include "model/Job.h"

#include "model/Step.h"
#include "model/Task.h"
#include "support/RouteUtil.h"

static const char* const CREDENTIAL_LABEL = "Job::credential";
static const char* const STEPLIST_LABEL = "Job::stepList";

int JobClusterInfo::route(QdStream& s) {
    return s.route(schedulingCluster) && s.route(submittingCluster) && s.route(sendingCluster) &&
           s.route(requestedCluster) && route_vector(s, scheddHistory) &&
           route_vector(s, outboundSchedds) && s.route(submittingUser);
}

int ClusterFile::route(QdStream& s) {
    return s.route(local) && s.route(remote);
}

Job::Job() : step_list_(new StepList) {
    step_list_->get_ref(STEPLIST_LABEL);
}

Job::~Job() {
    setCredential(nullptr);
    step_list_->rel_ref(STEPLIST_LABEL);
}

const string& Job::id() {
    // Rebuilt on each call, since host and number are public and may change: host "a.b" and number
    // 7 give "a.b.7". A reference returned earlier sees the new text.
    id_ = scheddHost + "." + string(number);
    return id_;
}

void Job::setCredential(Credential* c) {
    // The new reference is taken before the old one goes, so setting the credential already held
    // cannot drop its last reference.
    if (c) c->get_ref(CREDENTIAL_LABEL);
    if (credential_) credential_->rel_ref(CREDENTIAL_LABEL);
    credential_ = c;
}

void Job::addStep(Step* st) {
    st->setJob(this);
    step_list_->steps.append(st);
}

JobClusterInfo& Job::makeClusterInfo() {
    if (!cluster_info_) cluster_info_ = std::make_unique<JobClusterInfo>();
    return *cluster_info_;
}

Vector<string>* Job::environment(int i) const {
    Step* st = step_list_->steps.at(i);
    return st && st->stepVars() ? &st->stepVars()->environment() : nullptr;
}

void Job::ownSteps() {
    ContextList<Step>::Link* c;
    for (Step* st = step_list_->getFirstJobStep(c); st; st = step_list_->getNextJobStep(c))
        st->setJob(this);
}

int Job::routeListingHead(QdStream& s) {
    int version = WIRE_VERSION;
    return s.route(version) && version == WIRE_VERSION && s.route(number) && s.route(scheddHost);
}

int Job::routeListing(QdStream& s, unsigned (*added)(const Step&)) {
    int owned = credential_ ? 1 : 0;
    if (!(routeListingHead(s) && s.route(queued) && s.route(kind) && s.route(owned))) return 0;
    // Decoding replaces any credential the job had, so credential_ is non-null below whenever
    // owned is 1.
    if (s.decoding()) setCredential(owned ? new Credential : nullptr);
    if (owned && !s.route(credential_->uname)) return 0;
    if (s.encoding() && added) {
        // Written out by hand to give each step its own flags; the count goes first, then the
        // steps, as steps.route reads them at the other end.
        int n = stepCount();
        if (!s.route(n)) return 0;
        ContextList<Step>::Link* c;
        for (Step* st = step_list_->getFirstJobStep(c); st; st = step_list_->getNextJobStep(c))
            if (!st->routeListing(s, added(*st))) return 0;
        return 1;
    }
    int (Step::*each)(QdStream&) = &Step::routeListing;
    if (!step_list_->steps.route(s, each)) return 0;
    if (s.decoding()) ownSteps();
    return 1;
}

int Job::route(QdStream& s) {
    if (!routeHead(s) || !step_list_->route(s)) return 0;
    if (s.decoding()) ownSteps();
    return 1;
}

int Job::routeWithStep(QdStream& s, Step& step) {
    // The list's own fields, then a list of one (StepList::route). The
    // command file, as big as the job, goes only to a step that runs it.
    Task* t = step.masterTask();
    bool script = t && t->taskVars() && t->taskVars()->runsJobFile;
    int one = 1;
    // Fails when decoding. The qualified call writes just the JobStep part of the list; the list's
    // own route would add its steps too.
    return s.encoding() && routeHead(s, script) && step_list_->JobStep::route(s) &&
           s.route(step_list_->order) && s.route(one) && step.route(s);
}

int Job::routeWithoutSteps(QdStream& s) {
    int none = 0;
    return s.encoding() && routeHead(s) && step_list_->JobStep::route(s) &&
           s.route(step_list_->order) && s.route(none);
}

int Job::routeHead(QdStream& s, bool commandFile) {
    int version = WIRE_VERSION;
    // Decoding overwrites version with the sender's value, so a mismatch ends here before a field
    // of the job is touched.
    if (!s.route(version) || version != WIRE_VERSION) return 0;
    // Sent in place of the command file, so that the field keeps its position on the wire.
    string none;
    if (!(s.route(number) && s.route(name_) && s.route(scheddHost) && s.route(submitHost) &&
          s.route(queued) && s.route(completed) && s.route(queueKey) && s.route(kind) &&
          s.route(commandFile || s.decoding() ? jobCmdFile : none) &&
          route_optional(s, credential_, CREDENTIAL_LABEL)))
        return 0;
    // A flag of 1 or 0 tells the reader whether cluster info follows; decoding 0 drops any info
    // the job had.
    int mc = cluster_info_ ? 1 : 0;
    if (!s.route(mc)) return 0;
    if (s.decoding()) cluster_info_.reset(mc ? new JobClusterInfo : nullptr);
    if (mc && !cluster_info_->route(s)) return 0;
    return route_vector(s, clusterInputFiles) && route_vector(s, clusterOutputFiles);
}
