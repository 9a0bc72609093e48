#include "api/QdQueryJobs.h"

#include "api/JobQueryTx.h"
#include "api/QdApi.h"
#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Process.h"
#include "core/QueryTx.h"
#include "model/Job.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

static const char* const HELD = "QdQueryJobs::objs";
static const char* const KEEP = "QdQueryJobs::adopt";

QdQueryJobs::QdQueryJobs() : process_(ApiProcess::createOrThrow()) {}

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
        st->get_ref(KEEP);
        keep.push_back(st);
    }
    if (dropped) {
        list->steps.clear();
        for (Step* st : keep)
            job->addStep(st);
    }
    for (Step* st : keep)
        st->rel_ref(KEEP);
}

void QdQueryJobs::adopt(std::vector<Job*>& jobs) {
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

void QdQueryJobs::freeObjs() {
    for (Job* j : objs_)
        j->rel_ref(HELD);
    objs_.clear();
    next_ = 0;
}

Job* QdQueryJobs::getObjs(int daemon, char* host, int* count, int* rc) {
    freeObjs();
    answer_text_.clear();
    *count = 0;
    *rc = 0;
    string cluster = qd_routed_cluster();
    bool remote = !cluster.empty();
    request_.cluster = remote ? cluster : string();
    JobQueryOut t(request_);
    string why;
    const char* what = daemon == QD_SCHEDD ? "Quend_schedd" : "Quend_negotiator";
    int sent = 0;
    if (remote)
        sent = qd_send_to_cluster_manager(&t, cluster, why);
    else if (daemon == QD_CENTRAL_MANAGER)
        sent = host ? qd_send_to_host(&t, host, QD_NEGOTIATOR_PORT, why)
                    : qd_send_to_central_manager(&t, why);
    else if (daemon == QD_SCHEDD)
        sent = qd_send_to_host(&t, host, QD_SCHEDD_PORT, why);
    else
        why = string("daemon kind ") + daemon + " answers no job query";
    if (!sent) {
        qd_record_not_sent("job query", what, why);
        *rc = -1;
        return nullptr;
    }
    answer_text_ = t.text();
    if (!answer_text_.empty()) qd_set_last_error(new QdError(1, answer_text_.data()));
    if (t.count() < 0) {
        *rc = t.count();
        return nullptr;
    }
    std::vector<Job*> jobs = t.takeJobs();
    adopt(jobs);
    for (Job* j : jobs)
        j->rel_ref(qd_job_query_reference);
    *count = (int)objs_.size();
    if (*count == 0) *rc = QD_QUERY_NOTHING;
    return nextObj();
}
