/*
 * Holds the jobs that answer a query and hands them out one at a time. The request has to be set
 * before adopt, which uses it to pick jobs and cut each down to its selected steps. The query
 * keeps a reference on every adopted job until freeObjs.
 */
#include "QdQueryJobs.h"

#include <new>

#include "Job.h"
#include "Process.h"
#include "QdError.h"

static const char* const HELD = "QdQueryJobs::objs";
static const char* const KEEP = "QdQueryJobs::adopt";

QdQueryJobs::QdQueryJobs() : process_(nullptr) {
    try {
        process_ = ApiProcess::create(1);
    } catch (const std::bad_alloc&) {
        process_ = nullptr;
    }
    if (!process_) throw new QdError(1, "The process object could not be created.");
}

QdQueryJobs::~QdQueryJobs() {
    freeObjs();
}

int QdQueryJobs::setRequest(int flags, char** list, DataFilter, CmdType) {
    return request_.set(flags, list);
}

// Leaves only the steps that the request selects.
static void keep_selected(Job* job, const JobQueryRequest& r) {
    if (r.flags & QF_ALL) return;
    std::vector<Step*> keep;
    bool dropped = false;
    ContextList<Step>::Link* c;
    StepList* list = job->stepList();
    for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c)) {
        if (!r.selects(*job, *st)) {
            dropped = true;
            continue;
        }
        // This reference holds the step while the list is emptied and refilled below.
        st->get_ref(KEEP);
        keep.push_back(st);
    }
    // The job itself is changed, so its other holders see the shorter list too. With steps A, B
    // and C and B refused, the list is cleared, then A and C are added back in that order.
    if (dropped) {
        list->steps.clear();
        for (Step* st : keep)
            job->addStep(st);
    }
    for (Step* st : keep)
        st->rel_ref(KEEP);
}

void QdQueryJobs::adopt(std::vector<Job*>& jobs) {
    // Reserving first means push_back cannot fail after a reference has been taken.
    objs_.reserve(objs_.size() + jobs.size());
    for (Job* j : jobs) {
        // A job the request does not select at all is not handed out.
        if (!j || (!(request_.flags & QF_ALL) && !request_.selectsAny(*j))) continue;
        j->get_ref(HELD);
        keep_selected(j, request_);
        objs_.push_back(j);
    }
}

Job* QdQueryJobs::nextObj() {
    return next_ < objs_.size() ? objs_[next_++] : nullptr;
}

// Pointers handed out by nextObj rest on these references, so a caller that keeps a job longer
// needs its own.
void QdQueryJobs::freeObjs() {
    for (Job* j : objs_)
        j->rel_ref(HELD);
    objs_.clear();
    next_ = 0;
}
