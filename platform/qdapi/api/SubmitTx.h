#ifndef QD_SUBMITTX_H
#define QD_SUBMITTX_H

#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"

class Job;

// Transactions of a submission.
//
// QD_SUBMIT_JOB_TX, to a schedd:
//   request: the job (Job::route) as the job command file describes it,
//            string monitor program, string monitor argument ("" for none).
//   answer:  int result (QD_SUBMIT_QUEUED or a refusal), string text for the
//            user ("" when none), then, queued, the job as the schedd keeps
//            it (its number, its host, its steps' states).
//
// QD_NAME_SCHEDD_TX, to a central manager: no request body; the answer is a
// string, the host of a schedd that takes submissions ("" when none does).
//
// QD_MOVED_JOB_TX, to a schedd of another cluster, from a schedd that hands
// it a job of its queue: as QD_SUBMIT_JOB_TX, the job keeping its owner and
// its holds. The receiving schedd takes it only from a daemon on an
// outbound host of a cluster its configuration names.

enum {
    QD_SUBMIT_QUEUED = 0,
    QD_SUBMIT_REFUSED = -1, // the job names another owner, or asks what its owner may not
    QD_SUBMIT_FAILED = -2,  // the schedd could not keep it
};

class SubmitJobOut : public OutboundTransAction {
  public:
    // Holds a reference on job while it lives.
    SubmitJobOut(Job* job, const string& monitorProgram, const string& monitorArg,
                 int code = QD_SUBMIT_JOB_TX);
    ~SubmitJobOut() override;
    void do_command() override;

    // The whole request reached a schedd: it may have queued the job even
    // when no answer came back.
    bool requestSent() const { return request_sent_; }
    int result() const { return result_; }
    const string& text() const { return text_; }
    // The queued job, with a reference labelled label for the caller; NULL
    // unless it was queued.
    Job* takeQueued(const char* label);

  private:
    Job* job_;
    string program_, arg_;
    int result_ = QD_SUBMIT_FAILED;
    string text_;
    Job* queued_ = nullptr;
    bool request_sent_ = false;
};

// Runs t against a schedd of a cluster (cluster "" the local one): the one
// that runs here, else the one its central manager names. 1 when a schedd
// answered; otherwise 0 and why says why.
int qd_submit_to_cluster(SubmitJobOut& t, const string& cluster, string& why);

class NameScheddOut : public OutboundTransAction {
  public:
    NameScheddOut() : OutboundTransAction(QD_NAME_SCHEDD_TX, QD_STREAM_SOCKET) {}
    void do_command() override;
    const string& host() const { return host_; }

  private:
    string host_;
};

#endif
