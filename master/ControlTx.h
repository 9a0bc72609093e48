#ifndef QD_CONTROLTX_H
#define QD_CONTROLTX_H

#include "core/TransAction.h"

class CtlParms;

// Code 71: an administrator's control request. Answered 0, or -1 when the
// sender is no administrator, before the operation is carried out.
class ControlCommand : public InboundTransAction {
  public:
    ControlCommand(QdStream& s, Machine* sender);
    void do_command() override;

    // Whether the sender of parms is a Quendar administrator, on the
    // connection's authenticated identity; a request that claims another
    // user than its credential's is refused.
    bool senderIsAdministrator(const CtlParms& parms) const;

  private:
    void dispatch(CtlParms* parms);
};

#endif
