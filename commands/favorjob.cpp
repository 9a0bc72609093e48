// qdfavorjob: gives job steps the highest priority, or takes it back (-u).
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

// Turns a list of job words into one favor or unfavor request and sends it to the central manager.
// main takes a JobCommandRun through a fixed order: start, making the command object,
// readyToFavor, reading the options, filling in the parameter record, and report with the result
// of the transaction. The job words are gathered in ids by a callback while the options are read,
// then split into steps and jobs for the record. The usage, help and result messages are handed
// over as functions.
string MyName = "qdfavorjob";

static const HelpPiece USAGE[] = {
    {10, 1, "%1$s: Usage: qdfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n"},
};

static void usage(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {10, 2,
     "%1$s: Usage: qdfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n"
     "\n"
     "Options:\n"
     "    -?               Prints the short usage of the command.\n"
     "    -H               Prints this extended help.\n"
     "    -v               Prints the name of the command, its release, build level,\n"
     "                     build date and the system it was built on.\n"
     "    -q               Quiet mode: no messages other than error messages.\n"
     "    -u               Unfavors previously favored jobs: they are queued again by\n"
     "                     the priority levels they had before.\n"
     "    joblist          A blank-delimited list of jobs of the form host.jobid.stepid.\n"
     "                     host defaults to the local machine; jobid, the number that\n"
     "                     qdsubmit gave the job, is required; stepid defaults to all\n"
     "                     steps of the job.\n"},
};

static void help(const char* name) {
    print_help(name, HELP);
}

static void sent(const char* name) {
    dprintfx(0x83, 10, 3, "%1$s: Favorjob command has been sent to the central manager.\n", name);
}

static void not_sent(const char* name) {
    dprintfx(0x83, 10, 4,
             "%1$s: 2512-220 Favorjob command has not been sent to the central manager.\n", name);
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    run.start(argc, argv);

    QdFavorjobCommand* cmd = run.makeCommand<QdFavorjobCommand>();
    run.readyToFavor();

    // Without -u the flag stays false and the request below is QD_FAVOR_JOB; with -u it is
    // QD_UNFAVOR_JOB.
    bool quiet = false, unfavor = false;
    JobIds ids;
    run.favorOptions(argc, argv, quiet, unfavor,
                     [&](QdGetOpt& opt) { run.takeIds(ids, opt, false); });

    // This has to come after favorOptions, since ids stays empty until the callback has run.
    StepJobLists lists(ids);
    QdFavorjobParms* parms = run.newParms<QdFavorjobParms>();
    if (parms->setQdFavorjobParms(unfavor ? QD_UNFAVOR_JOB : QD_FAVOR_JOB, lists.steps, lists.jobs))
        run.usage(1);
    run.report(cmd->sendTransaction(parms, QD_CENTRAL_MANAGER), quiet, sent, not_sent,
               msg_group_refusal);
}
