// qdrunscheduler: asks the central manager to run its scheduling cycle now.
#include <unistd.h>

#include <cstring>

#include "HelpOptions.h"
#include "JobCommand.h"
#include "api/QdApi.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

static char cmdName[] = "qdrunscheduler";
static string MyName = cmdName;

static const HelpPiece USAGE[] = {
    {1, 42, " ["}, {1, 65, "-q"}, {1, 43, " ]"}, {1, 45, " }"}, {0, 0, "\n"},
};

static void short_usage(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE);
}

static void extended_usage(const char* name) {
    short_usage(name);
    help_common_options(VersionWording::BuiltWith, true);
}

static JobCommandRun run(MyName, short_usage, extended_usage);

int main(int argc, char** argv) {
    run.openPrinters();
    run.checkArguments(argc, argv, false);
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "-?", 2) == 0) run.usage(0);

    int quiet = 0;
    // '+': the options end at the first operand, as POSIX has it; the words
    // after them are not looked at.
    for (int c; (c = getopt(argc, argv, "+qv?Hx:c:m:W:C:a:p:")) != -1;) {
        switch (c) {
        case 'H':
            run.answerInfoOption("-H");
            break;
        case 'v':
            run.answerInfoOption("-v");
            break;
        case 'q':
            quiet = 1;
            break;
        default:
            run.usage(1);
        }
    }

    QdError* err = nullptr;
    if (qd_run_scheduler(QD_API_VERSION, &err) != 0) {
        qd_error(&err, 1);
        msg_request_not_sent(cmdName);
        run.finish(1);
    }
    if (!quiet) msg_request_sent(cmdName);
    run.finish(0);
}
