// qdpreempt: preempts job steps, or resumes the ones it suspended.
#include "CmdUtil.h"
#include "HelpOptions.h"
#include "JobCommand.h"
#include "Selection.h"
#include "api/JobApi.h"
#include "api/QdApi.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

// Turns the command line into one request record and hands it to the job interface in a single
// call. The arguments are read twice: a first pass answers -?, -H and -v before the API process is
// created, and a second pass, run once the configuration is there and the cluster is accepted,
// fills the record and three word lists. The return code of the call becomes the exit status, and
// -q silences just the closing message.
static char cmdName[] = "qdpreempt";
string MyName = cmdName;

static const HelpPiece USAGE[] = {
    {39, 2,
     "Usage: qdpreempt -? | -H | -v | [-q] [-r | -m method]\n"
     "        { [-u userlist] [-h hostlist] | [joblist] }\n"},
};

// The text has no placeholder for a command name, so the name handed in is ignored and an empty
// one is printed with.
static void usage(const char*) {
    print_help("", USAGE);
}

static const HelpPiece HELP[] = {
    {39, 3,
     "Usage: qdpreempt -? | -H | -v | [-q] [-r | -m method]\n"
     "        { [-u userlist] [-h hostlist] | [joblist] }\n"
     "\n"
     "Options:\n"
     "\t        -?  Provides a short usage message.\n"
     "\t        -H  Provides extended help information.\n"
     "\t        -v  Outputs the name of the command, release number, service level,\n"
     "\t            service level date, and operating system used to build the\n"
     "\t            command.\n"
     "\t        -q  Specifies quiet mode: print no messages other than error\n"
     "\t            messages.\n"
     "\t        -r  Resumes the specified preempted job steps. It is valid only for\n"
     "\t            job steps preempted with the suspend method.\n"
     "\t        -m method\n"
     "\t            Specifies the preempt method, one of:\n"
     "\t              su - suspend (default)\n"
     "\t              vc - vacate\n"
     "\t              rm - remove\n"
     "\t              sh - system hold\n"
     "\t              uh - user hold\n"
     "\t        -u userlist\n"
     "\t            A blank-delimited list of users. With -h, only the jobs of these\n"
     "\t            users on the machines of hostlist; alone, only the jobs of these\n"
     "\t            users monitored by the machine the command is issued on.\n"
     "\t        -h hostlist\n"
     "\t            A blank-delimited list of machine names. All jobs monitored on\n"
     "\t            these machines are preempted or resumed, only those of the users\n"
     "\t            of userlist when -u is also given.\n"
     "\t        joblist\n"
     "\t            A blank-delimited list of jobs of the form host.jobid.stepid.\n"
     "\t            host defaults to the local machine; jobid is required; stepid\n"
     "\t            defaults to all steps of the job.\n"
     "\n"
     "\tWith -h, all jobs submitted by the issuing user are preempted or resumed\n"
     "\tunless -u is also given.\n"},
};

static void help(const char*) {
    print_help("", HELP);
}

int main(int argc, char** argv) {
    JobCommandRun run(MyName, usage, help);
    run.openPrinters();
    if (arguments_not_ascii(argc, argv, cmdName)) run.finish(-1);

    // -? answers with status 1 here, -H and -v with 0.
    SimpleVector<string> info_words;
    QdGetOpt info(argc, argv, "?Hv", ' ', info_words, 0, 1, 1);
    info.check_valid_optlist();
    for (char c; info.next(&c) != -1;) {
        if (c == '?') run.usage(1);
        if (c == 'H' || c == 'v') {
            // answerInfoOption is given the option as it would be typed, so the letter is rebuilt
            // into a terminated word such as "-H".
            char word[3] = {'-', c, '\0'};
            run.answerInfoOption(word);
        }
    }

    try {
        // Start-up failures arrive as a thrown QdError pointer; it is explained here and the
        // command ends with status 1.
        ApiProcess::create(1);
    } catch (QdError* e) {
        e->explain(1);
        run.finish(1);
    }
    QdConfig* config = QdNetProcess::theConfig;
    // This test has to stay ahead of the scale-across check, which reads the cluster through
    // config.
    if (!config) {
        msg_no_config(cmdName);
        run.finish(-1);
    }
    if (config->cluster()->isScaleAcrossMain()) {
        dprintfx(0x83, 1, 164,
                 "%1$s: 2512-722 The request is ignored. The main scale-across cluster does not "
                 "support this command.\n",
                 cmdName);
        run.finish(-1);
    }

    bool quiet = false;
    // Counts each -r, -m, -u, -h and run of operands, but not -q, so "qdpreempt -q" alone leaves
    // it at 0 and ends in the usage message.
    int selections = 0;
    QdPreemptParam record{0, -1, nullptr, nullptr, nullptr};
    WordList users, hosts, jobs;
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qrm:h^u^", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    for (char c; opt.next(&c) != -1;) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'r':
            record.type = 1;
            selections++;
            break;
        case 'm':
            record.method = preemptMethodEnum(opt.value());
            // A negative method marks a word that names no preempt method.
            if (record.method < 0) run.usage(-1);
            selections++;
            break;
        case 'u':
        case 'h': {
            WordList& list = c == 'u' ? users : hosts;
            list.takeStrings(opt);
            // The order matters: the first word may be looked at only once the list is known to be
            // present. An empty list is refused rather than sent as no restriction.
            if (!list.present() || !list.words()[0]) run.usage(-1);
            selections++;
            break;
        }
        case '@':
            jobs.takeStrings(opt);
            selections++;
            break;
        default:
            run.usage(-1);
        }
    }
    if (!selections) run.usage(-1);

    // The pointers are fetched after the loop, when the lists are complete. The lists are locals
    // of main, so they outlive the call that reads the record.
    record.users = users.words();
    record.hosts = hosts.words();
    record.jobs = jobs.words();
    // The request goes out as an array closed by a null entry, here with a single record in front
    // of it.
    QdPreemptParam* records[2] = {&record, nullptr};
    QdError* error = nullptr;
    int rc = qd_preempt_jobs(QD_API_VERSION, &error, records);
    if (rc == 0) {
        if (!quiet) msg_request_sent(cmdName);
    } else {
        // The error detail is printed even in quiet mode; -q drops only the summary line that
        // follows.
        qd_error(&error, 1);
        if (!quiet) msg_request_not_sent(cmdName);
    }
    run.finish(rc);
}
