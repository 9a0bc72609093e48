#ifndef QD_QDCTL_H
#define QD_QDCTL_H

#include <string>
#include <vector>

#include "support/String.h"

class ControlCommand;
class CtlParms;
class Printer;

// The globals of qdctl.
extern char cmdName[];
extern int silent;
extern string keyword;
extern string rsh_cmd;
extern char** ptp_hostlist;
extern Printer* out_printer;
// The fixed programs, defined by the program's own source: the
// configurator and the resource manager's qdrctl.
extern const char* const QD_CONF_PATH;
extern const char* const QD_RESMGR_QDRCTL;

void qdctl_long_usage();
void qdctl_short_usage();

// What the handling of each host shares.
struct QdctlHosts {
    int code = 0;
    CtlParms* parms = nullptr;
    ControlCommand* command = nullptr;
    string localHost;
    std::string quietWord, drainedWord;
    int machineAuthenticate = 0;
    std::string bin;        // the directory of programs
    std::string cDirectory; // the master's -C directory
    std::vector<std::string> remoteWords;
    int failures = 0;
};

// One host of the list (start, version, ckconfig, rmshm, purge or a
// control request to its master).
void qdctl_handle_host(QdctlHosts& run, const string& host);

// The master program's argument vector for a start here.
std::vector<std::string> qdctl_master_argv(const std::string& master, const std::string& quiet,
                                           const std::string& drained,
                                           const std::string& c_directory);

// The configurator on each registered host (allHosts) or on host: always 0.
int reconfigureRegisteredHosts(int code, int allHosts, string host);
// Runs words here when host is this host's official name, else through the
// remote shell rsh on host: 0 when run here, else the spawn result.
int execCommand(const string& rsh, const string& host, const std::vector<std::string>& words);

// The whole command.
int qdctl_main(int argc, char** argv);

#endif
