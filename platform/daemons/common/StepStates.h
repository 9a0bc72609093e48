#ifndef QD_STEPSTATES_H
#define QD_STEPSTATES_H

#include <string>

#include "support/String.h"

class Job;
class Step;
struct rusage64;

// The rules of a step's life in the schedd. Once a step is queued its state
// changes in one place only (change), which logs every transition; the
// other operations decide the state and call it.
namespace StepStates {

// Done for good: the step leaves the queue with its job.
bool terminal(int state);
// Waiting in the queue: idle, held, deferred, not queued.
bool waiting(int state);

void change(Step& st, int state, long now);
// A waiting step's state from its holds, its dependency and its start date.
void settle(Step& st, long now);

// The dependencies of job's waiting steps, from the steps of the job that
// have ended: a step waits Not Queued while its dependency is undecided;
// once it holds the step waits as any other and may be given out; once it
// can no longer hold the step is Not Run. false, with why naming the first,
// when a step's dependency is no expression on the steps before it (that
// step is Not Run too).
bool resolve(Job& job, long now, std::string& why);

// A step as it enters the queue: everything the daemons decide is reset and
// the holds it asks for are set. false (why set) when it asks for a system
// hold and its owner is no administrator.
bool admit(Step& st, long now, bool admin, string& why);
void cancel(Step& st, long now);
// flag: Step::USER_HOLD or Step::SYSTEM_HOLD.
void hold(Step& st, unsigned flag, long now);
// Takes away the hold of flag alone.
void unhold(Step& st, unsigned flag, long now);
// Takes away one hold: an administrator's release the system hold first,
// the owner's only the user hold.
void release(Step& st, bool admin, long now);
// An absolute user priority, or a relative change of it; kept in 0-100.
void prioritize(Step& st, int type, int value);
void favor(Step& st, bool on);
// A step that ran on a machine that went down goes back to the queue.
void vacate(Step& st, long now, const char* by = "");

// A running step is preempted by method (QdPreemptMethod): suspended where
// it runs, removed, or ended there and queued again (with a system or a
// user hold for those methods). Other steps are left as they are.
void preempt(Step& st, int method, long now, const char* by = "");
// A suspended step runs on.
void resume(Step& st, long now, const char* by = "");
// Each preemption ("Pmpt"), resumption ("Rsum") and vacating ("Vac") of a
// step is kept in its preemption history, one entry
// "event#time#preemptor#end#state" per line:
// the time as "MM/DD HH:MM", the preemptor who asked (a user, or a
// machine forced down), the end the time its preemption ended (set when
// it is resumed), the state the step went to.
void record_preemption(Step& st, const char* event, long now, const char* by);

// Given to machine, on its way there, running there (or suspended), or
// being ended there to be queued again.
bool active(int state);
// What the daemons that run steps report. Each is false, leaving the step
// as it was, when the step is not in a state the report starts from or is
// not on that machine.
// The central manager gives an idle step to machine: it is pending there.
bool dispatch(Step& st, const string& machine, long now);
// The step's program runs on machine.
bool start(Step& st, const string& machine, long now);
// Its program ended there with a wait status, having used usage.
bool end(Step& st, const string& machine, int status, const rusage64& usage, long now);
// machine did not take the step, or gave it back unfinished: it waits
// again (one being removed is removed).
bool giveBack(Step& st, const string& machine, long now);

} // namespace StepStates

#endif
