// qdrmres: removes advance reservations.
#include <cstdlib>
#include <cstring>

#include "HelpOptions.h"
#include "ResCommand.h"
#include "ResHelp.h"
#include "api/ReservationApi.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

// Turns the command line into one removal request for the central manager. parse_options() fills
// an RmresOptions, with take_time() and take_list() reading the option values, and ends the
// command on a usage error. main then lends the collected lists and time texts to a
// REMOVE_RESERVATION_PARAM, makes the call, frees what it lent and reports the outcome. The static
// object run supplies the usage, finish and report steps and has to be started before the options
// are read.
static char cmdName[] = "qdrmres";
static string MyName = cmdName;

// Ends with an open brace that the last brace of USAGE_2 closes; usage_text() prints the shared
// selection options between the two, so the tables have to be changed together.
static const HelpPiece USAGE_1[] = {
    {1, 42, " ["},  {1, 65, " -q"},         {1, 43, " ]"}, {1, 42, " ["},
    {1, 81, " -b"}, {1, 99, " begin_time"}, {1, 43, " ]"}, {1, 42, " ["},
    {1, 83, " -e"}, {1, 101, " end_time"},  {1, 43, " ]"}, {1, 44, " {"},
};

static const HelpPiece USAGE_2[] = {
    {1, 47, " |"},    {1, 97, " -R"}, {1, 44, " {"},
    {1, 112, " all"}, {1, 47, " |"},  {42, 5, " reservationlist"},
    {1, 43, " ]"},    {1, 45, " }"},  {1, 45, " }"},
    {0, 0, "\n"},
};

static void usage_text(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE_1);
    usage_selection();
    print_help(name, USAGE_2);
}

static const HelpPiece HELP[] = {
    {1, 81, " -b"},
    {1, 99, " begin_time"},
    {0, 0, "\n"},
    {48, 8,
     "     Occurrences of recurring reservations that are active at or after\n     the "
     "begin time are removed; -e must be given as well. The time is\n     specified using "
     "the format [mm/dd[/[cc]yy] ]HH:MM."},
    {0, 0, "\n\n"},
    {1, 83, " -e"},
    {1, 101, " end_time"},
    {0, 0, "\n"},
    {48, 9,
     "     Occurrences that are active at or before the end time are\n     removed. The "
     "time is specified using the format\n     [mm/dd[/[cc]yy] ]HH:MM."},
    {0, 0, "\n\n"},
    {1, 94, " -u"},
    {1, 106, " userlist"},
    {0, 0, "\n"},
    {48, 2,
     "     Removes the reservations owned by the users of this\n     blank-delimited "
     "list."},
    {0, 0, "\n\n"},
    {1, 85, " -g"},
    {1, 107, " grouplist"},
    {0, 0, "\n"},
    {48, 3,
     "     Removes the reservations owned by the Quendar groups of this\n     "
     "blank-delimited list."},
    {0, 0, "\n\n"},
    {1, 86, " -h"},
    {1, 112, " all"},
    {0, 0, "\n"},
    {1, 86, " -h"},
    {1, 105, " hostlist"},
    {0, 0, "\n"},
    {48, 4,
     "     Removes the reservations that use one or more of the machines\n     of this "
     "blank-delimited list, or of all machines."},
    {0, 0, "\n\n"},
    {42, 13, " -B"},
    {1, 112, " all"},
    {0, 0, "\n"},
    {42, 13, " -B"},
    {42, 12, " base_partition_list"},
    {0, 0, "\n"},
    {48, 6,
     "     Removes the reservations that use one or more of the Core Span\n     base "
     "partitions of this blank-delimited list, or of all of them."},
    {0, 0, "\n\n"},
    {1, 97, " -R"},
    {42, 5, " reservationlist"},
    {0, 0, "\n"},
    {48, 7,
     "     Removes the reservations of this blank-delimited list, or with\n     all every "
     "reservation an administrator may remove and the\n     user's own reservations for "
     "anybody else. Reservation IDs take the\n     form [host.]rid[.r[.oid]] where:"},
    {0, 0, "\n"},
};

static void help_text(const char* name) {
    usage_text(name);
    help_common_options(VersionWording::LowestLevel, true);
    print_help(name, HELP);
    help_reservation_id(true);
}

// Has to stay below MyName: statics of one source file are constructed in the order they are
// defined, and run takes MyName as an argument.
static ResRun run(MyName, usage_text, help_text);

// Serves for more than a malformed time: parse_options() also prints it when -b comes without -e
// or the begin time is not before the end time.
static void msg_time() {
    dprintfx(0x83, 49, 4,
             "%1$s: 2512-891  The time must be specified using the format:  "
             "[mm/dd[/[cc]yy] ]HH:MM.\n",
             cmdName);
}

// Printed for an ID that cannot be parsed and also for an occurrence ID combined with -b or -e.
static void msg_id_format() {
    dprintfx(0x83, 47, 6,
             "%1$s: 2512-885 The ID of an existing reservation to which job steps are bound must "
             "be in the format [host.]rid[r[.oid]].\n",
             cmdName);
}

// Leaves two forms of the time: text, which main passes on to the API, and value, which
// parse_options() uses to compare begin with end. given is set last, after both checks have
// passed.
static void take_time(QdGetOpt& opt, string& text, long& value, bool& given) {
    char** w = opt.list();
    int rc = time_words(w, opt.listsize(), text);
    // The words are freed before rc is looked at, so the error path does not have to do it.
    QdGetOpt::freelist(&w);
    if (rc < 0) {
        msg_time();
        run.usage(1);
    }
    value = cvt_dateTime_to_utc(text.data(), cmdName);
    // The colon is asked for separately, so a date without a time of day, such as 12/24, is
    // refused even if the conversion accepts it.
    if (value < 0 || !std::strchr(text.data(), ':')) {
        msg_time();
        run.usage(1);
    }
    given = true;
}

// The user, group and host lists: the refusals print the short usage.
static void take_list(QdGetOpt& opt, char**& list, const char* what, const char* option,
                      void (*errors)(const char*)) {
    // Drops the list of an earlier use of the same option, so with -u ann -u bob just bob remains.
    release_words(list);
    int n = option_words(opt, list);
    // A negative count means that the option had no value; zero means that the value left no
    // usable word. Each has its own message. A null what selects the wording for the host list.
    if (n < 0) {
        if (what)
            msg_no_value(cmdName, what, option, false);
        else
            msg_host_list_missing(cmdName);
        run.usage(1);
    }
    if (n == 0) {
        errors(cmdName);
        run.usage(1);
    }
}

static void removed() {
    dprintfx(0x83, 48, 1,
             "%1$s: The request to remove reservations has been sent to the central manager.\n",
             cmdName);
}

// Has the form that run.report() takes as a callback: the command name first, then the text of the
// return code.
static void not_removed(const char* name, const char* rc) {
    dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n",
             name, "qd_remove_reservation()", rc);
}

// What the command line of qdrmres asks for.
struct RmresOptions {
    // A null list or a false flag means that the option was not given, and the checks in
    // parse_options() depend on these defaults.
    bool quiet = false;
    bool beginGiven = false, endGiven = false;
    string beginText, endText;
    long beginTime = 0, endTime = 0;
    char** ids = nullptr;
    char** users = nullptr;
    char** groups = nullptr;
    char** hosts = nullptr;
    char** basePartitions = nullptr;
};

// Reads the options in command-line order, then checks them together;
// usage errors end the command.
static void parse_options(int argc, char** argv, RmresOptions& o) {
    SimpleVector<string> bare;
    QdGetOpt opt(argc, argv, "qb^e^u^g^h^B^R^", ' ', bare, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'q':
            o.quiet = true;
            break;
        case 'b':
            take_time(opt, o.beginText, o.beginTime, o.beginGiven);
            break;
        case 'e':
            take_time(opt, o.endText, o.endTime, o.endGiven);
            break;
        case 'u':
            take_list(opt, o.users, "userlist", "-u", msg_user_errors);
            break;
        case 'g':
            take_list(opt, o.groups, "grouplist", "-g", msg_group_errors);
            break;
        case 'h':
        case 'B':
            if (c == 'h') {
                take_list(opt, o.hosts, nullptr, "-h", msg_host_errors);
            } else {
                // Follows the steps of take_list() but with its own messages, and an empty result
                // ends the command without the usage text.
                release_words(o.basePartitions);
                int n = option_words(opt, o.basePartitions);
                if (n < 0) {
                    dprintfx(0x83, 45, 3,
                             "%1$s: 2512-877 A base_partition_list was not specified. A "
                             "base_partition_list is required with the -B option.\n",
                             cmdName);
                    run.usage(1);
                }
                if (n == 0) {
                    dprintfx(0x83, 45, 4,
                             "%1$s: 2512-878 Encountered one or more errors while processing "
                             "the list of base partition names.\n",
                             cmdName);
                    run.finish(1);
                }
            }
            // Tested after either option is read, so the conflict is found whichever of the two
            // comes first.
            if ((c == 'h' && o.basePartitions) || (c == 'B' && o.hosts)) {
                msg_not_compatible_with(cmdName, "-B", "-h");
                run.usage(1);
            }
            break;
        case 'R': {
            // Unlike the other lists, -R may be given just once.
            if (o.ids) run.usage(1);
            int n = option_words(opt, o.ids);
            if (n < 0) {
                msg_no_value(cmdName, "reservationlist", "-R", false);
                run.usage(1);
            }
            // The word all has to stand alone: -R all is accepted without an ID check, while -R
            // all 12 is a usage error.
            if (n > 0 && !std::strcmp(o.ids[0], "all")) {
                if (n > 1) run.usage(1);
                break;
            }
            for (int i = 0; i < n; i++)
                if (parseReservationIdType(o.ids[i]) == QD_RID_INVALID) {
                    msg_id_format();
                    run.usage(1);
                }
            break;
        }
        default:
            run.useStdout();
            run.usage(1);
        }
    }

    // An end time may stand alone, but a begin time needs an end time later than itself; equal
    // times are refused.
    if ((o.beginGiven && !o.endGiven) || (o.beginGiven && o.endGiven && o.beginTime >= o.endTime)) {
        msg_time();
        run.usage(1);
    }
    // This has to wait until the options are all read, because -b or -e may follow -R. The loop
    // relies on the null pointer that ends the list, and a null list skips it.
    if (o.beginGiven || o.endGiven)
        for (char** i = o.ids; i && *i; i++)
            if (parseReservationIdType(*i) == QD_RID_OCCURRENCE) {
                msg_id_format();
                run.usage(1);
            }
    // At least one selection is required, so -q alone does not lead to a request.
    if (!o.hosts && !o.users && !o.groups && !o.beginGiven && !o.endGiven && !o.ids &&
        !o.basePartitions)
        run.usage(1);
}

int main(int argc, char** argv) {
    run.start(argc, argv);
    RmresOptions o;
    parse_options(argc, argv, o);

    REMOVE_RESERVATION_PARAM record;
    int rc = qd_init_remove_reservation_param(410, &record);
    if (rc != 0) not_removed(cmdName, reservation_rc(rc));
    // The record borrows these pointers, so the lists have to stay allocated until the API call
    // has returned.
    record.ids = o.ids;
    record.users = o.users;
    record.groups = o.groups;
    record.hosts = o.hosts;
    record.base_partitions = o.basePartitions;
    // The record takes plain char pointers, so the texts are copied; a time that was not given
    // stays null, which free() accepts later.
    char* begin_copy = o.beginGiven && !o.beginText.empty() ? strdup(o.beginText.data()) : nullptr;
    char* end_copy = o.endGiven && !o.endText.empty() ? strdup(o.endText.data()) : nullptr;
    record.begin_time = begin_copy;
    record.end_time = end_copy;

    QdError* err = nullptr;
    rc = qd_remove_reservation_xtnd(410, &err, &record);
    std::free(begin_copy);
    std::free(end_copy);
    for (char** l : {o.ids, o.users, o.groups, o.hosts, o.basePartitions})
        release_words(l);
    // -q suppresses just this success message; failures are reported regardless. err may still be
    // null here, and deleting a null pointer does nothing.
    if (rc == QD_RES_OK) {
        if (!o.quiet) removed();
        delete err;
        run.finish(0);
    }
    run.report(rc, &err, "qd_remove_reservation()", nullptr, not_removed);
}
