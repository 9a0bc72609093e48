// qdmovejob: moves a job to another cluster of a multicluster.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "HelpOptions.h"
#include "api/JobApi.h"
#include "api/QdApi.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Version.h"

// Moves one job to one named cluster through a single call of qd_move_job. main creates two
// printers, reads the required -C and -j options and fills in a record with their texts. The
// default printer is switched to standard error during the call and back afterwards. After the
// printers are set up, every way out goes through finish, which releases them.
static char cmdName[] = "qdmovejob";
static Printer* outPrinter;
static Printer* errPrinter;

// The default printer is unset first, so it no longer refers to a printer when the references are
// dropped.
[[noreturn]] static void finish(int status) {
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&outPrinter, &errPrinter}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
    std::exit(status);
}

static const HelpPiece USAGE[] = {
    {1, 126, " -C"}, {1, 128, " cluster_name"}, {1, 88, " -j"}, {1, 127, " job_id"}, {1, 45, " }"},
    {0, 0, "\n"},
};

static void short_usage() {
    usage_info_options(cmdName);
    print_help(cmdName, USAGE);
}

[[noreturn]] static void usage(int status) {
    short_usage();
    finish(status);
}

[[noreturn]] static void extended_usage() {
    short_usage();
    help_common_options(VersionWording::BuiltWith, true);
    dprintfx(0x83, 1, 126, " -C");
    dprintfx(0x83, 1, 128, " cluster_name");
    dprintfx(0x83, 54, 1,
             "\n\n     Specifies a single cluster name that the job will be moved to.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 88, " -j");
    dprintfx(0x83, 1, 127, " job_id");
    dprintfx(0x83, 54, 2, "\n\n     Specifies a job id to be moved.\n.");
    dprintfx(1, "\n\n");
    finish(0);
}

// Takes the reference that finish later gives back, and returns the same pointer so that creation
// and setup fit in one expression.
static Printer* bound(Printer* p) {
    p->catalog("quend.cat", cmdName, 0);
    p->get_ref();
    return p;
}

int main(int argc, char** argv) {
    outPrinter = bound(new QdPrinter(new PrinterToStdout, 1));
    errPrinter = bound(new QdPrinter(new PrinterToStderr, 0x80000000L));
    Printer::setDefPrinter(outPrinter);

    if (arguments_not_ascii(argc, argv, cmdName)) finish(1);
    for (int i = 0; i < argc; i++)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    QdMoveJobParam record{nullptr, nullptr};
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "v?HC:j:")) != -1;) {
        switch (c) {
        case 'H':
            // Does not return, so control cannot fall into the next case.
            extended_usage();
        case 'v':
            print_version_line(cmdName);
            finish(0);
        case 'C':
            // Points into argv without copying, and a repeated option replaces the earlier value.
            record.cluster = optarg;
            break;
        case 'j':
            record.job = optarg;
            break;
        default:
            usage(1);
        }
    }
    if (!record.cluster || !record.job) usage(1);

    QdMoveJobParam* records[2] = {&record, nullptr};
    QdError* error = nullptr;
    // What the library says meanwhile goes to standard error.
    Printer::setDefPrinter(errPrinter);
    int rc = qd_move_job(QD_API_VERSION, &error, records);
    // Switched back before qd_error, so the error text is printed with outPrinter as the default.
    Printer::setDefPrinter(outPrinter);
    qd_error(&error, 1);
    // Any nonzero result of the library becomes exit status 1.
    finish(rc == 0 ? 0 : 1);
}
