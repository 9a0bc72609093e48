#ifndef QD_SCHEDDCOMMAND_H
#define QD_SCHEDDCOMMAND_H

#include "api/CmdParms.h"
#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

// A job command that the central manager hands on to a schedd, on behalf
// of the user who asked it (transaction QD_SCHEDD_JOB_COMMAND_TX):
//
//   request: int job command code (QdJobCommandCode), string user, int uid,
//            int gid (the requester, as the central manager's credential
//            check found it), then the parameters of that code
//            (CmdParms::route). The record ends there.
//   answer:  int: 1 applied, -1 refused (the requester may not), 0 failed.
//
// A schedd takes it only from a daemon of a central manager.

// The lists of a job command's parameters (NULL where its class has none).
struct JobCommandLists {
    Vector<string>* users = nullptr;
    Vector<string>* hosts = nullptr;
    Vector<string>* steps = nullptr;
    Vector<string>* jobs = nullptr;
};
JobCommandLists qd_job_command_lists(int code, CmdParms& parms);

// New empty parameters of a job command code, with one reference labelled
// label; NULL for an unknown code.
CmdParms* qd_new_job_command_parms(int code, const char* label);
// A copy of parms (of code) with one reference labelled label; NULL when it
// cannot be made.
CmdParms* qd_copy_job_command_parms(int code, CmdParms& parms, const char* label);

class ScheddJobCommandOut : public OutboundTransAction {
  public:
    // Holds a reference on parms while it lives.
    ScheddJobCommandOut(int command, CmdParms* parms, const PeerIdentity& requester);
    ~ScheddJobCommandOut() override;
    void do_command() override;
    // The schedd's answer; 0 until one was read.
    int answer() const { return answer_; }

  private:
    int command_;
    CmdParms* parms_;
    PeerIdentity requester_;
    int answer_ = 0;
};

// Whether the sender of a request is a daemon of a central manager of the
// process's cluster: root or the cluster's administrative user
// (QuendUserid), on a host of CENTRAL_MANAGER_LIST.
bool qd_sender_is_central_manager(const PeerIdentity& who);
// Whether the sender of a request is a schedd of the process's cluster:
// root or the cluster's administrative user on a host that runs a schedd.
bool qd_sender_is_schedd(const PeerIdentity& who);
// Whether the sender is a daemon (as above) on an outbound host of a
// remote cluster of the process's multicluster configuration.
bool qd_sender_is_cluster_peer(const PeerIdentity& who);

#endif
