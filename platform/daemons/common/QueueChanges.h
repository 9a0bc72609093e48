#ifndef QD_QUEUECHANGES_H
#define QD_QUEUECHANGES_H

#include <map>
#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"

class Job;
class NetStream;
class Step;

// What changed in a schedd's queue since the central manager last asked,
// for the view its scheduling cycles keep (negotiator/JobView.h). Each
// change of the queue has a number; a schedd that starts anew has a new
// epoch. The view holds the steps the central manager may give out or that
// hold a machine (qd_step_in_view), and the jobs that have such steps; a
// job that left the queue, or whose steps all wait for something else than
// a machine, is named among the gone. A job the view holds already comes
// with only its steps that changed and the numbers of those that left the
// view, so that a change of one step costs the same in a job of 20,000
// steps as in a job of one.
//
// QD_QUEUE_CHANGES_TX, from the central manager to a schedd:
//   request: long epoch, long since (0, 0: everything).
//   answer:  long epoch, long last (the number of the last change), int
//            whole (1: the jobs are the whole view, 0: the changes since),
//            int count of gone job numbers and the numbers, int count of
//            jobs and for each: int whole, then a whole job (Job::route,
//            only the steps in the view in its list), else int number, int
//            count of steps and the steps (Step::route), int count of step
//            numbers gone and the numbers. A refused request is answered
//            by epoch 0 and nothing more.
struct QueueChanges {
    struct JobChange {
        // whole: the job's head and its steps in the view; else only its
        // number and the steps that changed.
        Job* job = nullptr;
        int whole = 1;
        std::vector<int> stepsGone;
    };
    long epoch = 0, last = 0;
    int whole = 1;
    std::vector<int> gone;
    std::vector<JobChange> jobs; // one reference on each job, labelled qd_job_query_reference

    QueueChanges() = default;
    QueueChanges(QueueChanges&& o) noexcept;
    QueueChanges& operator=(QueueChanges&& o) noexcept;
    QueueChanges(const QueueChanges&) = delete;
    QueueChanges& operator=(const QueueChanges&) = delete;
    ~QueueChanges();
    void clear();
};

// What the central manager knows of one schedd's queue, kept by the changes
// it is sent; a reference labelled "QueueView" on each job and step.
// Steps are replaced, never altered: what a cycle took of the view stays as
// it was.
class QueueView {
  public:
    // A job of the view: its head (its own list of steps stays empty) and
    // its steps in the view by number, whose job is the head.
    struct ViewJob {
        Job* job = nullptr;
        std::map<int, Step*> steps;
    };
    QueueView() = default;
    QueueView(const QueueView&) = delete;
    QueueView& operator=(const QueueView&) = delete;
    ~QueueView();

    long epoch() const { return epoch_; }
    long last() const { return last_; }
    const std::map<int, ViewJob>& jobs() const { return jobs_; }
    // Whether c follows what the view holds: the answer to another round
    // may come after a later one.
    bool follows(const QueueChanges& c) const;
    // Takes c's jobs and steps. A change of a job the view does not hold
    // leaves the view to be asked for whole the next time.
    void apply(QueueChanges& c);
    void clear();

  private:
    void drop(std::map<int, ViewJob>::iterator it);
    void put(ViewJob& v, Step* st);
    long epoch_ = 0, last_ = 0;
    std::map<int, ViewJob> jobs_; // by number
};

// Whether a step is in the central manager's view: it may be given out, or
// holds a machine (or is on its way off one).
bool qd_step_in_view(const Step& st);

class QueueChangesOut : public OutboundTransAction {
  public:
    QueueChangesOut(long epoch, long since);
    void do_command() override;
    // The answer, its jobs handed over with their references; the epoch is
    // 0 when the schedd refused or did not answer.
    QueueChanges take();

  private:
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
