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

static char cmdName[] = "qdrmres";
static string MyName = cmdName;

static void usage_text(const char* name) {
    usage_info_options(name);
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 65, " -q");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 81, " -b");
    dprintfx(0x83, 1, 99, " begin_time");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 42, " [");
    dprintfx(0x83, 1, 83, " -e");
    dprintfx(0x83, 1, 101, " end_time");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 44, " {");
    usage_selection();
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 1, 97, " -R");
    dprintfx(0x83, 1, 44, " {");
    dprintfx(0x83, 1, 112, " all");
    dprintfx(0x83, 1, 47, " |");
    dprintfx(0x83, 42, 5, " reservationlist");
    dprintfx(0x83, 1, 43, " ]");
    dprintfx(0x83, 1, 45, " }");
    dprintfx(0x83, 1, 45, " }");
    dprintfx(1, "\n");
}

static void help_text(const char* name) {
    usage_text(name);
    help_common_options(VersionWording::LowestLevel, true);
    dprintfx(0x83, 1, 81, " -b");
    dprintfx(0x83, 1, 99, " begin_time");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 8,
             "     Occurrences of recurring reservations that are active at or after\n     the "
             "begin time are removed; -e must be given as well. The time is\n     specified using "
             "the format [mm/dd[/[cc]yy] ]HH:MM.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 83, " -e");
    dprintfx(0x83, 1, 101, " end_time");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 9,
             "     Occurrences that are active at or before the end time are\n     removed. The "
             "time is specified using the format\n     [mm/dd[/[cc]yy] ]HH:MM.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 94, " -u");
    dprintfx(0x83, 1, 106, " userlist");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 2,
             "     Removes the reservations owned by the users of this\n     blank-delimited "
             "list.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 85, " -g");
    dprintfx(0x83, 1, 107, " grouplist");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 3,
             "     Removes the reservations owned by the Quendar groups of this\n     "
             "blank-delimited list.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 86, " -h");
    dprintfx(0x83, 1, 112, " all");
    dprintfx(1, "\n");
    dprintfx(0x83, 1, 86, " -h");
    dprintfx(0x83, 1, 105, " hostlist");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 4,
             "     Removes the reservations that use one or more of the machines\n     of this "
             "blank-delimited list, or of all machines.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 42, 13, " -B");
    dprintfx(0x83, 1, 112, " all");
    dprintfx(1, "\n");
    dprintfx(0x83, 42, 13, " -B");
    dprintfx(0x83, 42, 12, " base_partition_list");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 6,
             "     Removes the reservations that use one or more of the Core Span\n     base "
             "partitions of this blank-delimited list, or of all of them.");
    dprintfx(1, "\n\n");
    dprintfx(0x83, 1, 97, " -R");
    dprintfx(0x83, 42, 5, " reservationlist");
    dprintfx(1, "\n");
    dprintfx(0x83, 48, 7,
             "     Removes the reservations of this blank-delimited list, or with\n     all every "
             "reservation an administrator may remove and the\n     user's own reservations for "
             "anybody else. Reservation IDs take the\n     form [host.]rid[.r[.oid]] where:");
    dprintfx(1, "\n");
    help_reservation_id();
}

static ResRun run(MyName, usage_text, help_text);

static void msg_time() {
    dprintfx(0x83, 49, 4,
             "%1$s: 2512-891  The time must be specified using the format:  "
             "[mm/dd[/[cc]yy] ]HH:MM.\n",
             cmdName);
}

static void msg_id_format() {
    dprintfx(0x83, 47, 6,
             "%1$s: 2512-885 The ID of an existing reservation to which job steps are bound must "
             "be in the format [host.]rid[r[.oid]].\n",
             cmdName);
}

static void take_time(QdGetOpt& opt, string& text, long& value, bool& given) {
    char** w = opt.list();
    int rc = time_words(w, opt.listsize(), text);
    QdGetOpt::freelist(&w);
    if (rc < 0) {
        msg_time();
        run.usage(1);
    }
    value = cvt_dateTime_to_utc(text.data(), cmdName);
    if (value < 0 || !std::strchr(text.data(), ':')) {
        msg_time();
        run.usage(1);
    }
    given = true;
}

// The user, group and host lists: the refusals print the short usage.
static void take_list(QdGetOpt& opt, char**& list, const char* what, const char* option,
                      void (*errors)(const char*)) {
    release_words(list);
    int n = option_words(opt, list);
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

static void not_removed(const char* name, const char* rc) {
    dprintfx(0x83, 45, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n",
             name, "qd_remove_reservation()", rc);
}

int main(int argc, char** argv) {
    run.start(argc, argv);

    bool quiet = false, b_given = false, e_given = false;
    string begin_text, end_text;
    long begin_time = 0, end_time = 0;
    char **ids = nullptr, **users = nullptr, **groups = nullptr, **hosts = nullptr, **bps = nullptr;

    SimpleVector<string> bare;
    QdGetOpt opt(argc, argv, "qb^e^u^g^h^B^R^", ' ', bare, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'q':
            quiet = true;
            break;
        case 'b':
            take_time(opt, begin_text, begin_time, b_given);
            break;
        case 'e':
            take_time(opt, end_text, end_time, e_given);
            break;
        case 'u':
            take_list(opt, users, "userlist", "-u", msg_user_errors);
            break;
        case 'g':
            take_list(opt, groups, "grouplist", "-g", msg_group_errors);
            break;
        case 'h':
        case 'B':
            if (c == 'h') {
                take_list(opt, hosts, nullptr, "-h", msg_host_errors);
            } else {
                release_words(bps);
                int n = option_words(opt, bps);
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
            if ((c == 'h' && bps) || (c == 'B' && hosts)) {
                msg_not_compatible_with(cmdName, "-B", "-h");
                run.usage(1);
            }
            break;
        case 'R': {
            if (ids) run.usage(1);
            int n = option_words(opt, ids);
            if (n < 0) {
                msg_no_value(cmdName, "reservationlist", "-R", false);
                run.usage(1);
            }
            if (n > 0 && !std::strcmp(ids[0], "all")) {
                if (n > 1) run.usage(1);
                break;
            }
            for (int i = 0; i < n; i++)
                if (parseReservationIdType(ids[i]) == QD_RID_INVALID) {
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

    if ((b_given && !e_given) || (b_given && e_given && begin_time >= end_time)) {
        msg_time();
        run.usage(1);
    }
    if (b_given || e_given)
        for (char** i = ids; i && *i; i++)
            if (parseReservationIdType(*i) == QD_RID_OCCURRENCE) {
                msg_id_format();
                run.usage(1);
            }
    if (!hosts && !users && !groups && !b_given && !e_given && !ids && !bps) run.usage(1);

    REMOVE_RESERVATION_PARAM record;
    int rc = qd_init_remove_reservation_param(410, &record);
    if (rc != 0) not_removed(cmdName, reservation_rc(rc));
    record.ids = ids;
    record.users = users;
    record.groups = groups;
    record.hosts = hosts;
    record.base_partitions = bps;
    char* begin_copy = b_given && !begin_text.empty() ? strdup(begin_text.data()) : nullptr;
    char* end_copy = e_given && !end_text.empty() ? strdup(end_text.data()) : nullptr;
    record.begin_time = begin_copy;
    record.end_time = end_copy;

    QdError* err = nullptr;
    rc = qd_remove_reservation_xtnd(410, &err, &record);
    std::free(begin_copy);
    std::free(end_copy);
    for (char** l : {ids, users, groups, hosts, bps})
        release_words(l);
    if (rc == QD_RES_OK) {
        if (!quiet) removed();
        delete err;
        run.finish(0);
    }
    run.report(rc, &err, "qd_remove_reservation()", nullptr, not_removed);
}
