#ifndef QD_SCHEDDRECONCILE_H
#define QD_SCHEDDRECONCILE_H

class JobQueue;

// The schedd's check of what the startds really hold against its queue,
// every QD_RECONCILE_SECONDS: a step the queue has on a machine whose
// startd answers without it leaves the machine (JobQueue::reconcile): it
// is back in the queue, ended Vacated as its restart setting says, or
// Removed when it was being removed. A step given out that no startd
// confirms within QD_DISPATCH_CONFIRM_SECONDS is idle again. A step a
// startd runs that the queue has elsewhere or not at all is ended there.
// A machine whose startd does not answer is left as it is until the
// central manager holds it down (its region manager said so): then it
// holds nothing.
enum { QD_RECONCILE_SECONDS = 5, QD_DISPATCH_CONFIRM_SECONDS = 20 };

void qd_start_reconciling(JobQueue& queue);
void qd_stop_reconciling();
// One check on the calling thread.
void qd_reconcile_once(JobQueue& queue);

#endif
