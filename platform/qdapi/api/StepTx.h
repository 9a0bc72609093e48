#ifndef QD_STEPTX_H
#define QD_STEPTX_H

#include <vector>

#include "core/MachineStatus.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/Usage.h"
#include "support/String.h"
#include "support/Vector.h"

class Job;
class Step;
class QdStream;

// The transactions that run steps: the central manager asks the startds
// what they hold and gives them steps; the startds and the central manager
// tell the schedd that keeps a step what became of it; the schedd has a
// startd end a step that was cancelled.
//
// QD_STARTD_STATE_TX, to a startd: no request body; the answer is a
//   StartdState.
// QD_START_STEP_TX, from a central manager to a startd:
//   request: the job with the step alone in it (Job::routeWithStep: the
//            command file's text only for a step that runs it), int step
//            number, int attempt (the number of this dispatch of the step;
//            a startd starts each attempt once).
//   answer:  int result (QdStartStepResult), string text ("" when none).
// QD_START_STEPS_TX, from a central manager to a startd: several starts.
//   request: int count (0 to QD_MAX_STEP_UPDATES), then for each a job, its
//            step number and the attempt as QD_START_STEP_TX's.
//   answer:  for each, int result and string text as QD_START_STEP_TX's.
// QD_STEP_UPDATE_TX, to the schedd that keeps the step's job:
//   request: a StepUpdate.
//   answer:  int: 1 taken, 0 not kept (the step is not in the state the
//            update starts from, or the queue could not keep it), -1
//            refused (the sender may not say it).
// QD_STEP_UPDATES_TX, to the same schedd: several updates, kept at once.
//   request: int count (0 to QD_MAX_STEP_UPDATES), count StepUpdates.
//   answer:  count ints, each as QD_STEP_UPDATE_TX's answer.
// QD_TERMINATE_STEP_TX, to the startd that runs a step:
//   request: string step id.
//   answer:  int: 1 the step is being ended, 0 it does not run here, -1
//            refused.
// QD_SIGNAL_STEP_TX, to the startd that runs a step, from the same senders:
//   request: string step id, int QdStepSignal.
//   answer:  as QD_TERMINATE_STEP_TX's: 1 done, 0 not here, -1 refused.

// What QD_SIGNAL_STEP_TX asks: stop every process of the step, or let them
// go on.
enum QdStepSignal { QD_SUSPEND_STEP = 0, QD_CONTINUE_STEP = 1 };

enum QdStartStepResult {
    QD_START_STEP_TAKEN = 1,
    QD_START_STEP_BUSY = 0,     // no free slot, or drained
    QD_START_STEP_REFUSED = -1, // the sender is no central manager
    QD_START_STEP_FAILED = -2,  // the step cannot run here (unknown owner, no such step, ...)
};

// What a startd offers: its slots, whether it is drained, and the ids of the
// steps it holds (running, or starting, or whose processes do not end);
// since when it is in its state (drained, idle, some or all slots in use)
// and what it measures of its machine; the steps that have ended whose end
// their schedd has not yet taken.
struct StartdState {
    int slots = 0;
    int drained = 0;
    Vector<string> steps;
    int since = 0;
    int configured = 0; // when the startd last read its configuration
    StartdMeasures measures;
    Vector<string> reporting;
    int route(QdStream& s);
};

// One change of a step's life, as its sender saw it.
struct StepUpdate {
    enum Kind {
        DISPATCHED = 1, // central manager: the step goes to machine
        RETURNED = 2,   // central manager: machine did not take it after all
        STARTED = 3,    // startd: its program runs
        ENDED = 4,      // startd: its program ended with status and usage
        VACATED = 5,    // startd: it ended it as asked, or cannot run it (status, usage)
    };
    int kind = 0;
    string step;     // "host.job.step"
    string machine;  // where it runs
    int status = 0;  // the wait status (ENDED)
    rusage64 usage;  // what its processes used (ENDED)
    long time = 0;   // when it happened
    int attempt = 0; // the dispatch it is of (0: any)
    // DISPATCHED of a step whose tasks run on several machines: the host of
    // each task, by task id (machine is the first); empty otherwise.
    Vector<string> taskHosts;
    int route(QdStream& s);
    static const char* kindName(int kind);
};

class StartdStateOut : public OutboundTransAction {
  public:
    StartdStateOut() : OutboundTransAction(QD_STARTD_STATE_TX, QD_STREAM_SOCKET) {}
    void do_command() override;
    const StartdState& state() const { return state_; }

  private:
    StartdState state_;
};

class StartStepOut : public OutboundTransAction {
  public:
    // Holds a reference on job while it lives.
    StartStepOut(Job* job, int step, int attempt);
    ~StartStepOut() override;
    void do_command() override;
    int result() const { return result_; }
    const string& text() const { return text_; }

  private:
    Job* job_;
    int step_;
    int attempt_;
    int result_ = QD_START_STEP_FAILED;
    string text_;
};

class StartStepsOut : public OutboundTransAction {
  public:
    StartStepsOut();
    ~StartStepsOut() override;
    // The job's step started: its job is sent with that step alone in it.
    // Holds a reference on job and step while it lives.
    void add(Job* job, Step* step, int attempt);
    void do_command() override;
    size_t size() const { return starts_.size(); }
    // What the startd said of each start; QD_START_STEP_FAILED and "" until
    // it answered.
    int result(size_t i) const { return starts_[i].result; }
    const string& text(size_t i) const { return starts_[i].text; }

  private:
    struct Start {
        Job* job = nullptr;
        Step* st = nullptr;
        int step = 0, attempt = 0;
        int result = QD_START_STEP_FAILED;
        string text;
    };
    std::vector<Start> starts_;
};

class StepUpdateOut : public OutboundTransAction {
  public:
    explicit StepUpdateOut(const StepUpdate& u);
    void do_command() override;
    // The schedd's answer; 0 until one was read.
    int answer() const { return answer_; }
    const StepUpdate& update() const { return update_; }

  private:
    StepUpdate update_;
    int answer_ = 0;
};

enum { QD_MAX_STEP_UPDATES = 10000 };

class StepUpdatesOut : public OutboundTransAction {
  public:
    StepUpdatesOut();
    explicit StepUpdatesOut(std::vector<StepUpdate> updates);
    void do_command() override;
    const std::vector<StepUpdate>& updates() const { return updates_; }
    // The schedd's answers, one per update; empty until read.
    const std::vector<int>& answers() const { return answers_; }

  protected:
    std::vector<StepUpdate> updates_;

  private:
    std::vector<int> answers_;
};

class TerminateStepOut : public OutboundTransAction {
  public:
    explicit TerminateStepOut(const string& step)
        : OutboundTransAction(QD_TERMINATE_STEP_TX, QD_STREAM_SOCKET), step_(step) {}
    void do_command() override;
    int answer() const { return answer_; }

  private:
    string step_;
    int answer_ = 0;
};

class SignalStepOut : public OutboundTransAction {
  public:
    SignalStepOut(const string& step, QdStepSignal what)
        : OutboundTransAction(QD_SIGNAL_STEP_TX, QD_STREAM_SOCKET), step_(step), what_(what) {}
    void do_command() override;
    int answer() const { return answer_; }

  private:
    string step_;
    int what_;
    int answer_ = 0;
};

#endif
