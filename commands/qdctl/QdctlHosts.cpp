// What qdctl does on each host of its list.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "ControlCommand.h"
#include "JobCommand.h"
#include "Qdctl.h"
#include "QdctlRun.h"
#include "api/CtlParms.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Dprintf.h"

// Carries out one operation on one host. qdctl_handle_host picks a helper by the operation code:
// start, version, ckconfig and rmshm run a program, directly when the host is this one and through
// the remote shell otherwise, while purge and the remaining requests go to a daemon by
// ControlCommand::sendTransaction. The run record carries the settings shared by all hosts and
// gathers the failure count. The daemon helpers set the command's error field back to 0 after a
// failure, so that one host's result does not stay for the next.
std::vector<std::string> qdctl_master_argv(const std::string& master, const std::string& quiet,
                                           const std::string& drained,
                                           const std::string& c_directory) {
    std::vector<std::string> argv = {master};
    if (!quiet.empty()) argv.push_back(quiet);
    if (!drained.empty()) argv.push_back(drained);
    // The master's own default; no -C for it.
    if (!c_directory.empty() && c_directory != "/tmp") argv.insert(argv.end(), {"-C", c_directory});
    return argv;
}

static void not_starting(const string& host) {
    dprintfx(D_MSG, 8, 6, "%s: Not starting Quendar on %s.\n", cmdName, host.data());
}

// The host must be known as a machine and also match the name of a machine stanza; nameCompare
// gives 0 for a match. Without a configuration the answer is false.
static bool in_machine_list(const string& host) {
    QdMachine* m = Machine::find_machine(host.data());
    QdConfig* c = QdNetProcess::theConfig;
    if (!m || !c) return false;
    for (const Stanza& s : c->cluster()->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine") &&
            m->nameCompare(string(s.name().c_str())) == 0)
            return true;
    return false;
}

static void start_host(QdctlHosts& run, const string& host) {
    // The machine list matters only when MACHINE_AUTHENTICATE is true; otherwise a host outside it
    // is started as well.
    if (run.machineAuthenticate && !in_machine_list(host)) {
        dprintfx(D_MSG, 8, 5, "%s: Host name %s not in machine list.\n", cmdName, host.data());
        not_starting(host);
        return;
    }
    if (Machine::nameCompare(host.data(), run.localHost.data()) == 0) {
        if (!silent)
            dprintfx(D_MSG, 8, 2, "%1$s: Attempting to start Quendar on host %2$s\n", cmdName,
                     host.data());
        // With -q and a core directory of /var/core the words are the master path, -q, -C,
        // /var/core.
        std::vector<std::string> argv = qdctl_master_argv(
            run.command->masterPath().data(), run.quietWord, run.drainedWord, run.cDirectory);
        if (qdctl_run_master(argv) == -1) not_starting(host);
        return;
    }
    // The other host runs qdrctl from the BIN directory with the words that qdctl_main prepared
    // from this command line.
    std::vector<std::string> words = {run.bin + "/qdrctl"};
    words.insert(words.end(), run.remoteWords.begin(), run.remoteWords.end());
    if (qdctl_run(qdctl_remote_argv(rsh_cmd.data(), host.data(), words)) == -1) not_starting(host);
    qdctl_pause();
}

// The master's version listing or configuration check, here or there.
static void master_option(QdctlHosts& run, const string& host, const char* option) {
    std::string master = run.command->masterPath().data();
    if (!std::strcmp(host.data(), run.localHost.data())) {
        qdctl_run({master, option});
        return;
    }
    // The setting has to come before the program so that the remote shell applies it to that
    // command: LANG=en_US, then the master path, then -V.
    std::vector<std::string> words;
    const char* lang = std::getenv("LANG");
    // Only a plain locale name reaches the other side's shell.
    if (qdctl_plain_locale(lang)) words.push_back(std::string("LANG=") + lang);
    words.insert(words.end(), {master, option});
    qdctl_run(qdctl_remote_argv(rsh_cmd.data(), host.data(), words));
}

static void remove_segments(QdctlHosts& run, const string& host) {
    if (!std::strcmp(host.data(), run.localHost.data())) {
        // The same call that qdctl_main makes for rmshm without -g or -h; this one is reached
        // after the configuration check.
        qdctl_run({QD_CONF_PATH, "-d"});
        return;
    }
    qdctl_run(qdctl_remote_argv(rsh_cmd.data(), host.data(), {QD_CONF_PATH, "-d"}, true));
}

static void not_sent(const string& host) {
    dprintfx(D_MSG, 8, 10, "%1$s: 2512-183 Error occurred sending %2$s command to %3$s\n", cmdName,
             keyword.data(), host.data());
}

static void sent(const string& host) {
    // Under -q only this success line is dropped; not_sent still prints.
    if (silent) return;
    Printer::setDefPrinter(out_printer);
    dprintfx(D_MSG, 8, 3, "%1$s: Sent %2$s command to host %3$s\n", cmdName, keyword.data(),
             host.data());
}

static void purge(QdctlHosts& run, const string& host) {
    ControlCommand* cmd = run.command;
    int rc = cmd->sendTransaction(run.parms, QD_DAEMON_SCHEDD, const_cast<char*>(host.data()));
    // Both values are needed: a refused sender gives a non-zero rc with error -3, and an unknown
    // host gives rc 0 with error 0.
    if (!rc || cmd->error) {
        not_sent(host);
        run.failures++;
        cmd->error = 0;
        return;
    }
    sent(host);
}

static void to_master(QdctlHosts& run, const string& host) {
    ControlCommand* cmd = run.command;
    int rc = cmd->sendTransaction(run.parms, QD_DAEMON_MASTER, const_cast<char*>(host.data()));
    // Tested before rc, because a refusal also returns 1 and would otherwise miss the message that
    // names the required group or administrator.
    if (cmd->error == -3) {
        QdConfig* c = QdNetProcess::theConfig;
        QdSecuritySettings sec = QdSecuritySettings::of(c ? c->cluster() : nullptr);
        if (!strcasecmp(sec.mechanism.data(), "ZEKAR"))
            msg_group_only(cmdName, "ZEKAR", "UNIX", sec.sec_admin_group.data());
        else
            msg_not_administrator(cmdName);
        run.failures++;
        cmd->error = 0;
    } else if (!rc || cmd->error) {
        not_sent(host);
        run.failures++;
        cmd->error = 0;
    } else {
        sent(host);
    }
    // The pause follows a failed request as well as a successful one.
    if (run.code == CTL_RECYCLE || run.code == CTL_RECONFIG) qdctl_pause();
}

void qdctl_handle_host(QdctlHosts& run, const string& host) {
    switch (run.code) {
    case CTL_START:
    case CTL_START_DRAINED:
        start_host(run, host);
        return;
    case CTL_VERSION:
        master_option(run, host, "-V");
        return;
    case CTL_CKCONFIG:
        master_option(run, host, "-c");
        return;
    case CTL_RMSHM:
        remove_segments(run, host);
        return;
    case CTL_PURGE:
        purge(run, host);
        return;
    case CTL_DRAIN_SCHEDD:
    case CTL_RESUME_SCHEDD:
        return; // qdrctl did it
    // CTL_DRAIN and CTL_RESUME come here too, so the master gets its request after qdctl_main has
    // already run qdrctl.
    default:
        to_master(run, host);
    }
}
