// qdsummary: accounting reports over job history files.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "HelpOptions.h"
#include "acct/AcctDates.h"
#include "acct/AcctSummary.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/Version.h"

static const char* MyName = "qdsummary";
// Holds the reference that main takes and finish gives back.
static Printer* outPrinter;

namespace {

// Collects the command line for read_file. report and section are bit sets; times holds two pairs,
// 0 and 1 for -s and 2 and 3 for -e, where 0 stands for an end that was not given or was "all".
struct Options {
    int detail = 2;
    int long_form = 0;
    char* group = nullptr;
    char* unix_group = nullptr;
    char* user = nullptr;
    char* job_class = nullptr;
    char* job = nullptr;
    char* allocated = nullptr;
    char allocated_domain[320] = "";
    int report = 0;
    int section = 0;
    int times[4] = {0, 0, 0, 0};
    // Twelve characters and the terminating null: six for the date, six for the time of day.
    char date[13] = "";
};

// Every exit of the command goes through here. The default printer is reset before the reference
// is released, so that no later message is sent to a printer that may be gone.
[[noreturn]] void finish(int status) {
    Printer::setDefPrinter(nullptr);
    if (outPrinter) outPrinter->rel_ref();
    outPrinter = nullptr;
    std::exit(status);
}

static const HelpPiece USAGE[] = {
    {16, 8,
     "%1$s: Usage: qdsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] "
     "[-e <MM/DD/YYYY> to <MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] "
     "[-r <report>] [-j <jobname>] [-d <section>] [-c <class>] [-u <user>] "
     "[<filelist>]\n"},
};

void usage_text() {
    print_help(MyName, USAGE);
}

// Status 0 is for help that was asked for, 1 for a command line that was refused.
[[noreturn]] void usage(int status) {
    usage_text();
    dprintfx(0x83, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n");
    finish(status);
}

[[noreturn]] void extended_usage() {
    usage_text();
    dprintfx(0x83, 15, 6, "%1$s\n", "");
    dprintfx(0x83, 16, 13,
             "Options:\n\n"
             "  -?  Provides a short usage message.\n\n"
             "  -H  Provides extended help information.\n\n"
             "  -v  Outputs the name of the command, release number, service level,\n"
             "      service level date, and operating system used to build the command.\n\n"
             "  -x  Provides extended information. Meaningful only with -l. Requires\n"
             "      accounting with detail recording: ACCT = A_ON A_DETAIL in the\n"
             "      Quend_config file.\n\n"
             "  -l  Provides the long form of the report.\n\n"
             "  -s  Specifies a range of start dates, that is queue dates: the report\n"
             "      holds every job with at least one step queued in the range. A date\n"
             "      is MM/DD/YYYY or a number of seconds since 1970. By default all\n"
             "      data is reported.\n\n"
             "  -e  Specifies a range of end dates, that is completion dates, in the\n"
             "      same way.\n\n"
             "  -u  Reports the jobs of this user.\n\n"
             "  -c  Reports the jobs of this class.\n\n"
             "  -g  Reports the jobs of this Quendar group.\n\n"
             "  -G  Reports the jobs of this Unix group.\n\n"
             "  -a  Reports the jobs that ran on this allocated host, in short or long\n"
             "      form.\n\n"
             "  -r  Specifies the report types: resource (the default), avgthroughput,\n"
             "      maxthroughput, minthroughput, throughput (the three throughput\n"
             "      reports), numeric (CPU times in seconds instead of hours, minutes\n"
             "      and seconds) or all.\n\n"
             "  -d  Specifies the data sections: user, group, unixgroup, class,\n"
             "      account, day, week, month, jobid, jobname, allocated or all.\n\n"
             "  -j  Reports the job host.jobid. The host defaults to the local machine;\n"
             "      the whole host.jobid string is required.\n\n"
             "  filelist  Is a blank-delimited list of history files. By default the\n"
             "      local history file of the machine where the command runs is read.\n"
             "      The program qdacctmrg merges the history files of several schedd\n"
             "      machines into one.\n\n");
    dprintfx(0x83, 16, 10, "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n");
    finish(0);
}

struct Word {
    const char* word;
    int bits;
};

// The group words are the union of single bits: throughput is 4 + 8 + 0x10 = 0x1c, and all adds
// resource 2 and numeric 1 to make 0x1f. A new report needs its bit in "all" too.
const Word REPORTS[] = {{"all", 0x1f},        {"resource", 2},         {"throughput", 0x1c},
                        {"avgthroughput", 4}, {"minthroughput", 0x10}, {"maxthroughput", 8},
                        {"numeric", 1}};
// Eleven single bits, 1 up to 0x400, add up to the 0x7ff of "all".
const Word SECTIONS[] = {{"all", 0x7ff},   {"user", 1},        {"group", 2},
                         {"class", 4},     {"account", 8},     {"unixgroup", 0x10},
                         {"day", 0x20},    {"week", 0x40},     {"month", 0x80},
                         {"jobid", 0x100}, {"jobname", 0x200}, {"allocated", 0x400}};

// N comes from the table itself, so the loop follows any change in its length. Case is ignored,
// but the word must be complete; -1 cannot be confused with a table value, as those are positive.
template <size_t N> int bits_of(const Word (&words)[N], const char* w) {
    for (const Word& x : words)
        if (!strcasecmp(x.word, w)) return x.bits;
    return -1;
}

// One end of a date range into times[k]; a date that is refused ends the
// program with the usage.
void date_value(Options& o, char* value, int k, const char* time_of_day) {
    // The buffer is refilled for each date, so nothing of an earlier one remains. The second half
    // is the time of day chosen by date_range: 000000 for the first date, 235959, the last second
    // of a day, for the second.
    std::memcpy(o.date, "000000", 6);
    std::memcpy(o.date + 6, time_of_day, 6);
    o.date[12] = '\0';
    // "all" leaves this end at 0 and skips the conversion.
    if (!strcasecmp(value, "all")) {
        o.times[k] = 0;
        return;
    }
    char* text = o.date;
    if (get_start_date(value, value, "date", &text, MyName) != 0) usage(1);
    long t = time_cvt(o.date, "date", MyName);
    if (t < 0) {
        dprintfx(0x83, 16, 81,
                 "%1$s: 2512-125 Unable to convert \"%2$s = %3$s\" to a valid date/time "
                 "format.\n",
                 MyName, "date", o.date);
        usage(1);
    }
    o.times[k] = (int)t;
}

// getopt has taken only the first date. For "-s A to B -l", optarg is A and optind stands at "to";
// the two increments step over "to" and B, so getopt goes on at -l. Without "to", times[k + 1] is
// left as it was.
void date_range(Options& o, int argc, char** argv, int k) {
    date_value(o, optarg, k, "000000");
    if (optind < argc && std::strcmp(argv[optind], "to") == 0) {
        optind++;
        // "to" as the last word, or followed by an empty one, is an error rather than an open
        // range.
        if (optind >= argc || !argv[optind] || !*argv[optind]) {
            dprintfx(0x83, 16, 5, "%1$s: 2512-312 Missing date for -s or -e flag\n", MyName);
            usage(1);
        }
        date_value(o, argv[optind], k + 1, "235959");
        // A second end of 0 means "all" and is exempt from the order check. The same day given
        // twice is accepted, as it runs from 000000 to 235959.
        if (o.times[k + 1] != 0 && o.times[k + 1] < o.times[k]) {
            dprintfx(0x83, 16, 6, "%1$s: 2512-313 The date range specified is not valid.\n",
                     MyName);
            usage(1);
        }
        optind++;
    }
}

void read_options(int argc, char** argv, Options& o) {
    // '+': the options end at the first operand, as POSIX has it, so that a
    // range's words are read where they stand.
    for (int c; (c = getopt(argc, argv, "+H?vxlg:G:u:c:a:j:r:d:e:s:")) != -1;) {
        switch (c) {
        // No break is needed after H and v: extended_usage and finish do not return.
        case 'H':
            extended_usage();
        case 'v':
            print_version_line(MyName);
            finish(0);
        case 'x':
            // Each -x adds one, so a single -x makes detail 3.
            o.detail += 1;
            break;
        case 'l':
            o.long_form = 1;
            break;
        case 'g':
            // For the options that store a string, the last use counts; -r and -d add up instead.
            o.group = strdup(optarg);
            break;
        case 'G':
            o.unix_group = strdup(optarg);
            break;
        case 'u':
            o.user = strdup(optarg);
            break;
        case 'c':
            o.job_class = strdup(optarg);
            break;
        case 'j':
            o.job = strdup(optarg);
            break;
        case 'a': {
            o.allocated = strdup(optarg);
            char domain[64] = "";
            get_domain(domain, sizeof domain);
            // A host name that does not fit with its domain is refused.
            int n = std::snprintf(o.allocated_domain, sizeof o.allocated_domain, "%s.%s", optarg,
                                  domain);
            // snprintf returns the length it needed, and 319 is the most that fits. With a
            // 63-character domain, a host of 255 characters gives 255 + 1 + 63 = 319 and passes;
            // one of 256 is refused.
            if (n < 0 || (size_t)n >= sizeof o.allocated_domain) usage(1);
            break;
        }
        case 'r': {
            int b = bits_of(REPORTS, optarg);
            if (b < 0) {
                dprintfx(0x83, 16, 4,
                         "%1$s: 2512-311 %2$s is not a valid option for the -r flag.\nValid "
                         "options are: all, resource, throughput, avgthroughput,\n "
                         "minthroughput, maxthroughput, numeric.\n",
                         MyName, optarg);
                finish(1);
            }
            // Repeated -r options combine: throughput and then numeric give 0x1c | 1 = 0x1d.
            o.report |= b;
            break;
        }
        case 'd': {
            int b = bits_of(SECTIONS, optarg);
            if (b < 0) {
                dprintfx(0x83, 16, 7,
                         "%1$s: 2512-318 %2$s is not a valid option for the -d flag.\nValid "
                         "options are: all, user, group, class, account, unixgroup, day, "
                         "week,\n month, jobid, jobname, allocated.\n",
                         MyName, optarg);
                finish(1);
            }
            // Sections combine in the same way, so -d user -d class gives 1 | 4 = 5.
            o.section |= b;
            break;
        }
        case 's':
            date_range(o, argc, argv, 0);
            break;
        case 'e':
            date_range(o, argc, argv, 2);
            break;
        // getopt returns '?' for an unknown letter or a missing value. A question mark inside a
        // group, as in -x?, also lands here and ends with status 1, unlike a word that starts with
        // -?.
        default:
            usage(1);
        }
    }
}

// The domain form of the host is passed only with -a. Callers treat a negative result as failure.
int read_file(Options& o, const char* file) {
    return qdsummary(file, format, o.detail, o.group, o.unix_group, o.user, o.job_class,
                     o.allocated, o.allocated ? o.allocated_domain : "", o.job, o.report, o.section,
                     o.times, QD_ACCT_VERSION, o.long_form);
}

} // namespace

int main(int argc, char** argv) {
    outPrinter = new Printer(new PrinterToStdout, 1);
    outPrinter->catalog("quend.cat", MyName, 0);
    // This reference is the one finish releases. The printer is installed before the first check
    // so that its message already has somewhere to go.
    outPrinter->get_ref();
    Printer::setDefPrinter(outPrinter);

    if (arguments_not_ascii(argc, argv, MyName)) finish(1);
    // Looks at every word, even an option's value or a file name, and goes before read_options, so
    // -? wins over errors elsewhere on the line.
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "-?", 2) == 0) usage(0);

    Options o;
    read_options(argc, argv, o);
    // The defaults apply only when nothing was chosen: -r numeric alone leaves report at 1,
    // without the resource bit. Section 15 is 1 + 2 + 4 + 8: user, group, class and account.
    if (o.report == 0) o.report = 2;
    if (o.section == 0) o.section = 15;

    // An empty first operand counts as no file list; read_file then gets an empty name.
    if (optind >= argc || !argv[optind] || !*argv[optind]) {
        if (read_file(o, "") < 0) finish(1);
    } else {
        for (int i = optind; i < argc; i++) {
            char* file = strdup(argv[i]);
            int rc = read_file(o, file);
            std::free(file);
            // The first file that fails ends the command: later files are not read and
            // display_lists is not reached.
            if (rc < 0) finish(1);
        }
    }
    // Runs once, after the last file, and only for the short form.
    if (!o.long_form) display_lists();
    finish(0);
}
