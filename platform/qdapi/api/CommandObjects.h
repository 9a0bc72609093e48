#ifndef QD_COMMANDOBJECTS_H
#define QD_COMMANDOBJECTS_H

#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "core/DaemonKinds.h"
#include "support/String.h"
#include "support/Vector.h"

class ApiProcess;

// What the job command objects share: the process object, made when the
// first one is built, and the one way their requests leave.
class QdJobCommand {
  public:
    QdJobCommand(const QdJobCommand&) = delete;
    QdJobCommand& operator=(const QdJobCommand&) = delete;
    virtual ~QdJobCommand() = default;

    ApiProcess* process() const { return process_; }
    const string& programName() const { return program_; }
    // 0 with a configuration, -1 without one.
    int verifyConfig();
    // Whether the last request reached a central manager, and its answer
    // as the central manager gave it (0 before one).
    bool reached() const { return reached_; }
    int answer() const { return answer_; }
    // What the central manager said of a request it did not take ("" for
    // nothing).
    const string& reason() const { return reason_; }

  protected:
    // May throw QdError* when no process object can be made.
    QdJobCommand(const string& program, int code);

    // daemon 2 (the central manager) with host NULL is the only destination
    // of a job command; anything else is not sent.
    int sendTo(CmdParms* parms, int code, int daemon, const char* host);
    // The same, addressed to the central manager of cluster.
    int sendToCluster(CmdParms* parms, int code, const string& cluster);
    // The same, to the cluster QD_CLUSTER_LIST names (its first word), or
    // to the local central manager without one.
    int sendRouted(CmdParms* parms, int code);

    int code_;

  private:
    // cluster NULL: the local cluster.
    int send(CmdParms* parms, int code, const string* cluster);

    string program_;
    ApiProcess* process_;
    bool reached_ = false;
    int answer_ = 0;
    string reason_;
};

class QdCancelCommand : public QdJobCommand {
  public:
    explicit QdCancelCommand(const string& program) : QdJobCommand(program, QD_CANCEL_JOBS_TX) {}
    int sendTransaction(QdCancelParms* parms, int daemon, char* host) {
        return sendTo(parms, code_, daemon, host);
    }
    int sendRemoteCommand(QdCancelParms* parms, const string& cluster) {
        return sendToCluster(parms, code_, cluster);
    }
    // Forces the machines down at the central manager of the local cluster.
    int sendTransaction(Vector<string>* hosts);
};

class QdHoldCommand : public QdJobCommand {
  public:
    explicit QdHoldCommand(const string& program) : QdJobCommand(program, QD_HOLD_JOBS_TX) {}
    int sendTransaction(QdHoldParms* parms, int daemon, char* host) {
        return sendTo(parms, code_, daemon, host);
    }
    int sendRemoteCommand(QdHoldParms* parms, const string& cluster) {
        return sendToCluster(parms, code_, cluster);
    }
    int sendRoutedTransaction(QdHoldParms* parms) { return sendRouted(parms, code_); }
};

class QdPrioCommand : public QdJobCommand {
  public:
    explicit QdPrioCommand(const string& program) : QdJobCommand(program, QD_PRIO_JOBS_TX) {}
    int sendTransaction(QdPrioParms* parms, int daemon, char* host) {
        return sendTo(parms, code_, daemon, host);
    }
    int sendRemoteCommand(QdPrioParms* parms, const string& cluster) {
        return sendToCluster(parms, code_, cluster);
    }
};

class QdFavorjobCommand : public QdJobCommand {
  public:
    explicit QdFavorjobCommand(const string& program) : QdJobCommand(program, QD_FAVOR_JOBS_TX) {}
    int sendTransaction(QdFavorjobParms* parms, int daemon) {
        return sendTo(parms, code_, daemon, nullptr);
    }
};

class QdFavoruserCommand : public QdJobCommand {
  public:
    explicit QdFavoruserCommand(const string& program) : QdJobCommand(program, QD_FAVOR_USERS_TX) {}
    int sendTransaction(QdFavoruserParms* parms, int daemon) {
        return sendTo(parms, code_, daemon, nullptr);
    }
};

// The command objects behind qd_preempt_jobs, qd_move_job, qd_modify and qd_bind: their requests
// go to the central manager of the cluster that QD_CLUSTER_LIST names, else
// of the local cluster.
class QdPreemptCommand : public QdJobCommand {
  public:
    explicit QdPreemptCommand(const string& program) : QdJobCommand(program, QD_PREEMPT_JOBS_TX) {}
    int sendRoutedTransaction(QdPreemptParms* parms) { return sendRouted(parms, code_); }
};

class QdMoveJobCommand : public QdJobCommand {
  public:
    explicit QdMoveJobCommand(const string& program) : QdJobCommand(program, QD_MOVE_JOB_TX) {}
    int sendRoutedTransaction(QdMoveJobParms* parms) { return sendRouted(parms, code_); }
};

class QdModifyCommand : public QdJobCommand {
  public:
    explicit QdModifyCommand(const string& program) : QdJobCommand(program, QD_MODIFY_JOBS_TX) {}
    int sendRoutedTransaction(QdModifyParms* parms) { return sendRouted(parms, code_); }
};

class QdBindCommand : public QdJobCommand {
  public:
    explicit QdBindCommand(const string& program) : QdJobCommand(program, QD_BIND_JOBS_TX) {}
    int sendRoutedTransaction(QdBindParms* parms) { return sendRouted(parms, code_); }
};

#endif
