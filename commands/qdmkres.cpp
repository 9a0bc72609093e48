// qdmkres: makes an advance reservation.
#include <cstdlib>
#include <cstring>

#include "HelpOptions.h"
#include "ResCommand.h"
#include "ResHelp.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

static char cmdName[] = "qdmkres";
// Has to stay above run, whose constructor takes it: objects at file scope are initialized in the
// order of their definition.
static string MyName = cmdName;

// The usage line is cut where usage_yes_no() has to add its part. This piece ends inside the
// bracket opened for -s, USAGE_2 closes it and opens the one for -i, and USAGE_3 closes that, so
// the three make sense only in the order usage_text() prints them.
static const HelpPiece USAGE_1[] = {
    {1, 42, " ["},
    {1, 65, " -q"},
    {1, 43, " ]"},
    {1, 98, " -t"},
    {42, 2, " start_time"},
    {1, 82, " -d"},
    {42, 3, " duration"},
    {1, 44, " {"},
    {1, 88, " -n"},
    {42, 4, " number_of_nodes"},
    {1, 47, " |"},
    {1, 86, " -h"},
    {42, 17, " free"},
    {1, 47, " |"},
    {1, 86, " -h"},
    {1, 105, " hostlist"},
    {1, 47, " |"},
    {1, 87, " -j"},
    {1, 108, " jobstep"},
    {1, 47, " |"},
    {1, 84, " -f"},
    {1, 109, " job_command_file"},
    {1, 47, " |"},
    {42, 15, " -c"},
    {42, 16, " number_of_cs_cnodes"},
    {1, 47, " |"},
    {1, 80, " -F"},
    {1, 110, " host_file"},
    {1, 45, " }"},
    {1, 42, " ["},
    {1, 95, " -U"},
    {1, 106, " userlist"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 96, " -G"},
    {1, 107, " grouplist"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 51, " -s"},
};

static const HelpPiece USAGE_2[] = {
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 89, " -i"},
};

static const HelpPiece USAGE_3[] = {
    {1, 43, " ]"}, {1, 42, " ["}, {1, 85, " -g"}, {1, 104, " group"},
    {1, 43, " ]"}, {1, 42, " ["}, {1, 90, " -m"}, {1, 111, " binding_method"},
    {1, 43, " ]"}, {1, 42, " ["}, {1, 83, " -e"}, {1, 100, " expiration"},
    {1, 43, " ]"}, {1, 45, " }"}, {0, 0, "\n"},
};

static void usage_text(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE_1);
    usage_yes_no();
    print_help(name, USAGE_2);
    usage_yes_no();
    print_help(name, USAGE_3);
}

// Stops after -f because help_cs_cnodes() supplies the next entry. HELP_2 then ends on the bare
// heading -s and HELP_3 on -i; usage_yes_no() completes each heading, and the piece after it
// begins with the line end.
static const HelpPiece HELP_1[] = {
    {1, 98, " -t"},
    {42, 2, " start_time"},
    {0, 0, "\n"},
    {44, 17,
     "     Specifies the start time of the reservation. For a one-time\n     reservation "
     "use the format [mm/dd[/[cc]yy] ]HH:MM with hours on a\n     24-hour clock. For a "
     "recurring reservation use the crontab format\n     'minute hour day_of_month month "
     "day_of_week', quoted as one word,\n     optionally followed by the start time of "
     "the first occurrence."},
    {0, 0, "\n\n"},
    {1, 82, " -d"},
    {42, 3, " duration"},
    {0, 0, "\n"},
    {44, 3, "     Specifies the duration of the reservation in minutes."},
    {0, 0, "\n\n"},
    {1, 88, " -n"},
    {42, 4, " number_of_nodes"},
    {0, 0, "\n"},
    {44, 4, "     Specifies the number of nodes to reserve."},
    {0, 0, "\n\n"},
    {1, 86, " -h"},
    {42, 17, " free"},
    {0, 0, "\n"},
    {1, 86, " -h"},
    {1, 105, " hostlist"},
    {0, 0, "\n"},
    {44, 5,
     "     Specifies a blank-delimited list of machines to reserve. The\n     request fails "
     "unless every listed node can be reserved. free reserves\n     every machine "
     "available to the reservation that runs an active\n     Quend_startd; it succeeds "
     "when at least one node can be included."},
    {0, 0, "\n\n"},
    {1, 87, " -j"},
    {1, 108, " jobstep"},
    {0, 0, "\n"},
    {44, 6,
     "     Specifies a job step in an idle-like state whose requirements\n     select the "
     "nodes to reserve, in the form:"},
    {0, 0, "\n"},
    {42, 7, "     [host.]jobid.stepid"},
    {0, 0, "\n"},
    {42, 8,
     "     host is the machine the job was submitted to (default: the local\n     "
     "machine); jobid and stepid are the numbers of the job and step."},
    {0, 0, "\n"},
    {42, 18, "     For a step of type core_span only Core Span compute nodes are\n     reserved."},
    {0, 0, "\n\n"},
    {1, 84, " -f"},
    {1, 109, " job_command_file"},
    {0, 0, "\n"},
    {44, 7,
     "     Submits the job command file, uses its first step to choose the\n     nodes and "
     "binds all its steps to the reservation; when the\n     reservation fails the steps "
     "stay in the NotQueued state. The new\n     job id is shown."},
    {0, 0, "\n\n"},
};

static const HelpPiece HELP_2[] = {
    {1, 80, " -F"},
    {1, 110, " host_file"},
    {0, 0, "\n"},
    {44, 15,
     "     Names a file, relative to the working directory unless a full\n     path, with "
     "one host name per line; blank lines and lines beginning\n     with '#' are "
     "ignored. The request fails unless every node can be\n     reserved."},
    {0, 0, "\n\n"},
    {1, 95, " -U"},
    {1, 106, " userlist"},
    {0, 0, "\n"},
    {44, 8, "     Specifies a blank-delimited list of users who may use the\n     reservation."},
    {0, 0, "\n\n"},
    {1, 96, " -G"},
    {1, 107, " grouplist"},
    {0, 0, "\n"},
    {44, 9,
     "     Specifies a blank-delimited list of Quendar groups whose users\n     may use the "
     "reservation."},
    {0, 0, "\n\n"},
    {1, 51, " -s"},
};

static const HelpPiece HELP_3[] = {
    {0, 0, "\n"},
    {44, 10,
     "     yes lets jobs that are not bound to the reservation use its\n     nodes when "
     "its own jobs leave them idle (SHARED). The default is no."},
    {0, 0, "\n\n"},
    {1, 89, " -i"},
};

static const HelpPiece HELP_4[] = {
    {0, 0, "\n"},
    {44, 11,
     "     yes removes the reservation when its nodes become idle\n     (REMOVE_ON_IDLE); "
     "on a recurring reservation only the active\n     occurrence is removed. The default "
     "is no."},
    {0, 0, "\n\n"},
    {1, 85, " -g"},
    {1, 104, " group"},
    {0, 0, "\n"},
    {44, 12, "     Specifies the Quendar group that owns the reservation."},
    {0, 0, "\n\n"},
};

// The calls between the arrays fill the gaps left in them, so a change in the order here or at the
// end of an array breaks a heading apart from its text.
static void help_text(const char* name) {
    usage_text(name);
    help_common_options(VersionWording::LowestLevel, true);
    print_help(name, HELP_1);
    help_cs_cnodes();
    print_help(name, HELP_2);
    usage_yes_no();
    print_help(name, HELP_3);
    usage_yes_no();
    print_help(name, HELP_4);
    help_binding_method();
    help_expiration();
    help_time_out();
}

// Holds the command's name and its two text callbacks; parse_options() and main() both end the
// command through it when the input is bad.
static ResRun run(MyName, usage_text, help_text);

// Lists the node options that c excludes, for the message about a second one. The default serves
// F, the one remaining letter that parse_options() passes.
static const char* node_options(char c) {
    switch (c) {
    case 'n':
        return "-h, -j, -f -c, -F";
    case 'h':
        return "-n, -j, -f, -c, -F";
    case 'j':
        return "-n, -h, -f, -c, -F";
    case 'f':
        return "-n, -h, -j, -c, -F";
    case 'c':
        return "-n, -h, -j, -f, -F";
    default:
        return "-n, -j, -f, -c, -h";
    }
}

// Set by main() just before print_made() and borrowed from param->ids, which main() frees soon
// after, so it must not be read later.
static const char* new_id;

static void print_made() {
    dprintfx(0x83, 44, 1, "%1$s: The reservation %2$s has been successfully made.\n", cmdName,
             new_id);
}

// Handed to run.report() as a callback, so its signature has to match; rc arrives as text and is
// printed with %2$s.
static void not_made(const char* name, const char* rc) {
    dprintfx(0x83, 45, 2,
             "%1$s: 2512-876 The reservation has not been created. qd_make_reservation() returns "
             "%2$s.\n",
             name, rc);
}

// What the command line of qdmkres asks for.
struct MkresOptions {
    // The have_ flags tell an option that was given from one left at its default, which the checks
    // after the loop in parse_options() depend on.
    bool quiet = false, have_start = false, recurring = false, have_duration = false;
    bool provision = false, have_expiration = false;
    // A one-time start fills start_word and time_word; a recurring one fills schedule and, if a
    // first occurrence was named, first. main() picks the pair by the recurring flag.
    string start_word, time_word, schedule, first, expiration;
    // binding is ORed into the mode beside the bits 1 and 2, so without -m the mode still gets bit
    // 4. count serves both -n and -c.
    int duration = 0, count = 0, shared = 0, remove_on_idle = 0, binding = 4;
    char node_choice = 0; // the option that chooses the nodes: n, h, j, f or c
    const char* node_value = nullptr;
    // These three lists are filled by option_words() and owned here; main() gives them back with
    // release_words() once the request has been made.
    char** hosts = nullptr;
    char** users = nullptr;
    char** groups = nullptr;
    // Borrowed from the option parser like node_value, so neither this nor machine_type is
    // released at the end.
    const char* group = nullptr;
    const char* machine_type = nullptr;
};

// Reads the options in command-line order, then checks them together;
// usage errors end the command.
static void parse_options(int argc, char** argv, MkresOptions& o) {
    SimpleVector<string> bare;
    // The letters marked ^ are those read as word lists below, through opt.list() or
    // option_words(); those marked with a colon are read through value. A letter moved from one
    // kind to the other needs its case changed as well.
    QdGetOpt opt(argc, argv, "qt^d:n:h^j:f:c:U^G^s:i:g:F:e^m:PT:", ' ', bare, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        const char* value = opt.value();
        // Wraps the single value as a null-terminated list for count_word(), which is told 0 words
        // when no value came.
        char* one[2] = {const_cast<char*>(value), nullptr};
        switch (c) {
        case 'q':
            o.quiet = true;
            break;
        case 't': {
            char** w = opt.list();
            int n = opt.listsize();
            // Zero means a one-time start, a positive result a crontab schedule, and a negative
            // one, also used when no list came, an error.
            int kind = w ? isRecurringReservation(w[0]) : -1;
            bool ok = w && kind >= 0;
            if (ok && kind == 0) {
                // The date and the time may be separate words: 01/02 10:30 gives n = 2 and is
                // joined again in main(), while 10:30 alone leaves time_word empty.
                ok = n <= 2;
                o.start_word = w[0];
                o.time_word = n == 2 ? w[1] : "";
                o.recurring = false;
            } else if (ok) {
                // The whole crontab text has to be one quoted word. Typed without quotes, 0 8 * *
                // 1 arrives as several words and is refused.
                ok = n == 1 && parseCmdTimeInput(o.schedule, o.first, w[0]) == 0 &&
                     !o.schedule.empty();
                if (ok) {
                    o.schedule.strip();
                    o.first.strip();
                    // A first occurrence is optional, but one that is given must hold a colon, as
                    // HH:MM does.
                    ok = o.first.empty() || std::strchr(o.first.data(), ':');
                }
                o.start_word = w[0];
                o.recurring = true;
            }
            // Freed before ok is looked at, so the list is given back on the error path too; w
            // must not be used below this.
            QdGetOpt::freelist(&w);
            if (!ok) {
                msg_start_time(cmdName);
                run.usage(1);
            }
            o.have_start = true;
            break;
        }
        case 'd': {
            int rc = count_word(cmdName, "-d", one, value ? 1 : 0, o.duration);
            if (rc < 0) run.usage(1);
            // A number below 1 has its own message and ends through run.finish(), unlike a word
            // that count_word() refuses, which leads to the usage text. A later -d replaces an
            // earlier one.
            if (o.duration < 1) {
                dprintfx(0x83, 43, 2,
                         "%1$s: 2512-847 Duration of at least %2$ld minutes must be specified.\n",
                         cmdName, 1L);
                run.finish(1);
            }
            o.have_duration = true;
            break;
        }
        case 'n':
        case 'c':
        case 'h':
        case 'j':
        case 'f':
        case 'F': {
            char opt_text[3] = {'-', c, '\0'};
            // One node option at most is accepted, and repeating the same letter counts as a
            // second: -n 2 -n 3 is refused like -n 2 -c 3. The message pairs the later option with
            // the list from node_options().
            if (o.node_choice) {
                msg_not_compatible_with(cmdName, opt_text, node_options(c));
                run.usage(1);
            }
            o.node_choice = c;
            if (c == 'n' || c == 'c') {
                if (count_word(cmdName, opt_text, one, value ? 1 : 0, o.count) < 0) run.usage(1);
                if (o.count < 1) {
                    dprintfx(0x83, 43, 7,
                             "%1$s: 2512-852 The minimum number of nodes that may be reserved is "
                             "%2$ld.\n",
                             cmdName, 1L);
                    run.finish(1);
                }
            } else if (c == 'h') {
                // A negative result is treated as a missing list and shows the usage; zero is
                // treated as a list with errors and ends through run.finish(). The user and group
                // lists below follow the same rule.
                int n = option_words(opt, o.hosts);
                if (n < 0) {
                    msg_host_list_missing(cmdName);
                    run.usage(1);
                }
                if (n == 0) {
                    msg_host_errors(cmdName);
                    run.finish(1);
                }
            } else {
                // Indexed by the letter: j takes 0, f takes 1 and F takes 2, so the order here is
                // tied to the expression in the call below.
                static const char* what[] = {"jobstep", "job_command_file", "host_file"};
                if (!value) {
                    msg_no_value(cmdName, what[c == 'j' ? 0 : c == 'f' ? 1 : 2], opt_text, true);
                    run.usage(1);
                }
                o.node_value = value;
            }
            break;
        }
        case 'U':
        case 'G': {
            // A reference to the chosen list, so that one body serves both letters. The earlier
            // list is released first, which makes a repeated -U replace the users instead of
            // adding to them.
            char**& into = c == 'U' ? o.users : o.groups;
            release_words(into);
            int n = option_words(opt, into);
            if (n < 0) {
                msg_no_value(cmdName, c == 'U' ? "userlist" : "grouplist", c == 'U' ? "-U" : "-G",
                             c == 'U');
                run.usage(1);
            }
            if (n == 0) {
                if (c == 'U')
                    msg_user_errors(cmdName);
                else
                    msg_group_errors(cmdName);
                run.finish(1);
            }
            break;
        }
        case 'g':
        case 'T':
            if (!value) {
                msg_no_value(cmdName, c == 'g' ? "group" : "machine_type", c == 'g' ? "-g" : "-T",
                             c == 'T');
                run.usage(1);
            }
            (c == 'g' ? o.group : o.machine_type) = value;
            break;
        case 's':
        case 'i': {
            if (!value) {
                msg_argument_missing(cmdName, c == 's' ? "-s" : "-i");
                run.usage(1);
            }
            // Negative for a word that is neither answer. It has to be sorted out before the
            // assignment, because main() tests the stored value only for being nonzero and would
            // take -1 as yes.
            int yes = yes_no(value);
            if (yes < 0) run.usage(1);
            (c == 's' ? o.shared : o.remove_on_idle) = yes;
            break;
        }
        case 'm':
            // The result is kept only if it is not negative; a negative value ORed into the mode
            // in main() would set unrelated bits.
            o.binding = binding_word(value);
            if (o.binding < 0) {
                msg_binding(cmdName);
                run.usage(1);
            }
            break;
        case 'e': {
            // time_words() gathers the words into o.expiration, and the list is freed on both ways
            // out.
            char** w = opt.list();
            if (time_words(w, opt.listsize(), o.expiration) < 0) {
                QdGetOpt::freelist(&w);
                msg_expiration(cmdName);
                run.usage(1);
            }
            QdGetOpt::freelist(&w);
            o.have_expiration = true;
            break;
        }
        case 'P':
            o.provision = true;
            break;
        default:
            run.useStdout();
            run.usage(1);
        }
    }

    // The checks that involve several options wait until here because the options may come in any
    // order: -T may stand before the -P it needs. A missing node option is not caught here but in
    // the switch in main().
    if (!o.have_start) {
        msg_start_time(cmdName);
        run.usage(1);
    }
    if (o.machine_type && !o.provision) {
        dprintfx(0x83, 1, 690,
                 "%1$s: 2512-416 The %2$s option must be specified with the %3$s "
                 "option.\n",
                 cmdName, "-T", "-P");
        run.usage(1);
    }
    if (!o.have_duration) {
        dprintfx(0x83, 43, 2,
                 "%1$s: 2512-847 Duration of at least %2$ld minutes must be specified.\n", cmdName,
                 1L);
        run.usage(1);
    }
    // Tested against the recurring flag left by the last -t, wherever -e stood on the command
    // line.
    if (o.have_expiration && !o.recurring) {
        dprintfx(0x83, 51, 6,
                 "%1$s: 2512-777 The expiration time cannot be set for a one-time reservation.\n",
                 cmdName);
        run.usage(1);
    }
    // Provisioning is refused with a job command file, a job step or a recurring start. When a
    // recurring start and -j are both present, the message names the recurring start.
    if (o.provision && (o.node_choice == 'f' || o.node_choice == 'j' || o.recurring)) {
        dprintfx(0x83, 1, 30,
                 "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n",
                 cmdName, "-P", o.recurring ? "recurring" : "-f or -j");
        run.usage(1);
    }
}

// Turns the checked options into a reservation record, makes the request, shows the new id and
// cleans up. The record mostly points at data held by o and start_text, so both must live until
// qd_make_reservation() has returned.
int main(int argc, char** argv) {
    run.start(argc, argv);
    MkresOptions o;
    parse_options(argc, argv, o);

    QdError* err = nullptr;
    RESERVATION_PARAM record;
    RESERVATION_PARAM* param = &record;
    qd_init_reservation_param(410, &err, &param);

    // Declared outside the branches because param->start_time points into its buffer during the
    // request.
    string start_text;
    if (o.recurring) {
        // Starts as a failure, so a conversion that leaves rc untouched is not taken for a
        // success.
        int rc = -1;
        param->recurrence = cvt_string_to_crontab(o.schedule, &rc);
        if (rc != 0 || !param->recurrence || !param->recurrence->minutes) {
            msg_start_time(cmdName);
            run.usage(1);
        }
        // Without a first occurrence start_text stays empty and the start time is passed as null,
        // leaving the schedule alone to say when the reservation occurs.
        if (!o.first.empty()) {
            // The first occurrence has to be a time that the schedule itself yields: 09:00 does
            // not fit 0 8 * * *.
            if (compareFirstOccurrence(o.first.data(), param->recurrence) != 0) {
                dprintfx(0x83, 51, 7,
                         "%1$s: 2512-778 The start time specified for the first occurrence of a "
                         "reservation does not correspond to a time that the reservation is to "
                         "occur.\n",
                         cmdName);
                run.usage(1);
            }
            start_text = o.first;
        }
    } else {
        start_text = o.start_word;
        // Puts the two words back together with a blank, 01/02 and 10:30 becoming 01/02 10:30.
        if (!o.time_word.empty()) start_text = start_text + " " + o.time_word;
    }
    param->start_time = start_text.empty() ? nullptr : const_cast<char*>(start_text.data());
    param->expiration = o.have_expiration ? const_cast<char*>(o.expiration.data()) : nullptr;
    param->duration = o.duration;
    // data has no type of its own, and data_type says how to read it: as a pointer to an int for
    // -n and -c, as a list of strings for -h, as one string for the others. The two must be set as
    // a pair.
    switch (o.node_choice) {
    case 'n':
        param->data_type = RESERVATION_BY_NODE;
        param->data = &o.count;
        break;
    case 'c':
        param->data_type = RESERVATION_BY_CS_CNODES;
        param->data = &o.count;
        break;
    case 'h':
        param->data_type = RESERVATION_BY_HOSTLIST;
        param->data = o.hosts;
        break;
    case 'j':
        param->data_type = RESERVATION_BY_JOBSTEP;
        param->data = (void*)o.node_value;
        break;
    case 'f':
        param->data_type = RESERVATION_BY_JCF;
        param->data = (void*)o.node_value;
        break;
    case 'F':
        param->data_type = RESERVATION_BY_HOSTFILE;
        param->data = (void*)o.node_value;
        break;
    // Reached when no node option was given, since parse_options() stores no other letters.
    default:
        dprintfx(0x83, 45, 1,
                 "%1$s: 2512-875 The method for reserving nodes and the associated data must be "
                 "specified using one of the following options: %2$s.\n",
                 cmdName, "-j, -n, -h, -f, -c, -F");
        run.usage(1);
    }
    // Adds to the bits already in the mode instead of replacing them. With -s yes and neither -i
    // nor -m, the added bits are 1 | 0 | 4 = 5.
    param->mode |= (o.shared ? 1 : 0) | (o.remove_on_idle ? 2 : 0) | o.binding;
    // From here on a field is written only if its option was given; otherwise it keeps what
    // qd_init_reservation_param() left in it.
    if (o.users) param->users = o.users;
    if (o.groups) param->groups = o.groups;
    if (o.group) param->group = const_cast<char*>(o.group);
    if (o.provision) param->provision = 1;
    if (o.machine_type) param->machine_type = const_cast<char*>(o.machine_type);

    int rc = qd_make_reservation(410, &err, &param);
    // The id is shown only after a success, without -q, and if the request returned at least one
    // id.
    if (rc == QD_RES_OK && !o.quiet && param->ids && param->ids[0]) {
        new_id = param->ids[0];
        print_made();
        qd_error(&err, 1);
    }
    free_crontab(param->recurrence);
    // ids is a null-terminated array whose strings and array are freed separately; the loop also
    // copes with a null array. After it new_id points at freed memory.
    for (char** i = param->ids; i && *i; i++)
        std::free(*i);
    std::free(param->ids);
    param->ids = nullptr;
    release_words(o.hosts);
    release_words(o.users);
    release_words(o.groups);
    // Comes after the cleanup, so it is given only rc, err and fixed text, and nothing that was
    // released above.
    run.report(rc, &err, "qd_make_reservation()", nullptr, not_made);
}
