/*
 * Sends a job query to a negotiator, a schedd or another cluster and hands out the selected jobs.
 * Both entry points go through ask, which picks the destination and feeds the answer to a sink:
 * getObjs uses an Adopter that stores jobs in the query, eachObj a Selector that filters them and
 * passes them straight on. The selection is applied again on this side, down to single steps.
 * Stored jobs carry one reference each, which freeObjs gives back.
 */
#include "api/QdQueryJobs.h"

#include <functional>

#include "api/JobQueryTx.h"
#include "api/QdApi.h"
#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Process.h"
#include "core/QueryTx.h"
#include "model/Job.h"
#include "model/JobRecords.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

static const char* const HELD = "QdQueryJobs::objs";
static const char* const KEEP = "QdQueryJobs::adopt";
static const char* const READ = "QdQueryJobs::eachObj";

QdQueryJobs::QdQueryJobs() : process_(ApiProcess::createOrThrow()) {}

QdQueryJobs::~QdQueryJobs() {
    freeObjs();
}

int QdQueryJobs::setRequest(int flags, char** list, DataFilter, CmdType) {
    return request_.set(flags, list);
}

// Leaves only the steps that the request selects.
static void keep_selected(Job* job, const JobQueryRequest& r) {
    // With QF_ALL nothing can be dropped, so the steps are not walked.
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
        // This reference keeps the step alive while the list is emptied below; it is given back
        // only after the step has been added again.
        st->get_ref(KEEP);
        keep.push_back(st);
    }
    // The list is rebuilt only when something was dropped. Of steps 0, 1 and 2 with only 1
    // selected, all three leave the list and step 1 is added back.
    if (dropped) {
        list->steps.clear();
        for (Step* st : keep)
            job->addStep(st);
    }
    for (Step* st : keep)
        st->rel_ref(KEEP);
}

bool QdQueryJobs::select(Job* j) {
    // A job the request does not select at all is not handed out.
    if (!j || (!(request_.flags & QF_ALL) && !request_.selectsAny(*j))) return false;
    keep_selected(j, request_);
    return true;
}

void QdQueryJobs::adopt(std::vector<Job*>& jobs) {
    objs_.reserve(objs_.size() + jobs.size());
    for (Job* j : jobs)
        if (select(j)) {
            // Taken under the same tag that freeObjs releases. A job that is not selected gets no
            // reference here.
            j->get_ref(HELD);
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

namespace {

// The sink of getObjs: the query's own list.
class Adopter : public JobQuerySink {
  public:
    explicit Adopter(QdQueryJobs& q) : q_(q) {}
    // Throws away the jobs of a partial answer, so that a new attempt does not add to them.
    void restart() override { q_.freeObjs(); }
    int take(Job* job) override {
        std::vector<Job*> one{job};
        q_.adopt(one);
        return 1;
    }

  private:
    QdQueryJobs& q_;
};

// Applies the request's selection before the caller's sink. A job that the
// request selects whole goes to a sink that reads records as its record,
// as it came.
class Selector : public JobQuerySink {
  public:
    Selector(JobQuerySink& to, std::function<bool(Job*)> select, const JobQueryRequest& request)
        : to_(to), select_(select), request_(request) {}
    void restart() override {
        handed = 0;
        to_.restart();
    }
    int take(Job* job) override {
        // Returns 1 for a job that is skipped, because 0 would count as a failure.
        if (!select_(job)) return 1;
        handed++;
        return to_.take(job);
    }
    bool takesRecords() const override { return to_.takesRecords(); }
    int takeRecord(const char* record, size_t len) override {
        if (request_.flags & QF_ALL) {
            handed++;
            return to_.takeRecord(record, len);
        }
        // The selection reads the job's objects.
        Job* j = new Job;
        // Holds the decoded job only for this call; a sink that wants to keep it must take its own
        // reference.
        j->get_ref(READ);
        int ok = JobRecords::decode(record, len, *j);
        // A job without steps would pass selects_whole with nothing tested, so it goes through
        // take, where the request decides on the job itself.
        if (ok && j->stepCount() > 0 && selects_whole(*j)) {
            handed++;
            ok = to_.takeRecord(record, len);
        } else if (ok) {
            // take trims the steps and does its own counting, so handed is not raised here.
            ok = take(j);
        }
        j->rel_ref(READ);
        return ok;
    }
    int handed = 0;

  private:
    bool selects_whole(Job& job) const {
        ContextList<Step>::Link* c;
        StepList* list = job.stepList();
        for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c))
            if (!request_.selects(job, *st)) return false;
        return true;
    }

    JobQuerySink& to_;
    std::function<bool(Job*)> select_;
    const JobQueryRequest& request_;
};

} // namespace

int QdQueryJobs::ask(int daemon, char* host, JobQuerySink& sink) {
    answer_text_.clear();
    string cluster = qd_routed_cluster();
    bool remote = !cluster.empty();
    // Set before the transaction is built from the request, and emptied for a local query so that
    // no cluster name remains from an earlier one.
    request_.cluster = remote ? cluster : string();
    JobQueryOut t(request_, &sink);
    string why;
    const char* what = daemon == QD_SCHEDD ? "Quend_schedd" : "Quend_negotiator";
    int sent = 0;
    // A routed cluster goes first: daemon and host then play no part in choosing the destination.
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
        // Some jobs may have reached the sink before the failure, so it is told to drop them.
        sink.restart();
        qd_record_not_sent("job query", what, why);
        return -1;
    }
    answer_text_ = t.text();
    if (!answer_text_.empty()) qd_set_last_error(new QdError(1, answer_text_.data()));
    // The result is 0 for an answer, however many jobs it held, or the daemon's negative code.
    return t.count() < 0 ? t.count() : 0;
}

Job* QdQueryJobs::getObjs(int daemon, char* host, int* count, int* rc) {
    freeObjs();
    Adopter a(*this);
    *rc = ask(daemon, host, a);
    *count = (int)objs_.size();
    // An answer whose jobs were all filtered out also ends here, since the count is taken after
    // the selection.
    if (*rc == 0 && *count == 0) *rc = QD_QUERY_NOTHING;
    return *rc == 0 ? nextObj() : nullptr;
}

int QdQueryJobs::eachObj(int daemon, char* host, JobQuerySink& sink, int* count) {
    freeObjs();
    Selector s(
        sink, [this](Job* j) { return select(j); }, request_);
    int rc = ask(daemon, host, s);
    *count = rc == 0 ? s.handed : 0;
    if (rc == 0 && *count == 0) rc = QD_QUERY_NOTHING;
    return rc;
}
