// qdckpt: asks for a checkpoint of one running job step.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CmdUtil.h"
#include "JobCommand.h"
#include "api/CkptApi.h"
#include "api/QdApi.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Version.h"

// Fills one QdCkptParam from the options, passes it to qd_ckpt and turns the outcome into a
// message and an exit status. The record, its result and the two printers are file-level pointers
// so that finish can release them from wherever the command stops. main runs in a fixed order:
// printers, record, options, process and configuration checks, then the request. Leave through
// finish rather than exit, or the clean-up is skipped.
static char cmdName[] = "qdckpt";
static Printer* nullPrinter;
static Printer* outPrinter;
static QdCkptParam* record;

// Works from any stage of main, because pointers not yet set are null and are passed over. The
// result is released before the record that points to it, and the default printer is cleared
// before the references are given back, so it doesn't point at a released object. The step and
// message are released with free, the step having come from strdup. A status of -1 reaches a POSIX
// shell as 255.
[[noreturn]] static void finish(int status) {
    if (record) {
        std::free(record->step);
        if (record->result) std::free(record->result->msg);
        delete record->result;
        delete record;
    }
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&outPrinter, &nullPrinter}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
    std::exit(status);
}

static void short_usage() {
    dprintfx(0x83, 6, 23, "Usage: qdckpt { -? | -H | -v | [-k|-u] [-r] [-q] <jobstep> }\n");
}

[[noreturn]] static void usage(int status) {
    short_usage();
    finish(status);
}

[[noreturn]] static void extended_usage() {
    dprintfx(0x83, 6, 24,
             "Usage: qdckpt { -? | -H | -v | [-k|-u] [-r] [-q] <jobstep> }\n"
             "\n"
             "Options:\n"
             "\t        -?  Provides a short usage message.\n"
             "\n"
             "\t        -H  Provides extended help information.\n"
             "\n"
             "\t        -v  Outputs the name of the command, release number, service level,\n"
             "\t            service level date, and operating system used to build the\n"
             "\t            command.\n"
             "\n"
             "\t        -k  Specifies that the job step is to be terminated after a successful\n"
             "\t            checkpoint.\n"
             "\n"
             "\t        -u  Specifies that the job step is to be put on user hold after a\n"
             "\t            successful checkpoint.\n"
             "\n"
             "\t        -r  Specifies that the command is to return without waiting for the\n"
             "\t            checkpoint to complete. No success or failure information is\n"
             "\t            then available to the command.\n"
             "\n"
             "\t        -q  Specifies quiet mode: print no messages other than error\n"
             "\t            messages.\n"
             "\n"
             "\t        jobstep\n"
             "\t            The job step to checkpoint, in the form host.jobid.stepid. The\n"
             "\t            host defaults to the local machine; jobid and stepid are\n"
             "\t            required, as assigned by qdsubmit.\n");
    finish(0);
}

// The reference taken here is the one finish gives back with rel_ref.
static Printer* bound(Printer* p) {
    p->catalog("quend.cat", cmdName, 0);
    p->get_ref();
    return p;
}

// Called with the option just read first and the earlier one second: "-k -u" reports -u against
// -k. It doesn't return, since usage ends the process.
static void incompatible(const char* first, const char* second) {
    dprintfx(0x83, 1, 30,
             "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", cmdName,
             first, second);
    usage(-1);
}

int main(int argc, char** argv) {
    nullPrinter =
        bound(new Printer(new PrinterToFile(std::fopen("/dev/null", "a"), nullptr, 1), 1));
    outPrinter = bound(new Printer(new PrinterToStdout, 1));
    Printer::setDefPrinter(outPrinter);
    if (arguments_not_ascii(argc, argv, cmdName)) finish(-1);

    // Both objects are value-initialized, so if the second allocation fails, finish finds a null
    // step and a null result in the record. The nothrow form is what makes the null test below
    // meaningful.
    record = new (std::nothrow) QdCkptParam{};
    QdCkptResult* result = record ? new (std::nothrow) QdCkptResult{} : nullptr;
    if (!record || !result) {
        dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", cmdName);
        finish(-1);
    }
    *record = QdCkptParam{QD_API_VERSION, nullptr, 0, 1, 2, result, 0, 0, 0};

    // getopt returns '?' for an unknown letter as well as for -?, so a real request for help is
    // looked for beforehand and exits with 0. Inside the loop '?' falls to the default case and
    // exits with -1. Just the first two characters are compared, so "-?x" counts as help too.
    for (int i = 0; i < argc; i++)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    bool kill = false, hold = false, quiet = false;
    // Silences getopt's own messages; a bad option is answered with the usage text alone.
    opterr = 0;
    for (int c; (c = getopt(argc, argv, "kurvq?H")) != -1;) {
        switch (c) {
        case 'k':
            if (hold) incompatible("-k", "-u");
            kill = true;
            record->action = 1;
            break;
        case 'u':
            if (kill) incompatible("-u", "-k");
            hold = true;
            record->action = 2;
            break;
        case 'r':
            record->wait = 0;
            break;
        case 'q':
            quiet = true;
            break;
        case 'v':
            print_version_line(cmdName);
            finish(0);
        case 'H':
            extended_usage();
        default:
            usage(-1);
        }
    }
    // Exactly one operand must remain. For "qdckpt -k host.12.0", argc is 3 and optind is 2, which
    // leaves 1.
    if (argc - optind != 1) usage(-1);
    // A private copy, owned by the record and freed in finish.
    record->step = strdup(argv[optind]);

    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        e->explain(1);
        finish(1);
    }
    // The test for null must stay ahead of the cluster() calls below, which go through this
    // pointer.
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) {
        msg_no_config(cmdName);
        finish(-1);
    }
    if (config->cluster()->isScaleAcrossMain()) {
        dprintfx(0x83, 1, 164,
                 "%1$s: 2512-722 The request is ignored. The main scale-across cluster does not "
                 "support this command.\n",
                 cmdName);
        // An ignored request exits with 0, unlike the other refusals around it, which exit with
        // -1.
        finish(0);
    }
    if (ApiProcess::theApiProcess->startupStatus()->check() < 0) finish(-1);
    // On Orvix the keyword isn't looked at, because the first operand already decides the test.
    if (!qd_is_Orvix() && !config->cluster()->holdfastEnablement()) {
        dprintfx(1, "This command is not available since the value of the HOLDFAST_ENABLEMENT "
                    "configuration keyword is FALSE.\n");
        finish(-1);
    }

    const char* step = record->step;
    // Quiet mode drops the progress and success texts here and below, while the failure messages
    // are printed regardless.
    if (!quiet) {
        if (record->wait)
            dprintfx(0x83, 6, 26,
                     "%1$s: The %2$s command will wait for the results of the checkpoint "
                     "operation on job step %3$s before returning.\n",
                     cmdName, cmdName, step);
        else
            dprintfx(0x83, 6, 25,
                     "%1$s: The %2$s command will not wait for the checkpoint of job step %3$s "
                     "to complete before returning.\n",
                     cmdName, cmdName, step);
    }
    int rc = qd_ckpt(record);
    // Points into the result, so it must be used before finish frees the message. A null message
    // becomes an empty string for the %3$s formats.
    const char* text = result->msg ? result->msg : "";
    int status = 0;
    // When waiting, rc alone doesn't settle the outcome. An rc of 0 with failed set, or an rc
    // other than 0 and 1, is a failure with status -1; 0 without failed is success with status 0;
    // 1 means finished with unknown outcome and gives status 1. Without waiting, 0 says only that
    // the request was sent.
    if (record->wait) {
        if ((rc == 0 && record->failed) || (rc != 0 && rc != 1)) {
            dprintfx(0x83, 6, 31,
                     "%1$s: 2512-754 Checkpoint FAILED for job step %2$s, with the following "
                     "error:\n%3$s\n",
                     cmdName, step, text);
            status = -1;
        } else if (rc == 0) {
            if (!quiet)
                dprintfx(0x83, 6, 28, "%1$s: Checkpoint of job step %2$s completed successfully.\n",
                         cmdName, step);
        } else {
            if (!quiet)
                dprintfx(0x83, 6, 29,
                         "Checkpoint of job step %2$s completed. No status information is "
                         "available.\n",
                         cmdName, step);
            status = 1;
        }
    } else if (rc == 0) {
        if (!quiet)
            dprintfx(0x83, 6, 27,
                     "%1$s: Sending request for checkpoint of job step %2$s to the schedd "
                     "machine.\n",
                     cmdName, step);
    } else {
        dprintfx(0x83, 6, 19,
                 "%1$s: 2512-844 Initialization of checkpoint for job step %2$s has been "
                 "unsuccessful. \n %3$s \n",
                 cmdName, step, text);
        status = -1;
    }
    finish(status);
}
