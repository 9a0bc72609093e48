// The configurator on the hosts of a cluster that takes its configuration
// from a database or from configuration hosts.
#include <sys/wait.h>

#include <cstring>

#include "Qdctl.h"
#include "QdctlRun.h"
#include "api/ControlHosts.h"
#include "api/CtlParms.h"
#include "core/Admin.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

// Runs the configurator on one host or on each registered host. reconfigureRegisteredHosts turns
// the operation code into the configurator's words, and execCommand runs them here or through the
// remote shell and reports the outcome. OfficialHostname, rsh_cmd and keyword must be set
// beforehand.
int execCommand(const string& rsh, const string& host, const std::vector<std::string>& words) {
    if (!std::strcmp(host.data(), OfficialHostname.data())) {
        qdctl_run(words);
        if (!silent)
            dprintfx(D_MSG, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", cmdName, keyword.data(),
                     host.data());
        return 0;
    }
    dprintfx(0x80000, "Sending %s command to node %s\n", keyword.data(), host.data());
    int status = qdctl_run(qdctl_remote_argv(rsh.data(), host.data(), words));
    Printer::setDefPrinter(out_printer);
    // -1 is no wait status, so it is tested before WEXITSTATUS is applied.
    if (status == -1 || WEXITSTATUS(status) != 0)
        dprintfx(D_MSG, 8, 6, "%s: Unable to reach host %s.\n", cmdName, host.data());
    else if (!silent)
        dprintfx(D_MSG, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", cmdName, keyword.data(),
                 host.data());
    Printer::setDefPrinter(nullptr);
    // A non-zero exit status has been reported above but still returns 0; only a failed spawn
    // gives -1.
    return status == -1 ? -1 : 0;
}

int reconfigureRegisteredHosts(int code, int allHosts, string host) {
    std::vector<std::string> words = {QD_CONF_PATH};
    switch (code) {
    case CTL_RECONFIG:
        words.insert(words.end(), {"-u", "reconfig"});
        break;
    case CTL_RECYCLE:
        words.insert(words.end(), {"-u", "recycle"});
        break;
    case CTL_RMSHM:
        words.push_back("-d");
        break;
    // qdctl_main calls this with four codes, so what is left here is CTL_STOP.
    default:
        words.insert(words.end(), {"-u", "stop"});
    }
    if (!allHosts) {
        execCommand(rsh_cmd, host, words);
        return 0;
    }
    std::vector<string> names;
    int n = getRegisteredHostNames(names);
    const char* me = "int reconfigureRegisteredHosts(int, int, String)";
    if (n <= 0)
        dprintfx(0x80000, "%s No registered hosts were found in the database\n", me);
    else
        dprintfx(0x80000, "%s Received %d registered hosts from the database\n", me, n);
    for (const string& name : names) {
        // A bad name is reported as unreachable and skipped before it gets to the remote shell,
        // and the other hosts still get the command.
        if (!qdctl_host_name_ok(name.data())) {
            dprintfx(D_MSG, 8, 6, "%s: Unable to reach host %s.\n", cmdName, name.data());
            continue;
        }
        execCommand(rsh_cmd, name, words);
    }
    return 0;
}
