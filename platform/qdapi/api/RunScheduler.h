#ifndef QD_RUNSCHEDULER_H
#define QD_RUNSCHEDULER_H

#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"

// The request to run the scheduling cycle now: the user it is made for,
// answered by one int.

// The answers of the negotiator.
enum {
    QD_RUN_SCHEDULER_DONE = 0,
    QD_RUN_SCHEDULER_NOT_ADMIN = -1,
    QD_RUN_SCHEDULER_FORGED = -2, // the user named is not the sender
};

class RunSchedulerCommandOut : public OutboundTransAction {
  public:
    explicit RunSchedulerCommandOut(const string& user);
    void do_command() override;
    // The negotiator's answer; meaningful when the status is non-zero.
    int answer() const { return answer_; }

  private:
    string user_;
    int answer_ = -99;
};

#endif
