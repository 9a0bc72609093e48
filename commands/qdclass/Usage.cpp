/*
 * Prints the short or the extended help under the name in MyName and then ends the program through
 * qdclass_exit, so neither function returns. The texts are defaults for catalogue messages 1 and 2
 * of set 7.
 */
#include "Qdclass.h"
#include "support/Dprintf.h"

void usage(int status) {
    dprintfx(0x83, 7, 1,
             "%1$s: Usage: qdclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | all}] [-c "
             "classlist | classlist]\n",
             MyName);
    // The status is the caller's, so the same text can serve a request for help and a wrong
    // command line.
    qdclass_exit(status);
}

void extended_usage() {
    // The synopsis is repeated from the short text, so a change to the options has to be made in
    // both.
    dprintfx(0x83, 7, 2,
             "%1$s: Usage: qdclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | all}] [-c "
             "classlist | classlist]\n"
             "\n"
             "Options:\n"
             "    -?  Provides a short usage message.\n"
             "    -H  Provides extended help information.\n"
             "    -v  Outputs the name of the command, release number, service level,\n"
             "        service level date, and operating system used to build the command.\n"
             "    -W  Specifies that the column widths of the standard listing are\n"
             "        increased to fit widest entry.\n"
             "    -l  Specifies that the long listing of every class is shown; the\n"
             "        standard listing is shown otherwise.\n"
             "    -X  List of clusters (or all) where qdclass is to be executed.\n"
             "    -c classlist\n"
             "        Is a blank-delimited list of classes to be queried. If no classlist\n"
             "        is specified, all classes are queried. A classlist given together\n"
             "        with -X must follow -c, since the words after -X name clusters.\n",
             MyName);
    // Asking for the extended help counts as success, so the status is fixed at 0.
    qdclass_exit(0);
}
