// qdctl: starts, stops and controls the daemons of one host, a list of
// hosts or the whole cluster.
#include "Qdctl.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "ControlCommand.h"
#include "JobCommand.h"
#include "QdctlRun.h"
#include "api/ControlHosts.h"
#include "api/CtlParms.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Vector.h"
#include "support/Version.h"

// Runs one qdctl command from its arguments to the exit status. qdctl_main parses the options and
// the keyword, builds the ControlCommand, and checks configuration, host name and classes before
// anything is sent. Some operations end early by running the configurator; the others fill a
// QdctlHosts record and pass each host of the list to qdctl_handle_host. The globals hold what the
// message and remote helpers share, so keyword, silent and rsh_cmd must be set before those
// helpers run.
char cmdName[] = "qdctl";
int silent = 0;
string keyword;
string rsh_cmd;
char** ptp_hostlist = nullptr;
Printer* out_printer = nullptr;
static Printer* err_printer = nullptr;

// Empty on purpose: a caught signal no longer ends qdctl, yet it goes back to its default action
// in a program started by exec, which an ignored signal would not.
static void sigint_handler(int) {}

static Printer* make_printer(PrinterObj* sink) {
    Printer* p = new Printer(sink, 1);
    p->catalog("quend.cat", cmdName, 0);
    p->get_ref();
    return p;
}

// Expects a NULL-ended array made with new[] whose strings came from malloc. The caller's pointer
// is cleared, so a second call does nothing.
static void free_hostlist(char**& list) {
    if (!list) return;
    for (char** h = list; *h; h++)
        std::free(*h);
    delete[] list;
    list = nullptr;
}

static void not_compatible(const char* option, const char* other) {
    dprintfx(D_MSG, 1, 31,
             "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
             "options: %3$s.\n",
             cmdName, option, other);
}

static void invalid_input(const char* word, const char* where) {
    dprintfx(D_MSG, 1, 32,
             "%1$s: 2512-040 Invalid input specified: \"%2$s\" is not valid for \"%3$s\".\n",
             cmdName, word, where);
}

static void bad_host_name(const char* host) {
    dprintfx(D_MSG, 8, 52,
             "%1$s: The host name \"%2$s\" is not valid: it may hold only letters, digits, "
             "\".\", \"_\" and \"-\", and may not begin with \"-\".\n",
             cmdName, host);
}

// The messages of a refused configuration check; false when it refused.
static bool config_accepted(int rc, ControlCommand& cmd) {
    switch (rc) {
    case 0:
        return true;
    case -8:
        dprintfx(D_MSG, 1, 26, "%1$s: 2512-034 File %2$s not found.\n", cmdName,
                 cmd.masterPath().data());
        return false;
    case -4: {
        QdSecuritySettings sec = QdSecuritySettings::of(
            QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr);
        msg_group_only(cmdName, "DCE", "DCE", sec.dce_admin_group.data());
        return false;
    }
    case -3:
        // Someone who is no administrator may still use start, and "start drained" too, as keyword
        // holds just the first word.
        if (!std::strcmp(keyword.data(), "start")) return true;
        msg_not_administrator(cmdName);
        return false;
    case -2:
        dprintfx(D_MSG, 1, 8,
                 "%1$s: 2512-007 QUEND_ADMIN not specified in configuration file!\nNo "
                 "administrator commands are permitted.\n",
                 cmdName);
        return false;
    case -1:
        msg_no_config(cmdName);
        return false;
    default:
        return false;
    }
}

int qdctl_main(int argc, char** argv) {
    out_printer = make_printer(new PrinterToStdout);
    Printer::setDefPrinter(out_printer);
    err_printer = make_printer(new PrinterToStderr);

    if (arguments_not_ascii(argc, argv, cmdName)) std::exit(1);
    // getopt also returns '?' for an unknown option, which ends with status 1, so a request for
    // help is looked for first and ends with status 0.
    for (int i = 1; i < argc; i++)
        if (!std::strncmp(argv[i], "-?", 2)) {
            qdctl_long_usage();
            std::exit(0);
        }

    int all_hosts = 0;
    char* host_text = nullptr;
    std::string quiet_word, drained_word;
    // Keeps getopt from printing its own messages; the usage text takes their place.
    opterr = 0;
    silent = 0;
    for (int c; (c = getopt(argc, argv, "h:avgqs?H")) != -1;) {
        switch (c) {
        case 'h':
            // Each of -h and -g looks for the other, so the pair is refused in either order.
            if (all_hosts) {
                not_compatible("-h", "-g");
                qdctl_short_usage();
                std::exit(1);
            }
            // With -h given twice the last one counts, and the earlier copy is freed.
            std::free(host_text);
            host_text = strdupx(optarg);
            break;
        case 'g':
            if (host_text) {
                not_compatible("-g", "-h");
                qdctl_short_usage();
                std::exit(1);
            }
            all_hosts = 1;
            break;
        case 'q':
            silent = 1;
            quiet_word = "-q";
            break;
        case 'v':
            print_version_line(cmdName);
            std::exit(0);
        case 'H':
            qdctl_long_usage();
            std::exit(0);
        // Both letters are in the option string, but they get the long usage and status 1 instead
        // of the short one.
        case 'a':
        case 's':
            qdctl_long_usage();
            std::exit(1);
        default:
            qdctl_short_usage();
            std::exit(1);
        }
    }
    // At least one word must follow the options, and none of them may begin with "-": in "qdctl --
    // -g" getopt stops after "--" and "-g" is refused here.
    bool bad = optind >= argc || !std::strcmp(argv[optind], "-");
    for (int i = optind; !bad && i < argc; i++)
        bad = argv[i][0] == '-';
    if (bad) {
        qdctl_long_usage();
        std::exit(1);
    }
    keyword = argv[optind];

    CtlParms* parms = new CtlParms;
    parms->get_ref("qdctl");
    switch (parms->setCtlParms(argc, argv, optind)) {
    case -1:
        dprintfx(D_MSG, 8, 8,
                 "%1$s: 2512-181 No machinelist specified for purge. Command was not sent.\n",
                 cmdName);
        qdctl_long_usage();
        std::exit(1);
    case -2:
        dprintfx(D_MSG, 8, 9, "%1$s: 2512-182 The keyword %2$s is not valid.\n", cmdName,
                 keyword.data());
        qdctl_long_usage();
        std::exit(1);
    case -3:
        dprintfx(D_MSG, 8, 12,
                 "%1$s: 2512-185 No event name specified for capture. Command was not sent.\n",
                 cmdName);
        qdctl_long_usage();
        std::exit(1);
    case -4:
        invalid_input(optind + 1 < argc ? argv[optind + 1] : "", "dumplogs");
        qdctl_long_usage();
        std::exit(1);
    default:
        break;
    }
    const int code = parms->operation;
    if (code == CTL_START || code == CTL_RECYCLE || code == CTL_RECONFIG)
        QdConfig::configurator_force_parse = 1;

    // Removing this host's segments needs no configuration: the
    // configurator decides who may.
    if (code == CTL_RMSHM && !all_hosts && !host_text) {
        qdctl_run({QD_CONF_PATH, "-d"});
        std::exit(0);
    }

    // Messages raised while the process object is being built go to standard error; both ways out
    // of the try block put standard output back.
    Printer::setDefPrinter(err_printer);
    ControlCommand* cmd = nullptr;
    try {
        cmd = new ControlCommand(string(cmdName));
    } catch (QdError* e) {
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        std::exit(1);
    }
    Printer::setDefPrinter(out_printer);
    // execCommand compares host names with this value to choose between a local and a remote run,
    // so it is set before any host is handled.
    OfficialHostname = cmd->process()->hostName();

    QdConfig* config = QdNetProcess::theConfig;
    const QdCluster* cluster = config ? config->cluster() : nullptr;
    QdSecuritySettings sec = QdSecuritySettings::of(cluster);
    // This mechanism needs both group keywords. When both are unset the message names
    // SEC_ADMIN_GROUP, as it is tested first.
    if (!strcasecmp(sec.mechanism.data(), "ZEKAR")) {
        const char* services = cluster ? cluster->value("SEC_SERVICES_GROUP") : nullptr;
        const char* missing = sec.sec_admin_group.empty() ? "SEC_ADMIN_GROUP"
                              : !services || !*services   ? "SEC_SERVICES_GROUP"
                                                          : nullptr;
        if (missing) {
            msg_keyword_must_be_set(cmdName, "ZEKAR", missing);
            std::exit(1);
        }
    }
    if (!config_accepted(cmd->verifyConfig(), *cmd)) std::exit(1);

    QdctlHosts run;
    run.code = code;
    run.parms = parms;
    run.command = cmd;
    run.localHost = cmd->process()->hostName();
    run.quietWord = quiet_word;
    string target = run.localHost;
    if (host_text) {
        target = string(host_text);
        // The name is completed first, so that the check sees the very text that later goes to the
        // remote shell command.
        formFullHostname(target);
        if (!qdctl_host_name_ok(target.data())) {
            bad_host_name(target.data());
            std::exit(1);
        }
        int one = 1;
        set_ptp_hostlist(&ptp_hostlist, const_cast<char*>(target.data()), &one);
    }
    // The message does not end the command: ckconfig goes on for this host alone, since -g rules
    // out -h and target is still the local name.
    if (all_hosts && code == CTL_CKCONFIG) {
        invalid_input("ckconfig", "-g");
        all_hosts = 0;
    }

    // Three cases: -g asks only that the cluster knows the classes, resume with -h asks that the
    // named host offers them as well, and the rest passes flag 0, with which the host array is not
    // looked at. The word allclasses skips the check.
    if ((code == CTL_DRAIN_CLASS || code == CTL_RESUME_CLASS) &&
        strcasecmp(parms->args[0].data(), "allclasses") != 0) {
        char** one = new char*[2];
        one[0] = strdupx(target.data());
        one[1] = nullptr;
        int rc;
        if (all_hosts)
            rc = cmd->verifyClasses(parms, 0, nullptr);
        else if (code == CTL_RESUME_CLASS && host_text) {
            rc = cmd->verifyClasses(parms, 1, ptp_hostlist);
            free_hostlist(ptp_hostlist);
        } else
            rc = cmd->verifyClasses(parms, 0, one);
        free_hostlist(one);
        // Everything but 1 ends the command with status 22, before any daemon has been asked.
        if (rc == -2 || rc == -1 || rc == 0) std::exit(22);
    }

    rsh_cmd = "/usr/bin/rsh";
    const char* rsh = cluster ? cluster->value("QD_RSH_COMMAND") : nullptr;
    if (rsh && *rsh && std::strcmp(rsh, "default") != 0) {
        struct stat st;
        // The whole value is taken as one path: "/usr/bin/ssh -q" would be looked up as a file of
        // that name, blank included, and refused. An unset or empty value, or "default", keeps
        // /usr/bin/rsh.
        if (stat(rsh, &st) != 0) {
            dprintfx(D_MSG, 26, 181,
                     "%1$s: 2512-629 The configuration keyword %2$s is set to \"%3$s\".  However, "
                     "\"%4$s\" is not found on the system.  Please verify that the full path "
                     "name of the executable is specified.\n",
                     cmdName, "QD_RSH_COMMAND", rsh, rsh);
            std::exit(1);
        }
        rsh_cmd = rsh;
    }

    if (code == CTL_STOP || code == CTL_RECYCLE || code == CTL_RECONFIG || code == CTL_RMSHM) {
        const QdMasterConfig* mf = config ? config->master() : nullptr;
        int source = mf ? mf->record().source_flags : 0;
        // When the configuration comes from a database or from configuration hosts, these four
        // operations are carried out by the configurator on the hosts, and the loop over hosts at
        // the end is not reached.
        if (source & (QdMasterConfigRecord::SOURCE_DB | QdMasterConfigRecord::SOURCE_HOSTS)) {
            reconfigureRegisteredHosts(code, all_hosts, target);
            return 0;
        }
    }

    Vector<string> hosts(0, 5), unused1(0, 5), unused2(0, 5);
    if (!all_hosts) {
        hosts.insert(target);
    } else if (code == CTL_START || code == CTL_START_DRAINED) {
        getClusterMachineNames(hosts, unused1, unused2, 0);
    } else if (getClusterMachineNames(hosts, unused1, unused2, 1) == 0) {
        getClusterMachineNames(hosts, unused1, unused2, 0);
    }

    if (code == CTL_START_DRAINED) {
        drained_word = "-d";
    } else if (code != CTL_VERSION && code != CTL_PURGE) {
        // With no flags set, system calls that a signal interrupts are not restarted. Start
        // drained, version and purge do not come here and keep the signal action they had.
        struct sigaction sa {};
        sa.sa_handler = sigint_handler;
        sigfillset(&sa.sa_mask);
        sa.sa_flags = 0;
        sigaction(SIGINT, &sa, nullptr);
    }
    run.drainedWord = drained_word;

    if (code == CTL_DRAIN || code == CTL_DRAIN_SCHEDD || code == CTL_RESUME ||
        code == CTL_RESUME_SCHEDD) {
        const char* what = code == CTL_DRAIN || code == CTL_DRAIN_SCHEDD ? "drain" : "resume";
        // qdrctl is run once for the whole command, not once per host. CTL_DRAIN with -h n1 gives
        // the words qdrctl, -h, n1, drain; with neither option qdrctl gets only the verb.
        std::vector<std::string> argv_rm = {QD_RESMGR_QDRCTL};
        if (all_hosts)
            argv_rm.push_back("-g");
        else if (host_text)
            argv_rm.insert(argv_rm.end(), {"-h", host_text});
        argv_rm.push_back(what);
        qdctl_run(argv_rm);
    }

    if (hosts.size() == 0) std::exit(0);

    const char* auth = cluster ? cluster->value("MACHINE_AUTHENTICATE") : nullptr;
    run.machineAuthenticate = auth && qd_keyword_true(auth);
    const char* bin = cluster ? cluster->value("BIN") : nullptr;
    run.bin = bin ? bin : "";
    const char* cdir = cluster ? cluster->value("MASTER_COREDUMP_DIR") : nullptr;
    run.cDirectory = cdir ? cdir : "";
    run.remoteWords = qdctl_remote_words(argc, argv);

    for (int i = 0; i < hosts.size(); i++) {
        // Names from the configuration have not been checked yet, unlike the one from -h. A bad
        // one counts as a failure and the remaining hosts are still handled.
        if (!qdctl_host_name_ok(hosts[i].data())) {
            bad_host_name(hosts[i].data());
            run.failures++;
            continue;
        }
        qdctl_handle_host(run, hosts[i]);
    }
    // A refused name, a failed purge or a failed control request adds to failures; one is enough
    // for status 1.
    std::exit(run.failures ? 1 : 0);
}
