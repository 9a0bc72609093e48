#ifndef QD_JOBCOMMANDTX_H
#define QD_JOBCOMMANDTX_H

#include "api/CmdParms.h"
#include "core/Identity.h"
#include "core/TransAction.h"

class CommandTable;
class Machine;

// Transaction codes of the job commands at the central manager.
enum QdJobCommandCode {
    QD_CANCEL_JOBS_TX = 41,
    QD_HOLD_JOBS_TX = 42,
    QD_PRIO_JOBS_TX = 43,
    QD_FAVOR_JOBS_TX = 44,
    QD_FAVOR_USERS_TX = 45,
    QD_FORCE_HOSTS_DOWN_TX = 46,
    QD_PREEMPT_JOBS_TX = 82,
    QD_MODIFY_JOBS_TX = 48,
    QD_MOVE_JOB_TX = 49,
    QD_BIND_JOBS_TX = 81,
};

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
void qd_set_job_command_applier(JobCommandApplier applier);

// A job command received: decodes the parameters of its code and answers.
class JobCommandIn : public InboundTransAction {
  public:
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

// Enters the job commands into the command table of a central manager.
void qd_register_job_commands(CommandTable* table);

#endif
