// qdqres: lists advance reservations.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "HelpOptions.h"
#include "ResCommand.h"
#include "ResHelp.h"
#include "ResListing.h"
#include "api/CommandObjects.h"
#include "api/QdQueryReservations.h"
#include "api/ReservationApi.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/JobQueryRequest.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdGetOpt.h"

// A writable array and not a literal, as it is passed on to the helpers as the command's name. It
// and MyName must stay above run, whose constructor uses MyName: objects of one source file are
// initialized in the order they are defined.
static char cmdName[] = "qdqres";
static string MyName = cmdName;

// Each piece is a message set, a message number and its text. The list ends with an opened
// bracket, which the selection options printed after it continue.
static const HelpPiece USAGE_1[] = {
    {1, 67, " -W"}, {1, 47, " |"}, {1, 42, " ["},  {1, 54, " -l"}, {1, 47, " |"}, {1, 92, " -r"},
    {1, 43, " ]"},  {1, 42, " ["}, {1, 51, " -s"}, {1, 43, " ]"},  {1, 42, " ["},
};

// The brace closed near the end was opened by pieces printed earlier, so this list makes sense
// only as the last part of the synopsis. The pieces with 0, 0 hold plain line breaks.
static const HelpPiece USAGE_2[] = {
    {1, 42, " ["}, {1, 81, " -b"}, {1, 99, " begin_time"},      {1, 43, " ]"},
    {1, 42, " ["}, {1, 83, " -e"}, {1, 101, " end_time"},       {1, 43, " ]"},
    {1, 47, " |"}, {1, 97, " -R"}, {42, 5, " reservationlist"}, {1, 43, " ]"},
    {1, 45, " }"}, {0, 0, "\n"},
};

// The four calls print one sentence in parts, so their order is the order of the synopsis.
static void usage_text(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE_1);
    usage_selection();
    print_help(name, USAGE_2);
}

// The texts bring no blank lines between options; the 0, 0 pieces do. The last text stops at
// "where:", and help_reservation_id, called right after this list, carries on from there.
static const HelpPiece HELP[] = {
    {1, 68,
     " -W  Specifies that the width of columns in tabular output will be\n     increased "
     "to fit widest entry."},
    {0, 0, "\n\n"},
    {1, 54, " -l"},
    {52, 1,
     "  Specifies that a long listing be generated for each\n     reservation to be "
     "queried."},
    {0, 0, "\n\n"},
    {1, 92, " -r"},
    {52, 2,
     "  Specifies raw mode for output. Each reservation will occupy\n     one line "
     "with the output fields separated by an exclamation point(!)."},
    {0, 0, "\n\n"},
    {1, 51, " -s"},
    {52, 3,
     "  Specifies that short hostnames will be used in the output\n     of machine "
     "names."},
    {0, 0, "\n\n"},
    {1, 94, " -u"},
    {1, 106, " userlist"},
    {0, 0, "\n\n"},
    {52, 4,
     "     Specifies a blank-delimited list of users. Reservations\n     to be queried are "
     "owned by one of these users."},
    {0, 0, "\n\n"},
    {1, 85, " -g"},
    {1, 107, " grouplist"},
    {0, 0, "\n\n"},
    {52, 5,
     "     Specifies a blank-delimited list of Quendar groups.\n     Reservations to be "
     "queried are owned by one of these groups."},
    {0, 0, "\n\n"},
    {1, 86, " -h"},
    {1, 112, " all"},
    {0, 0, "\n"},
    {1, 86, " -h"},
    {1, 105, " hostlist"},
    {0, 0, "\n\n"},
    {52, 6,
     "     Specifies a blank-delimited list of machines or all machines. Reservations\n   "
     "  to be queried use one or more of these machines."},
    {0, 0, "\n\n"},
    {42, 13, " -B"},
    {1, 112, " all"},
    {0, 0, "\n"},
    {42, 13, " -B"},
    {42, 12, " base_partition_list"},
    {0, 0, "\n\n"},
    {52, 30,
     "     Specifies all or a blank-delimited list of base partitions\n     in the Core "
     "Span system. Reservations to be queried use\n     one or more of these base "
     "partitions.\n"},
    {0, 0, "\n\n"},
    {1, 81, " -b"},
    {1, 99, " begin_time"},
    {0, 0, "\n\n"},
    {52, 7,
     "     Reservations to be queried are active at or after the\n     specified begin "
     "time.\n     The -b flag can be used in conjunction with the -e flag to query\n     "
     "reservations expected to be active between the begin and end\n     times. The "
     "begin_time should be specified using the format\n     [mm/dd[/[cc]yy] ]HH:MM. "
     "Hours must be specified using a 24-hour\n     clock. If begin_time is not "
     "specified, reservations which begin\n     at any time are considered."},
    {0, 0, "\n\n"},
    {1, 83, " -e"},
    {1, 101, " end_time"},
    {0, 0, "\n\n"},
    {52, 8,
     "     Reservations to be queried are active at or before the\n     specified end "
     "time.\n     The -e flag can be used in conjunction with the -b flag to query\n     "
     "reservations expected to be active between the begin and end\n     times. The "
     "end_time should be specified using the format\n     [mm/dd[/[cc]yy] ]HH:MM. "
     "Hours must be specified using a 24-hour\n     clock. If end_time is not "
     "specified, reservations which end\n     at any time are considered."},
    {0, 0, "\n\n"},
    {1, 97, " -R"},
    {42, 5, " reservationlist"},
    {0, 0, "\n\n"},
    {52, 9,
     "     Specifies a blank-delimited list of reservation IDs to be\n     queried. Input "
     "for reservation IDs takes the form [host.]rid[.r]\n     where:"},
    {0, 0, "\n\n"},
};

static void help_text(const char* name) {
    usage_text(name);
    // The common options come between the synopsis and the command's own, so they are not repeated
    // in HELP.
    help_common_options(VersionWording::LowestLevel, false);
    print_help(name, HELP);
    help_reservation_id();
}

// Holds the two text functions, so that run.usage can print the synopsis from wherever the options
// are refused.
static ResRun run(MyName, usage_text, help_text);

// 2512-891, as message 43/30 of the time options and 49/4 of the checks.
static void msg_time_format(bool check) {
    if (check)
        dprintfx(0x83, 49, 4,
                 "%1$s: 2512-891  The time must be specified using the format:  "
                 "[mm/dd[/[cc]yy] ]HH:MM.\n",
                 cmdName);
    else
        dprintfx(0x83, 43, 30,
                 "%1$s: 2512-891  The time must be specified using the format:  "
                 "[mm/dd[/[cc]yy] ]HH:MM.\n",
                 cmdName);
}

static void msg_rid_errors() {
    dprintfx(0x83, 14, 631,
             "%1$s: 2512-252 Encountered one or more errors while processing the list of "
             "reservation IDs.\n",
             cmdName);
}

static void msg_none() {
    dprintfx(0x83, 52, 29, "%1$s: There is currently no reservation status to report.\n", cmdName);
}

// A word list of a selection option into list; the missing-list and
// no-entry refusals end the run.
static void take_list(QdGetOpt& opt, char**& list, int& len, void (*missing)(), void (*errors)()) {
    // A repeated option replaces its earlier list: after -u a -u b only b is left. On first use
    // the list is still null.
    release_words(list);
    len = option_words(opt, list);
    // A negative length means that the option had no list, which brings up the usage. Zero means
    // that no entry was usable, and the run ends without it. Lambdas can be passed for both
    // messages because they capture nothing.
    if (len < 0) {
        missing();
        run.usage(1);
    }
    if (len == 0) {
        errors();
        run.finish(1);
    }
}

static void take_time(QdGetOpt& opt, int& flag, string& text, long& value) {
    char** w = opt.list();
    int n = opt.listsize();
    // The flag records that the option was given, since the value alone could not tell a time from
    // an untouched default.
    flag = 1;
    if (n == 0) {
        msg_time_format(false);
        run.usage(1);
    }
    // A time is one word, as in 10:30, or two when a date precedes it, as in 12/24 10:30. More
    // words cannot form one.
    if (n > 2) {
        QdGetOpt::freelist(&w);
        run.usage(1);
    }
    // The words are joined into text before they are freed; the conversion then works on text
    // alone.
    time_words(w, n, text);
    QdGetOpt::freelist(&w);
    value = cvt_dateTime_to_utc(text.data(), cmdName);
    // Negative values are kept for times that cannot be converted, so the checks made later can
    // compare the two times directly.
    if (value < 0) {
        msg_time_format(false);
        run.usage(1);
    }
}

// The lists and options of qdqres's command line; the rest of what it asks
// for is kept in the global qdqres, which the listings read.
struct QresOptions {
    // These lists are allocated by the option parser and stay null when their option is not given.
    // main releases them once the query has used them.
    char** userlist = nullptr;
    char** grouplist = nullptr;
    char** hostlist = nullptr;
    char** basepartitionlist = nullptr;
    char** reservationlist = nullptr;
    int userlist_len = 0, grouplist_len = 0, hostlist_len = 0, basepartitionlist_len = 0,
        reservationlist_len = 0;
    // Kept apart from the lists so that conflicting options can be found in either order.
    bool u_given = false, g_given = false, h_given = false, B_given = false, l_given = false,
         r_given = false;
    string begin_time_str, end_time_str;
};

// Reads the options in command-line order, then checks them together;
// usage errors end the command.
static void parse_options(int argc, char** argv, QresOptions& o) {

    SimpleVector<string> bare;
    // A letter followed by ^ takes a list of words; l, r, s and W stand alone. A new option needs
    // its letter here and a case below, otherwise it ends in the usage text.
    QdGetOpt opt(argc, argv, "lrsu^g^h^b^e^R^B^W", ' ', bare, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'l':
        case 'r':
            // Whichever of the two comes second finds the other's flag set. For -l -r the message
            // names -r first and then -l.
            if ((c == 'l' && o.r_given) || (c == 'r' && o.l_given)) {
                dprintfx(0x83, 1, 30,
                         "%1$s: 2512-038 The %2$s option and the %3$s option are not "
                         "compatible.\n",
                         cmdName, c == 'l' ? "-l" : "-r", c == 'l' ? "-r" : "-l");
                run.usage(1);
            }
            // The mode is added to only on the first occurrence. Without the test, -l -l would add
            // 4, the amount that stands for -r.
            if (c == 'l' && !o.l_given) qdqres.query_mode += 2;
            if (c == 'r' && !o.r_given) qdqres.query_mode += 4;
            (c == 'l' ? o.l_given : o.r_given) = true;
            break;
        case 's':
            qdqres.s_option = 1;
            break;
        case 'W':
            qdqres.W_option = 1;
            break;
        case 'u':
            // The list is read before any conflict is looked at, so an empty list is reported
            // first.
            take_list(
                opt, o.userlist, o.userlist_len,
                [] {
                    dprintfx(0x83, 14, 318,
                             "%1$s: 2512-251 No userlist was specified. A userlist is required "
                             "with the -u option.\n",
                             cmdName);
                },
                [] { msg_user_errors(cmdName); });
            o.u_given = true;
            break;
        case 'g':
            take_list(
                opt, o.grouplist, o.grouplist_len,
                [] { msg_no_value(cmdName, "grouplist", "-g", false); },
                [] { msg_group_errors(cmdName); });
            o.g_given = true;
            break;
        case 'h':
        case 'B':
            // Hosts and base partitions share this case because they exclude each other. The test
            // comes after the list has been read, so -B without a list fails for that reason even
            // when -h was given before.
            if (c == 'h')
                take_list(
                    opt, o.hostlist, o.hostlist_len, [] { msg_host_list_missing(cmdName); },
                    [] { msg_host_errors(cmdName); });
            else
                take_list(
                    opt, o.basepartitionlist, o.basepartitionlist_len,
                    [] {
                        dprintfx(0x83, 45, 3,
                                 "%1$s: 2512-877 A base_partition_list was not specified. A "
                                 "base_partition_list is required with the -B option.\n",
                                 cmdName);
                    },
                    [] {
                        dprintfx(0x83, 45, 4,
                                 "%1$s: 2512-878 Encountered one or more errors while "
                                 "processing the list of base partition names.\n",
                                 cmdName);
                    });
            // Only the other option's flag is tested, so repeating -h or -B is allowed and
            // replaces the list.
            if ((c == 'h' && o.B_given) || (c == 'B' && o.h_given)) {
                msg_not_compatible_with(cmdName, "-B", "-h");
                run.usage(1);
            }
            (c == 'h' ? o.h_given : o.B_given) = true;
            break;
        case 'b':
            take_time(opt, qdqres.b_option, o.begin_time_str, qdqres.begin_time_int);
            break;
        case 'e':
            take_time(opt, qdqres.e_option, o.end_time_str, qdqres.end_time_int);
            break;
        case 'R':
            qdqres.R_option = 1;
            take_list(
                opt, o.reservationlist, o.reservationlist_len,
                [] { msg_no_value(cmdName, "reservationlist", "-R", true); }, msg_rid_errors);
            break;
        default:
            // The usage text goes to standard output here, unlike after the other refusals, while
            // the code is still 1.
            run.useStdout();
            run.usage(1);
        }
    }

    // These checks wait until the whole command line has been read, because they depend on options
    // that may come in any order. Without -R none of them applies.
    if (qdqres.R_option) {
        // A begin time needs an end time here, whereas an end time alone is accepted.
        if (qdqres.b_option && !qdqres.e_option) {
            msg_time_format(true);
            run.usage(1);
        }
        // The end must be later than the begin; equal times are refused. Both were converted by
        // take_time and are compared as plain numbers.
        if (qdqres.b_option && qdqres.e_option && qdqres.end_time_int <= qdqres.begin_time_int) {
            msg_time_format(true);
            run.usage(1);
        }
        // A time range cannot be combined with an id that already names a single occurrence. One
        // such id refuses the whole list.
        if (qdqres.b_option || qdqres.e_option)
            for (int i = 0; i < o.reservationlist_len; i++)
                if (parseReservationIdType(o.reservationlist[i]) == QD_RID_OCCURRENCE) {
                    msg_rid_errors();
                    run.finish(1);
                }
        // -R already names the reservations, so the options that select by owner or machine are
        // refused beside it.
        if (o.u_given || o.g_given || o.h_given || o.B_given) {
            msg_not_compatible_with(cmdName, "-R", "-u, -g, -h, -B, -b, -e");
            run.usage(1);
        }
    }
}

int main(int argc, char** argv) {
    run.start(argc, argv);
    // The start checked that the configuration is there.
    qdqres.cs_support = QdNetProcess::theConfig->cluster()->coreSpanSupport();
    // (nl_catd)-1 is what catopen returns on failure; catgets then gives back its default text, so
    // the listings need no test of their own.
    qdqres.catd = Printer::defPrinter() ? Printer::defPrinter()->catalogHandle() : (nl_catd)-1;

    QresOptions o;
    parse_options(argc, argv, o);

    QdQuery* queryObj = qd_query(QD_QUERY_RESERVATIONS);
    if (!queryObj) InternalErrors();
    // The listings reach the query through the global, so it has to be set before any of them
    // runs.
    qdqres.queryObj = queryObj;
    // -B and -R each send a single selection. Only -u, -g and -h can go into the same query
    // together, in the last branch.
    if (o.B_given) {
        qd_set_request(queryObj, QF_CS_BASE_PARTITIONS, o.basepartitionlist, 0);
    } else if (qdqres.R_option) {
        // Each id is kept in two forms: the full one in reservationlist_with_oid for the listings,
        // and the one sent to the daemon, written back into the option's list.
        for (int i = 0; i < o.reservationlist_len; i++) {
            string id = o.reservationlist[i];
            int rc;
            if (parseReservationIdType(o.reservationlist[i]) == QD_RID_OCCURRENCE) {
                int oid;
                rc = formFullRid(id, oid);
                if (rc >= 0) {
                    qdqres.reservationlist_with_oid.push_back(id.data());
                    // The full id was stored just before, as the occurrence is lost here: the
                    // request names the reservation without it.
                    id = cut_occurrence_id(id);
                }
            } else {
                rc = formFullRid(id);
                if (rc >= 0) qdqres.reservationlist_with_oid.push_back(id.data());
            }
            // One id that cannot be completed ends the run before the daemon is asked, even if the
            // others are good.
            if (rc < 0) {
                dprintfx(0x83, 43, 25,
                         "%1$s: 2512-870 Encountered one or more errors while processing the "
                         "list of reservation IDs.\n",
                         cmdName);
                run.finish(1);
            }
            // The new text is longer or shorter than the old word, so the word is replaced, not
            // overwritten. strdup gives memory of its own, since id ends with this pass of the
            // loop.
            std::free(o.reservationlist[i]);
            o.reservationlist[i] = strdup(id.data());
        }
        std::vector<std::string>& l = qdqres.reservationlist_with_oid;
        // unique removes only neighbours that are equal, so the list has to be sorted first: b, a,
        // b becomes a, b, b and then a, b.
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        qd_set_request(queryObj, QF_RESERVATION_IDS, o.reservationlist, 0);
    } else if (!o.u_given && !o.g_given && !o.h_given) {
        // Without a selection all reservations are asked for, and this request takes no list.
        qd_set_request(queryObj, QF_ALL, nullptr, 0);
    } else {
        if (o.u_given) qd_set_request(queryObj, QF_USERS, o.userlist, 0);
        if (o.g_given) qd_set_request(queryObj, QF_GROUPS, o.grouplist, 0);
        if (o.h_given) qd_set_request(queryObj, QF_HOSTS, o.hostlist, 0);
    }

    int count = 0, err = 0;
    QdDataObject* first = qd_get_objs(queryObj, QD_DAEMON_CENTRAL_MANAGER, nullptr, &count, &err);
    // The error is tested before the empty result, so a daemon that could not be asked is not
    // reported as having no reservations.
    if (err < 0) {
        dprintfx(0x83, 15, 112,
                 "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on "
                 "host %3$s.\n",
                 cmdName, "Quend_negotiator", qd_last_central_manager().data());
        run.finish(1);
    }
    // Having nothing to list is a normal end with code 0. The query is released here because the
    // run does not come back from finish.
    if (!first || count < 1) {
        msg_none();
        qd_free_objs(queryObj);
        qd_deallocate(queryObj);
        run.finish(0);
    }

    // The count is cleared before the first listing pass, since the test for -R further down
    // relies on what that pass leaves in it.
    qdqres.res_rec_size = 0;
    // -R with an end time gives the long listing whatever was chosen, so it also replaces the raw
    // mode of -r.
    if (qdqres.R_option && qdqres.e_option) qdqres.query_mode = 2;
    // 2 comes from -l and 4 from -r. Both use the same function, which can tell them apart by the
    // global query_mode.
    if (qdqres.query_mode == 2 || qdqres.query_mode == 4) {
        DisplayLongList(first);
        // Reservations may have arrived without one being shown, and the user is then told so.
        if (qdqres.display_record_number == 0) msg_none();
    } else {
        // The columns get their defaults before the first pass, so widths set by that pass are not
        // overwritten.
        init_default_disp_recs();
        // This pass goes over the reservations ahead of the output. For -W it comes before the
        // header so that the widths can be known by then, and for -R it settles whether there is
        // anything to show.
        if (qdqres.W_option || qdqres.R_option) DisplayStandardList(8, first);
        if (qdqres.R_option && qdqres.res_rec_size == 0) {
            msg_none();
        } else {
            // Passes 1 and 2 get no reservations, only pass 4 does. They follow the test above, so
            // a -R list without a match prints the message and no empty table.
            DisplayStandardList(1, nullptr);
            DisplayStandardList(2, nullptr);
            DisplayStandardList(4, first);
        }
    }
    // The objects go first, then the query that delivered them; first must not be used from here
    // on.
    qd_free_objs(queryObj);
    qd_deallocate(queryObj);
    // Lists whose option was not given are still null here and are passed on all the same. The ids
    // replaced for -R are released in the same way as the parser's own words.
    for (char** l : {o.userlist, o.grouplist, o.hostlist, o.basepartitionlist, o.reservationlist})
        release_words(l);
    run.finish(0);
}
