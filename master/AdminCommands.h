#ifndef QD_ADMINCOMMANDS_H
#define QD_ADMINCOMMANDS_H

#include "Master.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

class CtlParms;

// An order whose code alone carries it: the body is the end of the record.
class MasterOrderOut : public OutboundTransAction {
  public:
    MasterOrderOut(int code, int retry)
        : OutboundTransAction(code, QD_STREAM_SOCKET), retry_(retry) {}
    void do_command() override;
    int reInit(int attempts) override { return retry_ && attempts < MASTER_ATTEMPTS ? 1 : 0; }

  private:
    int retry_;
};

class DrainCommand : public MasterOrderOut {
  public:
    DrainCommand() : MasterOrderOut(QD_DRAIN_TX, 1) {}
};
class ResumeCommand : public MasterOrderOut {
  public:
    ResumeCommand() : MasterOrderOut(QD_RESUME_TX, 1) {}
};
class FlushCommand : public MasterOrderOut {
  public:
    FlushCommand() : MasterOrderOut(QD_FLUSH_TX, 1) {}
};
class SuspendCommand : public MasterOrderOut {
  public:
    SuspendCommand() : MasterOrderOut(QD_SUSPEND_TX, 1) {}
};
// A failed log dump is not repeated.
class DumplogsCommand : public MasterOrderOut {
  public:
    DumplogsCommand() : MasterOrderOut(QD_DUMPLOGS_TX, 0) {}
};

// An order that carries the control parameters; it holds one reference on
// them while it lives.
class CtlParmsOrderOut : public OutboundTransAction {
  public:
    CtlParmsOrderOut(int code, CtlParms* parms);
    ~CtlParmsOrderOut() override;
    void do_command() override;
    int reInit(int attempts) override { return attempts < MASTER_ATTEMPTS ? 1 : 0; }

  private:
    CtlParms* parms_;
};

class AcctEventCommand : public CtlParmsOrderOut {
  public:
    explicit AcctEventCommand(CtlParms* p) : CtlParmsOrderOut(QD_ACCT_EVENT_TX, p) {}
};
class DrainClassCommand : public CtlParmsOrderOut {
  public:
    explicit DrainClassCommand(CtlParms* p) : CtlParmsOrderOut(QD_DRAIN_CLASS_TX, p) {}
};
class ResumeClassCommand : public CtlParmsOrderOut {
  public:
    explicit ResumeClassCommand(CtlParms* p) : CtlParmsOrderOut(QD_RESUME_CLASS_TX, p) {}
};

// Switches a function of a daemon on (1) or off (0): the value as an
// element, then one integer read back; tried while its retries last.
class BinaryControlCommand : public OutboundTransAction {
  public:
    BinaryControlCommand(int code, int value, int retries = 3)
        : OutboundTransAction(code, QD_STREAM_SOCKET), value_(value), retries_(retries) {}
    void do_command() override;
    int reInit(int) override { return retries_-- > 0 ? 1 : 0; }

  private:
    int value_;
    int retries_;
};

#endif
