/*
 * Prints qdq's short synopsis and its long help, piece by piece from the message catalogue. The
 * long help starts with the synopsis and then describes each option, taking many headings from the
 * same messages as the synopsis so that both show the same spelling. Line breaks come partly from
 * the messages and partly from separate calls, so a change to the end of one text has to be
 * matched by the call after it.
 */
#include "Options.h"
#include "Qdq.h"
#include "support/Dprintf.h"

namespace {

// The leading blank belongs to the bracket, and each option's text brings its own, so the pieces
// can follow one another without separators.
void open() {
    dprintfx(0x83, 1, 42, " [");
}
void close() {
    dprintfx(0x83, 1, 43, " ]");
}
// Blank lines are printed without a message set and number, so they do not depend on the
// catalogue.
void para() {
    dprintfx(3, "\n\n");
}

} // namespace

// With fail set, the synopsis ends the command with code 1. With 0 it returns, which
// extended_usage needs in order to go on.
void usage(int fail) {
    dprintfx(0x83, 1, 41, "Usage: %1$s", "qdq");
    // The comma operator runs the calls from left to right, so each statement prints one complete
    // bracket group.
    open(), dprintfx(0x83, 1, 48, " -?"), close();
    open(), dprintfx(0x83, 1, 46, " -H"), close();
    open(), dprintfx(0x83, 1, 49, " -v"), close();
    open(), dprintfx(0x83, 1, 67, " -W"), close();
    // This bracket stays open while -d prints its own, giving " [ -x [ -d ] ]": -d is offered only
    // inside -x. The close() two lines below ends the outer group.
    open(), dprintfx(0x83, 1, 50, " -x");
    open(), dprintfx(0x83, 1, 82, " -d"), close();
    close();
    open(), dprintfx(0x83, 1, 51, " -s"), close();
    open(), dprintfx(0x83, 1, 52, " -p"), close();
    open(), dprintfx(0x83, 1, 54, " -l"), close();
    open(), dprintfx(0x83, 1, 53, " -w"), close();
    open(), dprintfx(0x83, 1, 190, " -X {cluster_list | all}"), close();
    open(), dprintfx(0x83, 1, 55, " -j joblist | joblist"), close();
    open(), dprintfx(0x83, 1, 56, " -u userlist"), close();
    open(), dprintfx(0x83, 1, 57, " -h hostlist"), close();
    open(), dprintfx(0x83, 1, 58, " -c classlist"), close();
    // The flag and its operand are separate messages here, and the long help joins the same two
    // for its heading.
    open(), dprintfx(0x83, 1, 97, " -R"), dprintfx(0x83, 42, 5, " reservationlist"), close();
    open(), dprintfx(0x83, 1, 59, " -f category_list"), close();
    open(), dprintfx(0x83, 1, 60, " -r category_list"), close();
    open(), dprintfx(0x83, 1, 81, " -b"), close();
    // The groups above print no line break, so the synopsis is one output line that ends here.
    dprintfx(3, "\n");
    if (fail) qdq_exit(1);
}

void extended_usage() {
    usage(0);
    dprintfx(3, "\n");
    // No line break follows in the text itself; para() supplies it and the blank line before the
    // first option.
    dprintfx(0x83, 1, 61, "Options:");
    para();
    // For the plain flags the flag and its description are one message. The options with operands
    // further down print a heading message first and then a description that starts with a
    // newline.
    dprintfx(0x83, 1, 63, " -?  Provides a short usage message.");
    para();
    dprintfx(0x83, 1, 62, " -H  Provides extended help information.");
    para();
    dprintfx(0x83, 1, 119,
             " -v  Outputs the name of the command, release number, service level,\n"
             "     service level date, and operating system used to build the command.");
    para();
    dprintfx(0x83, 1, 68, " -W  Widens the columns of tabular output to the widest entry.");
    para();
    dprintfx(0x83, 14, 433, " -x  Provides extended information about a selected job.");
    para();
    dprintfx(0x83, 14, 660,
             " -d  Displays the user's job command file keyword statements as they\n"
             "     were given, unfiltered. It can be used only with -x.");
    para();
    dprintfx(0x83, 14, 434,
             " -s  Provides information on why the selected job steps remain in the\n"
             "     Hold, NotQueued, Idle or Deferred state.");
    para();
    dprintfx(0x83, 14, 826, " -p  Displays the preemption history of the selected job steps.");
    para();
    dprintfx(0x83, 14, 435, " -l  Provides a long listing for each job asked for.");
    para();
    dprintfx(0x83, 14, 809,
             " -w  Displays the Orvix PGOV CPU and memory statistics (real, virtual and\n"
             "     large page) of running jobs. With -h, only one host name and one step\n"
             "     id may be given.");
    para();
    // This is the synopsis message again, with number 190, so a change to it shows in both places.
    dprintfx(0x83, 1, 190, " -X {cluster_list | all}");
    // This text ends with its own blank line, so no para() follows; adding one would leave a gap
    // of three empty lines.
    dprintfx(0x83, 14, 671,
             "\n     Indicates a blank-delimited list of clusters, or all clusters, where\n"
             "     the command is to run. When a job list is also given, -X must come\n"
             "     after it.\n\n");
    dprintfx(0x83, 1, 55, " -j joblist | joblist");
    dprintfx(0x83, 14, 436,
             "\n     A blank-delimited list of jobs of the form host.jobid.stepid: host is\n"
             "     the machine the job was submitted from (default the local machine),\n"
             "     jobid and stepid are the numbers qdsubmit assigned. Without stepid,\n"
             "     all steps of the job are selected.");
    para();
    dprintfx(0x83, 1, 56, " -u userlist");
    dprintfx(0x83, 14, 437,
             "\n     A blank-delimited list of users. With -h, only their jobs monitored on\n"
             "     the listed machines are shown; alone, only those monitored on the\n"
             "     schedd host.");
    para();
    dprintfx(0x83, 1, 57, " -h hostlist");
    dprintfx(0x83, 14, 438,
             "\n     A blank-delimited list of machines. Without -s, all jobs monitored on\n"
             "     them are shown; with -s, they are the machines considered for the\n"
             "     Idle analysis. -u narrows the selection further.");
    para();
    dprintfx(0x83, 1, 58, " -c classlist");
    dprintfx(0x83, 14, 439,
             "\n     A blank-delimited list of classes; ignored with -s. With -h, only the\n"
             "     jobs on the listed machines are shown; alone, those on the schedd host.");
    para();
    dprintfx(0x83, 1, 97, " -R");
    dprintfx(0x83, 42, 5, " reservationlist");
    // The description is split over two messages. This one ends without a newline because the next
    // one begins with it.
    dprintfx(0x83, 14, 623,
             "\n     A blank-delimited list of reservation ids of the form [host.]rid[.r].");
    dprintfx(0x83, 42, 19,
             "\n     host is the schedd machine that took the reservation (default the\n"
             "     local machine), rid is required, r is an optional marker.");
    para();
    dprintfx(0x83, 1, 59, " -f category_list");
    // The text is used as a format, so a literal percent sign has to be doubled: %%jn prints as
    // %jn. A single one would be read as a conversion without an argument.
    dprintfx(0x83, 14, 440,
             "\n     A blank-delimited list of categories to display, each a percent sign\n"
             "     followed by its keyword:\n"
             "         %%jn  Job Name\n"
             "         %%sn  Step Name\n"
             "         %%id  Step ID\n"
             "         %%o   Owner\n"
             "         %%st  Status\n"
             "         %%dq  Queue Date\n"
             "         %%dd  Dispatch Date\n"
             "         %%dc  Completion Date\n"
             "         %%dh  Hold Date\n"
             "         %%cc  Completion Code\n"
             "         %%p   User Priority\n"
             "         %%is  Virtual Image Size\n"
             "         %%jt  Job Type (serial/parallel/pvm)\n"
             "         %%nh  Number of hosts allocated to job\n"
             "         %%c   Class\n"
             "         %%gl  Quendar Group\n"
             "         %%gu  Unix Group\n"
             "         %%a   Account Number\n"
             "         %%h   Host (First hostname if more than one host allocated to job)");
    // The category message ends without a newline, so the line is closed here before the next
    // category. The reservation line below needs the same.
    dprintfx(3, "\n");
    dprintfx(0x83, 14, 624, "         %%R   Reservation ID");
    dprintfx(3, "\n");
    // From here on each category message carries its own newline, so the entries follow each other
    // directly.
    dprintfx(0x83, 14, 674, "         %%X   Scheduling Cluster\n");
    dprintfx(0x83, 14, 675, "         %%Xs  Submitting Cluster\n");
    dprintfx(0x83, 14, 687, "         %%Xf  Sending Cluster\n");
    dprintfx(0x83, 14, 676, "         %%Xk  Requested Cluster\n");
    dprintfx(0x83, 14, 679, "         %%Xu  Submitting User\n");
    dprintfx(0x83, 14, 771, "         %%fj  Favored Job\n");
    dprintfx(0x83, 14, 791, "         %%CS  CS Job State\n");
    dprintfx(0x83, 14, 792, "         %%PT  CS Partition State\n");
    dprintfx(0x83, 14, 793, "         %%CB  CS Partition Name\n");
    dprintfx(0x83, 14, 794, "         %%CZ  Number of CS Compute Nodes\n");
    // The last category has already ended its line, so this newline makes the blank line before
    // -r.
    dprintfx(3, "\n");
    dprintfx(0x83, 1, 60, " -r category_list");
    dprintfx(0x83, 14, 441,
             "\n     Displays the same categories as -f in raw form: the fields of a step\n"
             "     on one line, separated by '!'. -f, -r and -l are mutually exclusive.");
    // The -r text has no newline at its end, so this one only ends the line and -b follows without
    // a blank line between.
    dprintfx(3, "\n");
    dprintfx(0x83, 1, 81, " -b");
    dprintfx(0x83, 14, 710,
             "\n     Displays a summary listing of the jobs with jobtype=corespan, with\n"
             "     their Core Span information. -f, -r, -w, -d and -l are mutually\n"
             "     exclusive with -b.");
    para();
    // Help that was asked for is a success, so the command ends with 0, unlike usage(1).
    qdq_exit(0);
}
