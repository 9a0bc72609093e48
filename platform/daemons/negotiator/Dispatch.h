#ifndef QD_DISPATCH_H
#define QD_DISPATCH_H

#include <vector>

#include "negotiator/ScheduleInput.h"

class QdCluster;

// The central manager's matching of steps to machines. A cycle asks every
// startd of the cluster what it holds and how many slots it has, gathers
// the schedds' jobs and lets the scheduler (Scheduler.h) decide which
// waiting steps go where; each start is made in the plan's order: first the
// schedd marks the step pending on the machine, then the startd takes it
// (or the schedd is told it did not). A startd that does not answer gets
// nothing. What the cycle said of each step is kept for the queries
// (SchedulingNotes.h).
//
// Cycles run on a timer of their own, one at a time: soon after a schedd or
// a startd says that a slot or a step changed (a burst of such notices runs
// one cycle, and those that come during a cycle one more), and every
// NEGOTIATOR_INTERVAL seconds (default 10) after the last cycle. An interval
// of 0 disables the matching of its own accord: cycles run only when asked.
void qd_start_dispatching();
// Runs a cycle at once (on the timer's thread), as qd_run_scheduler asks.
void qd_dispatch_now();
// A notice of a schedd or a startd (CycleNotice.h): a cycle soon, unless
// the interval is 0.
void qd_dispatch_soon();
// Ends the timer after the cycle that runs.
void qd_stop_dispatching();
// A new configuration: its interval.
void qd_reconfigure_dispatching();

// One cycle on the calling thread: the number of steps given out. A cycle
// that is not whole (one on notices) ends as soon as no startd has a free
// slot: nothing can be given out, and what the cycle would say of the
// steps the next whole one says.
int qd_dispatch_cycle(bool whole = true);

// The period of the cycles in the configuration, in seconds; 0 when timed
// cycles are disabled.
int qd_negotiator_interval(const QdCluster* cluster);

#endif
