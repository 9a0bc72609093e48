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
// Cycles run every NEGOTIATOR_INTERVAL seconds (default 10; 0 runs them only
// when asked) on a timer of their own, one at a time.
void qd_start_dispatching();
// Runs a cycle at once (on the timer's thread), as qd_run_scheduler asks.
void qd_dispatch_now();
// Ends the timer after the cycle that runs.
void qd_stop_dispatching();
// A new configuration: its interval.
void qd_reconfigure_dispatching();

// One cycle on the calling thread: the number of steps given out.
int qd_dispatch_cycle();

// The period of the cycles in the configuration, in seconds; 0 when timed
// cycles are disabled.
int qd_negotiator_interval(const QdCluster* cluster);

#endif
