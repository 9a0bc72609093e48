// qdcancel: cancels job steps, chosen by identifier or by owner and
// monitoring machine, or forces machines down (-f).
#include <unistd.h>

#include <cstdlib>

#include "CmdUtil.h"
#include "HelpOptions.h"
#include "JobCommand.h"
#include "Lists.h"
#include "Selection.h"
#include "api/CommandObjects.h"
#include "core/Admin.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdGetOpt.h"

// Turns the command line into one cancel request and sends it through a JobCommandRun. The command
// object is built and the startup status checked first; then users, hosts and job identifiers are
// gathered, and defaults are filled in only once the whole line is read, because -X, -u and -h
// affect each other. With -f, a separate transaction carrying the host names goes out ahead of the
// cancel request. The callbacks sent and not_sent supply the wording for both.
string MyName = "qdcancel";

static const HelpPiece USAGE[] = {
    {5, 1,
     "%1$s: Usage: qdcancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] "
     "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"},
};

static void usage(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {5, 2,
     "%1$s: Usage: qdcancel { -? | -H | -v | -f <hostlist> | [-q] [-X <cluster_name>] "
     "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"
     "\n"
     "Options:\n"
     "    -?               Prints the short usage of the command.\n"
     "    -H               Prints this extended help.\n"
     "    -v               Prints the name of the command, its release, build level,\n"
     "                     build date and the system it was built on.\n"
     "    -f hostlist      Vacates every job running on the machines of hostlist and\n"
     "                     marks those machines \"Down\" in the cluster. Meant for\n"
     "                     administrators cleaning up after a machine crashed for good\n"
     "                     or was taken away before its work had quiesced. Before such\n"
     "                     a machine returns, clear its spool and execute directories.\n"
     "    -q               Quiet mode: no messages other than error messages.\n"
     "    -X cluster_name  Cancels the jobs in the remote cluster cluster_name.\n"
     "    -u userlist      A blank-delimited list of users. With -h, only the jobs of\n"
     "                     these users monitored on the machines of hostlist are\n"
     "                     canceled; alone, only the jobs of these users monitored by\n"
     "                     the machine the command is issued on.\n"
     "    -h hostlist      A blank-delimited list of machine names. All jobs monitored\n"
     "                     on these machines are canceled, only those of the users of\n"
     "                     userlist when -u is also given.\n"
     "    joblist          A blank-delimited list of jobs of the form host.jobid.stepid.\n"
     "                     host defaults to the local machine; jobid, the number that\n"
     "                     qdsubmit gave the job, is required; stepid defaults to all\n"
     "                     steps of the job.\n"
     "\n"
     "    NOTE: when an administrator gives -h, all jobs submitted by that administrator\n"
     "    on the machines of hostlist are canceled, unless -u is also given: then the\n"
     "    jobs of the users of userlist monitored on those machines are canceled.\n"},
};

static void help(const char* name) {
    print_help(name, HELP);
}

// Handed with not_sent as a callback to both run.report and run.send, so its signature must keep
// fitting the two of them.
static void sent(const char* name) {
    dprintfx(0x83, 5, 3, "%1$s: Cancel command has been sent to the central manager.\n", name);
}

static void not_sent(const char* name) {
    dprintfx(0x83, 5, 5,
             "%1$s: 2512-283 Cancel command has not been sent to the central manager.\n", name);
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    run.start(argc, argv);

    QdCancelCommand* cmd = run.makeCommand<QdCancelCommand>();
    if (!QdNetProcess::theConfig) msg_no_config(run.name());
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) run.finish(1);
    run.ready();

    // selection records that -u, -h or -f was seen, even if its list came out empty. That
    // separates a bare command, which gets its own message below, from an option without usable
    // words, which gets just the usage text.
    bool quiet = false, force = false, selection = false;
    WordList users, hosts, typed_hosts;
    JobIds ids;

    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qf^h^u^o:X:", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'u':
            selection = true;
            users.takeStrings(opt);
            break;
        case 'h':
            selection = true;
            hosts.takeHosts(opt, 1, &typed_hosts);
            break;
        case 'f':
            selection = force = true;
            // The null third argument means that names given with -f are not collected in
            // typed_hosts, unlike those of -h.
            hosts.takeHosts(opt, 1, nullptr);
            break;
        case 'X':
            run.takeCluster(opt.value());
            break;
        case '@':
            run.takeIds(ids, opt, selection);
            break;
        default:
            run.usage(1); // -o and every letter outside the table
        }
    }

    // Has to wait until the options are read, since -X may come after -h on the command line.
    if (run.remote()) hosts.replaceBy(typed_hosts);
    // Both lists are settled here, before the present() tests below choose between usage, defaults
    // and the lists as given.
    users.dropIfEmpty();
    hosts.dropIfEmpty();
    // Without this check the default further down would pair the users with the local machine's
    // name, although the request goes to another cluster. Naming the local cluster with -X is
    // exempt.
    if (run.remote() && users.present() && !hosts.present() &&
        !isThisMyLocalCluster(run.cluster())) {
        dprintfx(1,
                 "%1$s: The hostlist must be specified when the cluster name and the userlist "
                 "are specified.\n",
                 run.name());
        run.usage(1);
    }

    // Defaults apply only when no job identifiers were given. For example, "-u amy" becomes user
    // amy on the local machine, and "-h m1" becomes the login user's jobs on m1. A selection that
    // leaves both lists empty ends in usage.
    if (!ids.present()) {
        if (!selection) {
            msg_no_selection(run.name(), 0x81);
            run.usage(1);
        }
        if (!users.present()) {
            if (!hosts.present()) run.usage(1);
            if (!users.setToLoginName(run.name())) run.finish(1);
        }
        if (!hosts.present()) hosts.setTo(OfficialHostname.data());
    }

    // The administrator check comes before the transaction, so other users exit with 1 and nothing
    // is sent. After the report, control goes on to the ordinary cancel request below with the
    // same hosts.
    if (force) {
        MyName = "qdcancel -f";
        if (!user_is_qd_administrator(cmd->process())) {
            msg_not_administrator(run.name());
            run.finish(1);
        }
        Vector<string> down;
        // The word array ends with a null pointer and may itself be null, hence both tests.
        for (char** h = hosts.words(); h && *h; h++)
            down.insert(string(*h));
        if (down.size() > 0)
            run.report(cmd->sendTransaction(&down), quiet, sent, not_sent, msg_not_administrator);
    }

    // Splits the identifiers into whole steps and whole jobs. The object has to stay in scope
    // while setQdCancelParms reads its two arrays; a nonzero result from that call is treated as a
    // usage error.
    StepJobLists lists(ids);
    QdCancelParms* parms = run.newParms<QdCancelParms>();
    if (parms->setQdCancelParms(users.words(), hosts.words(), lists.steps, lists.jobs))
        run.usage(1);
    run.send(cmd, parms, quiet, sent, not_sent, msg_not_authorized);
}
