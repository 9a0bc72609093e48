#ifndef QD_SCHEDDSTEPS_H
#define QD_SCHEDDSTEPS_H

#include "core/TransAction.h"

class QdMachine;
class JobQueue;

// The schedd's part in running its steps: it takes what the central
// manager and the startds report of them (StepTx.h), records every step
// that ends in the history file of its spool directory, has the
// step-notify program tell a waiting submitter of each step that ends, and
// has the startd end a running step that is cancelled or vacated, and
// suspend or continue one that is preempted or resumed.
// Watches the steps of queue from now on; false when it cannot.
bool qd_start_schedd_steps(JobQueue& queue, const char* spool);
void qd_stop_schedd_steps();
// Has the startd of m end a step it runs that the queue does not have there.
void qd_end_stray_step(QdMachine* m, const char* step);

// QD_STEP_UPDATE_TX: a dispatch from a central manager, or the start or end
// of a step from the startd it was given to.
class StepUpdateIn : public InboundTransAction {
  public:
    StepUpdateIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// QD_STEP_UPDATES_TX: several of those at once, kept in one change.
class StepUpdatesIn : public InboundTransAction {
  public:
    StepUpdatesIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
