// qdfavoruser: gives the jobs of users the highest priority, or takes it
// back (-u).
#include "CmdUtil.h"
#include "HelpOptions.h"
#include "JobCommand.h"
#include "Selection.h"
#include "api/CommandObjects.h"
#include "core/Admin.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdGetOpt.h"

// Turns a list of user names into one favor or unfavor request and sends it to the central
// manager. main takes a JobCommandRun through start, making the command object, readyToFavor and
// the options, whose callback gathers the names in users. The names go into the parameter record
// as plain words, without the split into steps and jobs that job ids need. report receives the
// result of the transaction together with both possible messages.
string MyName = "qdfavoruser";

static const HelpPiece USAGE[] = {
    {11, 1, "%1$s: Usage: qdfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n"},
};

static void usage(const char* name) {
    print_help(name, USAGE);
}

static const HelpPiece HELP[] = {
    {11, 2,
     "%1$s: Usage: qdfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n"
     "\n"
     "Options:\n"
     "    -?               Prints the short usage of the command.\n"
     "    -H               Prints this extended help.\n"
     "    -v               Prints the name of the command, its release, build level,\n"
     "                     build date and the system it was built on.\n"
     "    -q               Quiet mode: no messages other than error messages.\n"
     "    -u               Unfavors previously favored users: their jobs are ordered\n"
     "                     again by the priority levels they had before. Without -u\n"
     "                     the jobs of the users are favored.\n"
     "    userlist         A blank-delimited list of users whose jobs are given the\n"
     "                     highest priority, or unfavored with -u.\n"},
};

static void help(const char* name) {
    print_help(name, HELP);
}

static void sent(const char* name) {
    dprintfx(0x83, 11, 3, "%1$s: Favoruser command has been sent to the central manager.\n", name);
}

static void not_sent(const char* name) {
    dprintfx(0x83, 11, 4,
             "%1$s: 2512-225 Favoruser command has not been sent to the central manager.\n", name);
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    run.start(argc, argv);

    QdFavoruserCommand* cmd = run.makeCommand<QdFavoruserCommand>();
    run.readyToFavor();

    // Both flags start false, so a run without -u sends QD_FAVOR_USER and one with -u sends
    // QD_UNFAVOR_USER.
    bool quiet = false, unfavor = false;
    WordList users;
    run.favorOptions(argc, argv, quiet, unfavor, [&](QdGetOpt& opt) { users.takeStrings(opt); });

    run.useStdout();
    QdFavoruserParms* parms = run.newParms<QdFavoruserParms>();
    // The words are read here, after the callback has filled users. A nonzero result means the
    // record was not accepted, and the run ends in the usage with status 1 before anything is
    // sent.
    if (parms->setQdFavoruserParms(unfavor ? QD_UNFAVOR_USER : QD_FAVOR_USER, users.words()))
        run.usage(1);
    run.report(cmd->sendTransaction(parms, QD_CENTRAL_MANAGER), quiet, sent, not_sent,
               msg_group_refusal);
}
