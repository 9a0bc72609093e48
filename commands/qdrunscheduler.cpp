// qdrunscheduler: asks the central manager to run its scheduling cycle now.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Dprintf.h"
#include "HelpOptions.h"
#include "Printer.h"
#include "QdApi.h"
#include "QdError.h"
#include "Version.h"

static char cmdName[] = "qdrunscheduler";
static Printer* nullPrinter;
static Printer* outPrinter;

static void release_printers() {
    Printer::setDefPrinter(nullptr);
    if (nullPrinter) nullPrinter->rel_ref();
    if (outPrinter) outPrinter->rel_ref();
    nullPrinter = outPrinter = nullptr;
}

[[noreturn]] static void finish(int status) {
    release_printers();
    std::exit(status);
}

static void short_usage() {
    dprintfx(0x83, 1, 41, "Usage: %1$s", cmdName);
    dprintfx(0x83, 1, 44, " {");
    dprintfx(0x83, 1, 48, " -?");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 46, " -H");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 49, " -v");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 65, "-q");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 45, " }");
    dprintfx(1, "\n");
}

[[noreturn]] static void usage(int status) {
    short_usage();
    finish(status);
}

[[noreturn]] static void extended_usage() {
    short_usage();
    help_common_options(VersionWording::BuiltWith, true);
    finish(0);
}

int main(int argc, char** argv) {
    nullPrinter = new Printer(new PrinterToFile(std::fopen("/dev/null", "a"), nullptr, 1), 1);
    nullPrinter->catalog("quend.cat", cmdName, 0);
    nullPrinter->get_ref();
    outPrinter = new Printer(new PrinterToStdout, 1);
    outPrinter->catalog("quend.cat", cmdName, 0);
    outPrinter->get_ref();
    Printer::setDefPrinter(outPrinter);

    if (NLS_CommandLineCheck(argc, argv, cmdName)) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII "
                 "character set. Exiting.\n",
                 cmdName);
        finish(1);
    }
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    int quiet = 0;
    // '+': the options end at the first operand, as POSIX has it; the words
    // after them are not looked at.
    for (int c; (c = getopt(argc, argv, "+qv?Hx:c:m:W:C:a:p:")) != -1;) {
        switch (c) {
        case 'H':
            extended_usage();
        case 'v':
            print_version_line(cmdName);
            finish(0);
        case 'q':
            quiet = 1;
            break;
        default:
            usage(1);
        }
    }

    QdError* err = nullptr;
    if (qd_run_scheduler(QD_API_VERSION, &err) != 0) {
        qd_error(&err, 1);
        dprintfx(0x83, 1, 74, "%1$s: request has not been sent to Quendar.\n", cmdName);
        finish(1);
    }
    if (!quiet) dprintfx(0x83, 1, 73, "%1$s: request has been sent to Quendar.\n", cmdName);
    finish(0);
}
