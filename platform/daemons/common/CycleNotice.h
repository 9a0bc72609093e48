#ifndef QD_CYCLENOTICE_H
#define QD_CYCLENOTICE_H

#include "core/TransAction.h"

// The notice that the work of the central manager's scheduling cycle
// changed: a slot was freed or filled, a step became idle. A schedd and a
// startd send it; the central manager runs a cycle soon after, one for
// every burst of notices. No body; answered by one integer (1 taken, 0
// refused).
class CycleNoticeOut : public OutboundTransAction {
  public:
    CycleNoticeOut();
    void do_command() override;
    // Never tried again: the timed cycles make up for a notice lost.
    int reInit(int) override { return 0; }
    int answer() const { return answer_; }

  private:
    int answer_ = -1;
};

// What the central manager does with a notice from a daemon of its cluster.
typedef void (*CycleNoticeAnswerer)();
class CycleNoticeIn : public InboundTransAction {
  public:
    typedef CycleNoticeAnswerer Answerer;
    CycleNoticeIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// The sending side, one per daemon: qd_want_cycle marks that a notice is
// due and returns at once; a thread of its own sends it, one at a time, so
// that the changes made while a notice is on its way go in the next one.
void qd_start_cycle_notices();
void qd_want_cycle();
void qd_stop_cycle_notices();

#endif
