#ifndef QD_QDQUERYJOBS_H
#define QD_QDQUERYJOBS_H

#include <vector>

#include "api/CmdParms.h"
#include "api/CommandObjects.h"
#include "api/JobQueryTx.h"
#include "model/JobQueryRequest.h"

class ApiProcess;
class Job;

// The job query of the commands: the selections are set one by one, the
// request goes to one daemon (transaction QD_QUERY_JOBS_TX, see model/JobQueryRequest.h)
// and the jobs of its answer are handed out one after the other.
//
// getObjs asks the negotiator (QD_CENTRAL_MANAGER; host NULL: the
// configured central managers in order) or the schedd of a host
// (QD_SCHEDD). When QD_CLUSTER_LIST names a cluster other than the local
// one, the request goes to that cluster instead (model/JobQueryRequest.h). Results: the
// first job or NULL; *count the number of jobs; *rc 0 with jobs,
// QD_QUERY_NOTHING when the answer held none, QD_QUERY_REFUSED when the
// daemon refused, another negative value when the request failed. What went
// wrong (and a text the daemon sent) is recorded for qd_error(NULL, 1).
//
// The query owns the jobs it hands out, one reference on each, until
// freeObjs or its end; a caller keeping a job longer takes its own.
class QdQueryJobs {
  public:
    // Makes the process object when there is none; throws QdError* when it
    // cannot be made.
    QdQueryJobs();
    QdQueryJobs(const QdQueryJobs&) = delete;
    QdQueryJobs& operator=(const QdQueryJobs&) = delete;
    virtual ~QdQueryJobs();

    // One selection (QueryFlags); 0, or -1 when it is refused.
    int setRequest(int flags, char** list, DataFilter filter, CmdType type);
    JobQueryRequest& request() { return request_; }

    Job* getObjs(int daemon, char* host, int* count, int* rc);
    Job* nextObj();
    void freeObjs();
    // Asks like getObjs, but hands the jobs to sink as they arrive instead
    // of holding them: each job the request selects, with only its selected
    // steps. *count is the number handed over; the result is getObjs' rc.
    // After a failure the sink has been restarted.
    int eachObj(int daemon, char* host, JobQuerySink& sink, int* count);

    // The text the daemon sent with its last answer ("" when none).
    const string& answerText() const { return answer_text_; }

    // Takes the jobs of an answer as the query's own (a reference on each):
    // the steps that the request does not select are dropped, and so are
    // jobs without a selected step.
    void adopt(std::vector<Job*>& jobs);

  private:
    // Whether the request selects the job; if so its other steps are gone.
    bool select(Job* job);
    // Sends the request; the answer's jobs go to sink. 1 when answered.
    int ask(int daemon, char* host, JobQuerySink& sink);

    ApiProcess* process_;
    JobQueryRequest request_;
    std::vector<Job*> objs_;
    size_t next_ = 0;
    string answer_text_;
};

// rc of getObjs for an answer without jobs; no error.
enum { QD_QUERY_NOTHING = -6 };

#endif
