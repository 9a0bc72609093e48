// qdhold: puts job steps into user or system hold, or releases them.
#include "CmdUtil.h"
#include "HelpOptions.h"
#include "JobCommand.h"
#include "Lists.h"
#include "Selection.h"
#include "api/CommandObjects.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdGetOpt.h"

// Sends one hold or release request for jobs chosen by id, by user, by machine or by a mix of
// these. main first passes the startup, security and configuration checks, then gathers the
// options into a hold type and lists of users, hosts and job ids. After the loop it settles what
// depends on several options at once: the rules for a remote cluster and the defaults for a run
// without job ids. The finished lists go into one parameter record, which run.send takes with the
// result messages.
string MyName = "qdhold";

static const HelpPiece USAGE[] = {
    {12, 1,
     "%1$s: Usage: qdhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] "
     "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"},
};

static void usage(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {12, 2,
     "%1$s: Usage: qdhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] "
     "[-u <userlist>] [-h <hostlist>] [<joblist>] }\n"
     "\n"
     "Options:\n"
     "    -?               Prints the short usage of the command.\n"
     "    -H               Prints this extended help.\n"
     "    -v               Prints the name of the command, its release, build level,\n"
     "                     build date and the system it was built on.\n"
     "    -q               Quiet mode: no messages other than error messages.\n"
     "    -s               Puts the jobs in system hold. Only an administrator can use\n"
     "                     this option.\n"
     "    -r               Releases the jobs from hold. A job in both system and user\n"
     "                     hold needs two runs, one for each hold. Only an\n"
     "                     administrator can release a job from system hold.\n"
     "    -X cluster_name  Names the remote cluster that performs the request.\n"
     "    -u userlist      A blank-delimited list of users. With -h, only the jobs of\n"
     "                     these users monitored on the machines of hostlist are held\n"
     "                     or released; alone, only the jobs of these users monitored\n"
     "                     by the machine the command is issued on.\n"
     "    -h hostlist      A blank-delimited list of machine names. All jobs monitored\n"
     "                     on these machines are held or released, only those of the\n"
     "                     users of userlist when -u is also given.\n"
     "    joblist          A blank-delimited list of jobs of the form host.jobid.stepid.\n"
     "                     host defaults to the local machine; jobid, the number that\n"
     "                     qdsubmit gave the job, is required; stepid defaults to all\n"
     "                     steps of the job.\n"},
};

static void help(const char* name) {
    print_help(name, HELP);
}

static void sent(const char* name) {
    dprintfx(0x83, 12, 3, "%1$s: Hold command has been sent to the central manager.\n", name);
}

static void not_sent(const char* name) {
    dprintfx(0x83, 12, 6, "%1$s: 2512-231 Hold command has not been sent to the central manager.\n",
             name);
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    run.start(argc, argv);

    QdHoldCommand* cmd = run.makeCommand<QdHoldCommand>();
    // A failed startup or security check ends the run with status 1 before any option is looked
    // at.
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) run.finish(1);
    QdConfig* config = QdNetProcess::theConfig;
    // The configuration may be absent here, so the cluster is passed on as null instead of being
    // read through a null pointer.
    QdSecuritySettings sec = QdSecuritySettings::of(config ? config->cluster() : nullptr);
    if (security_admin_group(run.name(), sec, true, security_group()) < 0) run.finish(1);
    cmd->verifyConfig();
    run.ready();

    // selection records that -u or -h was given, apart from what their lists hold.
    bool quiet = false, selection = false;
    // A run with neither -s nor -r asks for a user hold.
    QdHoldType type = QD_USER_HOLD;
    WordList users, hosts, typed_hosts;
    JobIds ids;

    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qsrh^u^o:X:", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    char c;
    // Options act in the order typed, so the last of -s and -r decides the type: -s -r releases,
    // while -r -s asks for a system hold.
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 's':
            type = QD_SYSTEM_HOLD;
            // The administrator check is made as soon as -s is met, so a later -r does not avoid
            // it.
            if (!user_is_qd_administrator(cmd->process())) {
                dprintfx(0x83, 12, 4,
                         "%1$s: 2512-229 Only a Quendar administrator is permitted to use the -s "
                         "option of this command.\n",
                         run.name());
                run.finish(1);
            }
            break;
        case 'r':
            type = QD_RELEASE_HOLD;
            break;
        case 'u':
            selection = true;
            users.takeStrings(opt);
            break;
        case 'h':
            selection = true;
            // Two lists are filled from the same words: hosts for a local request and typed_hosts
            // for a remote one.
            hosts.takeHosts(opt, 1, &typed_hosts);
            break;
        case 'X':
            run.takeCluster(opt.value());
            break;
        case '@':
            // selection is passed as it stands at this point, so it reflects a -u or -h met before
            // the job ids, not one that follows them.
            run.takeIds(ids, opt, selection);
            break;
        default:
            run.usage(1); // -o, -f and every letter outside the table
        }
    }

    if (run.remote()) {
        hosts.replaceBy(typed_hosts);
        // Users without hosts are refused for another cluster, because the default further down
        // would fill in the name of this machine. Naming the local cluster with -X passes.
        if (users.present() && !hosts.present() && !isThisMyLocalCluster(run.cluster())) {
            dprintfx(1,
                     "%1$s: The hostlist is not specified when the cluster name and the "
                     "userlist are specified.\n",
                     run.name());
            run.usage(1);
        }
    }

    // Without job ids, -u or -h must make the choice. With -u u1 alone, the hosts become this
    // machine; with -h n1 alone, the hosts stay n1 and check_password_entry has to succeed. When
    // job ids are given, no host is filled in.
    if (!ids.present()) {
        if (!selection) {
            msg_no_selection(run.name(), 0x83);
            run.usage(1);
        }
        if (!users.present() && !check_password_entry(run.name())) run.finish(1);
        if (!hosts.present()) hosts.setTo(OfficialHostname.data());
    }

    StepJobLists lists(ids);
    QdHoldParms* parms = run.newParms<QdHoldParms>();
    // A nonzero result means the record was not accepted, so the usage is shown and nothing is
    // sent.
    if (parms->setQdHoldParms(type, users.words(), hosts.words(), lists.steps, lists.jobs))
        run.usage(1);
    run.send(cmd, parms, quiet, sent, not_sent, msg_group_refusal, nullptr);
}
