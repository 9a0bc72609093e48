#ifndef QD_DISPATCH_H
#define QD_DISPATCH_H

class QdCluster;

// The central manager's matching of steps to machines. A cycle asks every
// startd of the cluster what it holds and how many slots it has; when some
// startd that is not drained has a free slot, it gathers the schedds'
// jobs and gives their idle steps, highest priority first (favored jobs,
// then user priority, then queue date), to the startds with the most free
// slots: first the schedd marks the step pending on the machine, then the
// startd takes it (or the schedd is told it did not). A startd that does
// not answer gets nothing. A step with a dependency is given out once its
// schedd has found the dependency met (Step::DEPENDENCY_MET).
//
// Cycles run every NEGOTIATOR_INTERVAL seconds (default 10) on a timer of
// their own, one at a time.
void qd_start_dispatching();
// Runs a cycle at once (on the timer's thread), as qd_run_scheduler asks.
void qd_dispatch_now();
// Ends the timer after the cycle that runs.
void qd_stop_dispatching();
// A new configuration: its interval.
void qd_reconfigure_dispatching();

// One cycle on the calling thread: the number of steps given out.
int qd_dispatch_cycle();

// The period of the cycles in the configuration, in seconds.
int qd_negotiator_interval(const QdCluster* cluster);

#endif
