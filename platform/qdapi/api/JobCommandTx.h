#ifndef QD_JOBCOMMANDTX_H
#define QD_JOBCOMMANDTX_H

#include "api/CmdParms.h"
#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

class Machine;

// Answers of a request: the central manager took it, or refused it; every
// other value means that it was not sent.
enum { QD_REQUEST_SENT = 1, QD_REQUEST_REFUSED = -1, QD_REQUEST_NOT_SENT = 0 };

// A job command on its way to the central manager: the parameters, then one
// int comes back (1 taken, -1 refused).
class JobCommandOut : public OutboundTransAction {
  public:
    // Holds a reference on parms while it lives.
    JobCommandOut(int code, CmdParms* parms);
    ~JobCommandOut() override;
    void do_command() override;
    // The central manager's answer; 0 until one was read.
    int answer() const { return answer_; }

  private:
    CmdParms* parms_;
    int answer_ = 0;
};

// What the central manager does with a job command that passed the checks
// of the transaction (a credential; for forcing machines down, system hold,
// preempting into system hold and favoring, an administrator): 1 taken, -1 refused. Without one, a
// request that passed is taken as it is.
typedef int (*JobCommandApplier)(int code, CmdParms& parms, const PeerIdentity& sender,
                                 Machine* from);

// A job command received: decodes the parameters of its code and answers.
class JobCommandIn : public InboundTransAction {
  public:
    typedef JobCommandApplier Answerer;
    JobCommandIn(int code, QdStream& s, Machine* sender, CmdParms* parms);
    ~JobCommandIn() override;
    void do_command() override;

    // -1 when the sender may not ask this at all, else 0.
    static int check(int code, CmdParms& parms, const PeerIdentity& who);

  private:
    CmdParms* parms_;
};

template <int CODE, class PARMS> class JobCommandInOf : public JobCommandIn {
  public:
    JobCommandInOf(QdStream& s, Machine* sender) : JobCommandIn(CODE, s, sender, new PARMS) {}
};

#endif
