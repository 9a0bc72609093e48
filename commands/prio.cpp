// qdprio: sets the user priority of job steps, or moves it up or down.
#include <cstring>

#include "CmdUtil.h"
#include "HelpOptions.h"
#include "JobCommand.h"
#include "Lists.h"
#include "Selection.h"
#include "api/CommandObjects.h"
#include "core/Admin.h"
#include "core/Process.h"
#include "support/Atoi.h"
#include "support/Dprintf.h"

// Parses the words of the command line by hand, because an adjustment such as +5 or -5 is a word
// of its own and not an option letter with a value. Information options in the first word are
// dealt with before the configuration is read; then the command object is made and checked, the
// words are read, and the job list is split into steps and whole jobs. These go with the priority
// into one parameter object, which run.send passes on together with the messages for each outcome.
string MyName = "qdprio";

static const HelpPiece USAGE[] = {
    {13, 1,
     "%1$s: Usage: qdprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | "
     "-<integer> | -p <priority>] <joblist> }\n"},
};

static void usage(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {13, 2,
     "%1$s: Usage: qdprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | "
     "-<integer> | -p <priority>] <joblist> }\n"
     "\n"
     "Options:\n"
     "    -?               Prints the short usage of the command.\n"
     "    -H               Prints this extended help.\n"
     "    -v               Prints the name of the command, its release, build level,\n"
     "                     build date and the system it was built on.\n"
     "    -q               Quiet mode: no messages other than error messages.\n"
     "    -X cluster_name  Changes the user priority of the job steps in the remote\n"
     "                     cluster cluster_name.\n"
     "    +integer         Raises the current priority of the job steps by integer,\n"
     "                     bringing them closer to execution.\n"
     "    -integer         Lowers the current priority of the job steps by integer,\n"
     "                     taking them further from execution.\n"
     "    -p priority      Sets the priority to the absolute value priority, from 0\n"
     "                     (the lowest) to 100 (the highest) inclusive.\n"
     "    joblist          A blank-delimited list of jobs of the form host.jobid.stepid.\n"
     "                     host defaults to the local machine; jobid, the number that\n"
     "                     qdsubmit gave the job, is required; stepid defaults to all\n"
     "                     steps of the job.\n"},
};

static void help(const char* name) {
    print_help(name, HELP);
}

static void sent(const char* name) {
    dprintfx(0x83, 13, 3, "%1$s: Priority command has been sent to the central manager.\n", name);
}

static void not_sent(const char* name) {
    dprintfx(0x83, 13, 4,
             "%1$s: 2512-243 Priority command has not been sent to the central manager.\n", name);
}

// Accepts nothing but digits: an empty text, a sign or a blank fails. Callers skip the leading
// sign themselves, so "+-5" is refused because "-5" is what gets tested.
static bool digits_only(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    // Only the first word is looked at before the configuration is read.
    run.startOnFirstWord(argc, argv);

    QdPrioCommand* cmd = run.makeCommand<QdPrioCommand>();
    if (!cmd) InternalErrors();
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) run.finish(1);
    cmd->verifyConfig();
    // Looked at only after verifyConfig has run, and before any priority word is read.
    if (!QdNetProcess::theConfig) {
        msg_no_config(run.name());
        run.finish(1);
    }
    run.ready();

    // At most one of relative and absolute may become true; a second priority of either kind, even
    // a repeated one, ends in usage.
    bool quiet = false, relative = false, absolute = false;
    QdPrioType type = QD_PRIO_ABSOLUTE;
    int value = 0, err = 0;
    JobIds ids;

    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        // Caught first so that "+ 5" gets a message about the blank; further down a lone sign
        // would end in the bare usage text.
        if ((w[0] == '+' || w[0] == '-') && w[1] == '\0') {
            dprintfx(0x83, 13, 5,
                     "%1$s: 2512-244 Blank space is not allowed between + or - sign and priority "
                     "adjustment specification.\n",
                     run.name());
            run.usage(1);
        }
        // A minus counts as an adjustment only with a digit behind it, which keeps -p, -q and the
        // other letters for the switch below.
        if (w[0] == '+' || (w[0] == '-' && w[1] >= '0' && w[1] <= '9')) {
            if (relative || absolute || !digits_only(w + 1)) run.usage(1);
            // The whole word is converted, sign included, so the direction of the change is
            // carried in value. digits_only sets no limit on the length, hence the separate test
            // of err.
            value = atoi32x(w, &err);
            if (err) run.usage(1);
            relative = true;
            type = QD_PRIO_RELATIVE;
            continue;
        }
        if (w[0] != '-') { // the job list: this word and every word after it
            // Options must therefore come before the jobs: in "qdprio +5 12.0 -q" the -q is handed
            // to the job list and quiet stays false.
            char** cursor = argv + i;
            if (!ids.take(&cursor)) run.finish(1);
            break;
        }
        switch (w[1]) {
        case '?':
        case 'H':
        case 'v':
            run.answerInfoOption(w);
            break;
        case 'q':
            quiet = true;
            break;
        case 'p': {
            if (relative || absolute) run.usage(1);
            // The following word is consumed as the value whatever it looks like, so "-p -5" fails
            // the digit test instead of being read as an adjustment. With -p as the last word, v
            // is null and usage follows.
            const char* v = i + 1 < argc ? argv[++i] : nullptr;
            if (!v || !digits_only(v)) run.usage(1);
            value = atoi32x(v, &err);
            if (err) run.usage(1);
            absolute = true;
            type = QD_PRIO_ABSOLUTE;
            break;
        }
        case 'X':
            // takeCluster receives null when -X is the last word.
            run.takeCluster(i + 1 < argc ? argv[++i] : nullptr);
            break;
        case 'o':
            if (i + 1 < argc) i++;
            run.usage(1);
        default:
            run.usage(1);
        }
    }
    // Both halves are required: a job list and one priority, relative or absolute.
    if (!ids.present() || !(relative || absolute)) run.usage(1);

    StepJobLists lists(ids);
    QdPrioParms* parms = run.newParms<QdPrioParms>();
    // No range is tested in this function; a nonzero result from the setter is treated as a usage
    // error.
    if (parms->setQdPrioParms(type, value, lists.steps, lists.jobs)) run.usage(1);
    run.send(cmd, parms, quiet, sent, not_sent, msg_not_authorized);
}
