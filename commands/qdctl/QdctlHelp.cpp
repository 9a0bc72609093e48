/*
 * Holds the two usage texts of qdctl and prints them through print_help. Each text is a one-entry
 * table that pairs two message numbers with the wording, where %1$s stands for the command name.
 */
#include "HelpOptions.h"
#include "Qdctl.h"

static const HelpPiece LONG_USAGE[] = {
    {8, 15,
     "%1$s: Usage: qdctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n\t-H means "
     "\"display usage\"\n\t-v means \"display command version\"\n\t-q means \"display error "
     "messages only\"\n\t-g means \"send command to all machines in the cluster\"\n\t-h means "
     "\"send command to <hostname>\"\n\n\tWhere <keyword> is one of\n\t\t\"version\"\n\t\t"
     "\"start [drained]\"\n\t\t\"stop\"\n\t\t\"recycle\"\n\t\t\"reconfig\"\n\t\t\"dumplogs\"\n\t\t"
     "\"flush\"\n\t\t\"suspend\"\n\t\t\"drain [schedd | startd [<classlist> | allclasses]]\"\n\t\t"
     "\"resume [schedd | startd [<classlist> | allclasses]]\"\n\t\t\"purge <machinelist>\"\n\t\t"
     "\"capture <eventname>\"\n\t\t\"ckconfig\"\n\t\t\"rmshm\"\n"},
};

static const HelpPiece SHORT_USAGE[] = {
    {8, 7, "%1$s: Usage: qdctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n"},
};

void qdctl_long_usage() {
    // Depends on the order of options: "-q -H" prints nothing, while "-H -q" prints, as -H exits
    // before -q is seen. The short usage ignores silent.
    if (!silent) print_help("qdctl", LONG_USAGE);
}

void qdctl_short_usage() {
    print_help("qdctl", SHORT_USAGE);
}
