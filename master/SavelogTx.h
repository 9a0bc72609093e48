#ifndef QD_SAVELOGTX_H
#define QD_SAVELOGTX_H

#include "core/TransAction.h"

// Code 121: a daemon of this machine cannot write its saved logs. The
// administrators are told once until the next reconfiguration; no reply.
class DisableSavelogCommandIn : public InboundTransAction {
  public:
    DisableSavelogCommandIn(QdStream& s, Machine* sender) : InboundTransAction(121, s, sender) {}
    void do_command() override;
};

#endif
