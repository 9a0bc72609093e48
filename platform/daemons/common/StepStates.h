#ifndef QD_STEPSTATES_H
#define QD_STEPSTATES_H

#include <functional>
#include <string>
#include <vector>

#include "support/String.h"

class Job;
class Step;
struct rusage64;

// The rules of a step's life, for the schedd that keeps it and the central
// manager that gives it out. Once a step is queued its state changes in one
// place only (change), which checks the move against the table of who may
// make it (may) and logs it; the other operations decide the state and
// call it.
namespace StepStates {

// Who makes a change: a job command of a user or an administrator, the
// schedd itself (its rules, and what it finds the startds hold), the
// central manager, or the startd that runs the step.
enum Actor { COMMAND = 1, SCHEDD = 2, CENTRAL_MANAGER = 4, STARTD = 8 };
// Whether who may move a step from one state to the other. A step being
// removed (Remove Pending) moves only to Removed; a step that runs goes
// back to the queue only from its machine's word that its processes have
// ended, or from the schedd's finding that the machine no longer holds it.
bool may(int from, int to, Actor who);

// Done for good: the step leaves the queue with its job.
bool terminal(int state);
// Waiting in the queue: idle, held, deferred, not queued.
bool waiting(int state);

// false, the step unchanged, when who may not make that move.
bool change(Step& st, int state, long now, Actor who);
// A waiting step's state from its holds, its dependency and its start date.
void settle(Step& st, long now);

// The dependencies of job's waiting steps, from the steps of the job that
// have ended: a step waits Not Queued while its dependency is undecided;
// once it holds the step waits as any other and may be given out; once it
// can no longer hold the step is Not Run. false, with why naming the first,
// when a step's dependency is no expression on the steps before it (that
// step is Not Run too).
bool resolve(Job& job, long now, std::string& why);
// Finds a step of the job before the one settled by its name (the last of
// that name); NULL for none.
typedef std::function<const Step*(const std::string& name)> EarlierStep;
// Settles the dependency of one step as resolve settles each: earlier finds
// the steps before it. A step that is not waiting on one is left.
bool resolveStep(Step& st, const EarlierStep& earlier, long now, std::string& why);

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
// A step on a machine that is forced down is vacated: its processes are
// ended there first (Vacate Pending); it goes back to the queue once they
// have (end, giveBack). One being removed stays so until then.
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
// attempt names the dispatch a report is of: 0 any (a sender that does not
// number them), else it must be the step's latest.
// The central manager gives an idle step to machine as attempt (0, or the
// step's attempt + 1, so that a view of the queue that is out of date
// gives nothing): it is pending there.
// A step whose tasks run on several machines gives taskHosts, the host of
// each task by task id (machine the first): each machine runs a part of it.
bool dispatch(Step& st, const string& machine, int attempt, long now,
              const std::vector<std::string>& taskHosts = {});
// The step's program runs on machine.
bool start(Step& st, const string& machine, int attempt, long now);
// Its program ended there with a wait status, having used usage: on its
// own (it has completed), or ended by its startd as it was asked (vacated:
// it goes back to the queue as giveBack says). One being removed is
// removed either way.
bool end(Step& st, const string& machine, int attempt, int status, const rusage64& usage, long now,
         bool vacated = false);
// machine did not take the step, or gave it back unfinished, or (who
// SCHEDD) no longer holds it: one being removed is removed, one that never
// ran waits again, one that ran goes back to the queue if it may restart
// (else it ends Vacated).
// A step on several machines ends part by part, each once: it is Running
// from the start of its first part; a part that fails (a task ended with a
// status other than 0) or is lost (vacated, or no longer held by its
// machine) has the other parts ended; the end of the last part ends the
// step: completed with the first failing status when a task failed, else
// completed when no part was lost, else back to the queue (or Vacated) as
// a vacated step.
bool giveBack(Step& st, const string& machine, int attempt, long now, Actor who = STARTD);
// The machines whose parts of st must be ended because another part did
// not end well; empty when none.
std::vector<std::string> partsToEnd(const Step& st);

} // namespace StepStates

#endif
