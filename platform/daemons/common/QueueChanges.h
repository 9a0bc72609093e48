#ifndef QD_QUEUECHANGES_H
#define QD_QUEUECHANGES_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"

class Job;
class NetStream;

// What changed in a schedd's queue since the central manager last asked,
// for the view its scheduling cycles keep (negotiator/JobView.h). Each
// change of the queue has a number; a schedd that starts anew has a new
// epoch. The jobs are those with a step the central manager may give out
// or that holds a machine; a job that left the queue, or whose steps all
// wait for something else than a machine, is named among the gone.
//
// QD_QUEUE_CHANGES_TX, from the central manager to a schedd:
//   request: long epoch, long since (0, 0: everything).
//   answer:  long epoch, long last (the number of the last change), int
//            whole (1: the jobs are the whole view, 0: they are the
//            changes since), int count of gone job numbers and the
//            numbers, int count of jobs and the jobs (Job::route). A
//            refused request is answered by epoch 0 and nothing more.
struct QueueChanges {
    long epoch = 0, last = 0;
    int whole = 1;
    std::vector<int> gone;
    std::vector<Job*> jobs; // one reference each, labelled qd_job_query_reference
};

class QueueChangesOut : public OutboundTransAction {
  public:
    QueueChangesOut(long epoch, long since);
    ~QueueChangesOut() override;
    void do_command() override;
    // The answer, its jobs handed over with their references; the epoch is
    // 0 when the schedd refused or did not answer.
    QueueChanges take();

  private:
    void release();
    long epoch_, since_;
    QueueChanges answer_;
};

// What the schedd answers with: the changes of its queue since since of
// epoch (everything when the epoch is another one or the changes since are
// no longer known).
typedef void (*QueueChangesAnswerer)(long epoch, long since, QueueChanges& out);

// Taken from the central manager only: the view holds every user's jobs.
class QueueChangesIn : public InboundTransAction {
  public:
    typedef QueueChangesAnswerer Answerer;
    QueueChangesIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
