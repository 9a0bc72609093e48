// qdrctl: what qdctl runs for the schedds and on other hosts.
//   qdrctl [-q] start [drained]       starts the master of this host
//   qdrctl [-g | -h host] drain|resume
//                                     drains or resumes the schedd of this
//                                     host, of host or of every machine,
//                                     through its master
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ControlCommand.h"
#include "Qdctl.h"
#include "QdctlRun.h"
#include "api/ControlHosts.h"
#include "api/CtlParms.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Version.h"

// Runs one subcommand per call. main reads the options and hands over to start(), which runs the
// master of this host and turns its wait status into an exit status, or to schedds(), which sends
// a drain or resume request to the master of one or more hosts. Both begin with command(), which
// ends the process unless the configuration is loaded, so the code after it uses theConfig without
// a check.
const char* const QD_CONF_PATH = QD_CONFIGURATOR_PATH;
const char* const QD_RESMGR_QDRCTL = QD_RESMGR_BIN "/qdrctl";

static const char* const NAME = "qdrctl";

// Does not come back, and main relies on that: it reads argv[optind] right after the call that
// guards against a missing word.
[[noreturn]] static void usage() {
    dprintfx(D_ALWAYS, "Usage: %s [-q] start [drained] | %s [-g | -h <hostname>] drain | resume\n",
             NAME, NAME);
    std::exit(1);
}

// A failure shows up in one of two ways: a QdError thrown as a pointer, which explains itself, or
// a null theConfig after construction. Both end the process with 1.
static ControlCommand* command() {
    try {
        ControlCommand* c = new ControlCommand(string(NAME));
        if (QdNetProcess::theConfig) return c;
    } catch (QdError* e) {
        e->explain(1);
        std::exit(1);
    }
    dprintfx(D_ALWAYS, "%s: The Quendar configuration cannot be read.\n", NAME);
    std::exit(1);
}

static int start(bool quiet, bool drained) {
    ControlCommand* c = command();
    QdCluster* cl = QdNetProcess::theConfig->cluster();
    const char* cdir = cl->value("MASTER_COREDUMP_DIR");
    if (c->masterPath().empty()) {
        dprintfx(D_ALWAYS, "%s: MASTER is not set in the configuration.\n", NAME);
        return 1;
    }
    // Options that are not wanted are passed as empty strings, and so is the core dump directory
    // when it is not configured, as cdir may be null.
    std::vector<std::string> argv = qdctl_master_argv(c->masterPath().data(), quiet ? "-q" : "",
                                                      drained ? "-d" : "", cdir ? cdir : "");
    int status = qdctl_run_master(argv);
    // A master that detached ends its first process with SIGKILL.
    if (status == -1) return 1;
    // A master that exits with 3 gives 3 here; one ended by a signal gives 0, which covers the
    // detached case.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 0;
}

static int schedds(bool all, const char* host, bool drain) {
    ControlCommand* c = command();
    Vector<string> hosts(0, 5), unused1(0, 5), unused2(0, 5);
    if (all) {
        // The call is repeated with 0 as its last argument when the first one returns 0.
        if (getClusterMachineNames(hosts, unused1, unused2, 1) == 0)
            getClusterMachineNames(hosts, unused1, unused2, 0);
    } else {
        string h = host ? string(host) : c->process()->hostName();
        formFullHostname(h);
        hosts.insert(h);
    }
    CtlParms* p = new CtlParms;
    // The same p is sent to every host, so this reference is held until the loop is over.
    p->get_ref(NAME);
    char* argv[] = {const_cast<char*>(NAME), const_cast<char*>(drain ? "drain" : "resume"),
                    const_cast<char*>("schedd"), nullptr};
    p->setCtlParms(3, argv, 1);
    int failed = 0;
    for (int i = 0; i < hosts.size(); i++) {
        char* h = const_cast<char*>(hosts[i].data());
        if (!c->sendTransaction(p, QD_DAEMON_MASTER, h) || c->error) {
            dprintfx(D_ALWAYS, "%s: The schedd of %s was not %s.\n", NAME, h,
                     drain ? "drained" : "resumed");
            failed = 1;
            // Without this reset, one failure would mark the hosts after it as failed too. If the
            // second of three hosts fails, the third is still asked and the result is 1.
            c->error = 0;
        }
    }
    p->rel_ref(NAME);
    return failed;
}

int main(int argc, char** argv) {
    Printer* out = new Printer(new PrinterToStdout, 1);
    out->catalog("quend.cat", NAME, 0);
    out->get_ref();
    Printer::setDefPrinter(out);
    bool quiet = false, all = false;
    const char* host = nullptr;
    // Silences getopt's own messages, so that a bad option prints just the usage line.
    opterr = 0;
    // The leading '+' stops the scan at the subcommand, so options have to come before it.
    for (int c; (c = getopt(argc, argv, "+qvgh:")) != -1;) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'v':
            print_version_line(NAME);
            return 0;
        case 'g':
            all = true;
            break;
        case 'h':
            host = optarg;
            break;
        default:
            usage();
        }
    }
    if (optind >= argc || (all && host)) usage();
    const char* word = argv[optind];
    int rest = argc - optind - 1;
    if (!std::strcmp(word, "start") && !all && !host &&
        (rest == 0 || (rest == 1 && !std::strcmp(argv[optind + 1], "drained"))))
        return start(quiet, rest == 1);
    // After this test the word is one of two, so its first letter is enough to tell them apart.
    if ((!std::strcmp(word, "drain") || !std::strcmp(word, "resume")) && rest == 0)
        return schedds(all, host, word[0] == 'd');
    usage();
}
