#ifndef QD_CONTROLCOMMAND_H
#define QD_CONTROLCOMMAND_H

#include "core/DaemonKinds.h"
#include "support/String.h"

class ApiProcess;
class CtlParms;

// The command object of qdctl: the process object with its configuration,
// the checks made before anything is done, and the control request to a
// daemon of one host.
class ControlCommand {
  public:
    // Builds the process object and reads the configuration; throws
    // QdError* when no process object can be made.
    explicit ControlCommand(const string& program);
    ControlCommand(const ControlCommand&) = delete;
    ControlCommand& operator=(const ControlCommand&) = delete;

    ApiProcess* process() const { return process_; }
    // The cluster's MASTER program ("" when not set).
    const string& masterPath() const { return master_path_; }

    // 0 ok; -1 no configuration, -2 no administrator list, -8 the master
    // program is missing, -3 the caller is no administrator.
    int verifyConfig();
    // Whether the classes of parms are classes of the cluster (a class
    // stanza, a name in a CLASS keyword, or No_Class, the class of steps
    // that name none); with flag 1, each host of the NULL-ended array must
    // offer them too. 1 when they are, 0 when one is not (named in a
    // message), -1 without a configuration, -2 with no class given.
    int verifyClasses(CtlParms* parms, int flag, char** hosts);
    // Sends parms to the daemon (QD_DAEMON_MASTER or QD_DAEMON_SCHEDD) of
    // host. Non-zero when it was sent and answered; error is then 0, or -3
    // when the daemon refused the sender.
    int sendTransaction(CtlParms* parms, QD_Daemon daemon, char* host);

    int error = 0;

  private:
    string program_;
    ApiProcess* process_;
    string master_path_;
};

#endif
