#ifndef QD_FAIRSHARESERVICE_H
#define QD_FAIRSHARESERVICE_H

#include "core/TransAction.h"

// The central manager's fair share: the usage that schedds report of the
// steps that end, the query of it, and its save and reset for
// administrators (FairShareTx.h).
// Takes up the history kept in the SPOOL directory (in memory only without
// one); a kept history that cannot be read is logged and set aside.
void qd_start_fair_share();

class FairShareRequestIn : public InboundTransAction {
  public:
    FairShareRequestIn(QdStream& s, Machine* sender);
    void do_command() override;
};

class FairShareUsageIn : public InboundTransAction {
  public:
    FairShareUsageIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
