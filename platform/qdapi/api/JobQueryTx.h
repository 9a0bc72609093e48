#ifndef QD_JOBQUERYTX_H
#define QD_JOBQUERYTX_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/JobQueryRequest.h"
#include "model/JobRecords.h"

class Job;

// Transaction QD_QUERY_JOBS_TX in both directions; the wire form is in
// model/JobQueryRequest.h.

// Takes the jobs of an answer one at a time, as they are decoded, so that a
// large answer is never held whole.
class JobQuerySink {
  public:
    virtual ~JobQuerySink() = default;
    // An answer begins (again, when the request goes to the next central
    // manager, or is over when it failed): what came before is void.
    virtual void restart() = 0;
    // One job of the answer, to be released by the caller after the call (a
    // sink that keeps it takes its own reference); 0 stops the reading.
    virtual int take(Job* job) = 0;
    // A sink that reads the short form itself takes each job of an answer
    // in that form as its record (JobRecords), undecoded; 0 stops the
    // reading as from take.
    virtual bool takesRecords() const { return false; }
    virtual int takeRecord(const char* record, size_t len) {
        (void)record;
        (void)len;
        return 0;
    }
};

// A job query on its way to a daemon; the jobs of the answer are new objects
// that it holds (one reference each) until takeJobs or its end, or, with a
// sink, that it hands to the sink one by one.
class JobQueryOut : public OutboundTransAction {
  public:
    explicit JobQueryOut(JobQueryRequest& request, JobQuerySink* sink = nullptr);
    ~JobQueryOut() override;
    void do_command() override;

    // An answer in the short form is kept as its records (records()), not
    // decoded: what a relay passes on.
    void keepRecords() { keep_records_ = true; }
    const JobRecords& records() const { return records_; }

    // The answer's count: the number of jobs, or the daemon's refusal code.
    int count() const { return count_; }
    const string& text() const { return text_; }
    // Hands the jobs over with their references (labelled
    // qd_job_query_reference) to the caller.
    std::vector<Job*> takeJobs();

  private:
    void releaseJobs();
    int readJob(NetStream& s);

    JobQueryRequest& request_;
    JobQuerySink* sink_;
    bool keep_records_ = false;
    int count_ = 0;
    std::vector<Job*> jobs_;
    JobRecords records_;
    std::string record_; // the record being read
    string text_;
};

// The label of the references that travel with the jobs of a query: the
// answerer takes one on each job it hands over, the transaction drops it
// after sending; the receiving side holds the decoded jobs under it.
extern const char* const qd_job_query_reference;

// What a daemon answers a job query with: the jobs that have a selected step
// (request.selectsAny), each with a reference under qd_job_query_reference,
// or, for the short form, also as records (JobRecords), and a text for the
// user ("" when none). The jobs must stay unchanged until the transaction
// has sent them: hand over copies, or jobs that no other thread changes.
struct JobQueryAnswer {
    std::vector<Job*> jobs;
    // Jobs already in the short form (only in an answer in that form; its
    // jobs are sent after them).
    JobRecords records;
    string text;
};
// The result is the answer's count (its jobs and records), or a negative
// refusal code (QD_QUERY_REFUSED), in which case none is sent.
typedef int (*JobQueryAnswerer)(const JobQueryRequest& request, const PeerIdentity& sender,
                                JobQueryAnswer& answer);

// A job query received: a sender without a valid credential is refused;
// without an answerer the answer holds no job.
class JobQueryIn : public InboundTransAction {
  public:
    typedef JobQueryAnswerer Answerer;
    JobQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
