/*
 * Prints the command's help: a short usage message, and an extended text that starts with the same
 * message and goes on to explain the options. The status given to the first decides whether
 * control comes back, and the second uses this to continue before it ends the command.
 */
#include "QdStatus.h"
#include "support/Dprintf.h"

// Status 2 is the one value that returns to the caller; any other ends the command with that
// status, so usage(0) prints the message and exits successfully.
void usage(int status) {
    dprintfx(0x83, 15, 104,
             "%1$s: Usage: qdstatus [-?] [-H] [-v] [-W] [-R] [-F] [-M] [-l] [-a] [-C] [-b] [-B "
             "{base_partition_list | all}] [-P {partition_list | all}] [-X {cluster_list | all}] "
             "[-f category_list] [-r category_list] [-h hostlist | hostlist]\n",
             MyName.data());
    if (status != 2) qdstatus_exit(status);
}

namespace {

// Sets off each entry with a blank line, the heading indented by 4 blanks and its text by 8.
void option(const char* heading, const char* text) {
    dprintfx(3, "\n    %s\n        %s\n", heading, text);
}

} // namespace

void extended_usage() {
    // Has to be status 2, as any other value would exit before the options are listed.
    usage(2);
    dprintfx(0x83, 15, 105, "Options:\n");
    option("-?", "Provides a short usage message.");
    option("-H", "Provides extended help information.");
    option("-v", "Outputs the name of the command, release number, service level, service "
                 "level date, and operating system used to build the command.");
    option("-W", "Widens the columns to the width of their widest value.");
    option("-R", "Lists the consumable resources of each machine.");
    option("-F", "Lists the floating consumable resources of the cluster.");
    option("-M", "Lists the MCMs of each machine.");
    option("-l", "Lists every value of each machine (the long listing).");
    option("-a", "Lists the adapters of each machine.");
    option("-C", "Lists the multicluster definitions held by the schedds.");
    option("-b", "Lists the Core Span system.");
    option("-B {base_partition_list | all}", "Lists the base partitions named, or all of them.");
    option("-P {partition_list | all}", "Lists the partitions named, or all of them.");
    option("-X {cluster_list | all}", "Lists the machines of the clusters named, or of all "
                                      "clusters of the multicluster.");
    option("-f category_list", "Lists the categories named, in a table, in this order; the "
                               "categories are:");
    // Must directly follow the -f entry, whose text ends by announcing the categories.
    qdstatus_category_help();
    option("-r category_list", "Lists the categories of -f in raw form: the values of each "
                               "machine separated by \"!\", without a header.");
    option("-h hostlist | hostlist", "Lists only the machines named, separated by blanks.");
    dprintfx(3, "\nNOTE: -C is mutually exclusive from -l, -f, -r, -F, -R, -M, -a options.\n");
    dprintfx(3, "NOTE: -l, -f, -r, -F, -R, -M options are mutually exclusive.\n");
    // Asking for help is no error, hence status 0. The function is declared not to return, so this
    // exit must stay its last step.
    qdstatus_exit(0);
}
