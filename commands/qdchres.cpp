// qdchres: changes an advance reservation.
#include <cstdlib>
#include <cstring>
#include <new>

#include "HelpOptions.h"
#include "Lists.h"
#include "ResCommand.h"
#include "ResHelp.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "support/Atoi.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

// Translates the options into an array of typed changes and sends them for one reservation in a
// single call. parse_options goes through the command line in order; each changing option checks
// its words and appends entries through add_change, whose data lives on the heap. The array, its
// count and the reservation identifier are globals shared by the parser, the messages and
// release_changes. After the call main prints what needs the identifier, then frees everything
// according to the type of each change.
static char cmdName[] = "qdchres";
static string MyName = cmdName;

// The usage line is cut where the yes/no choice belongs: this part ends with -s, and usage_text
// prints the choice next.
static const HelpPiece USAGE_1[] = {
    {1, 42, " ["},
    {1, 65, " -q"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 98, " -t"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
    {42, 2, " start_time"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 82, " -d"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
    {42, 3, " duration"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 88, " -n"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
    {42, 4, " number_of_nodes"},
    {1, 47, " |"},
    {1, 86, " -h"},
    {42, 17, " free"},
    {1, 47, " |"},
    {1, 86, " -h"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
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
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 95, " -U"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
    {1, 106, " userlist"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 96, " -G"},
    {1, 42, " ["},
    {1, 116, " +"},
    {1, 47, " |"},
    {1, 117, " -"},
    {1, 43, " ]"},
    {1, 107, " grouplist"},
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 51, " -s"},
};

// Closes the bracket opened before -s and stops after -i, again so that the yes/no choice can
// follow.
static const HelpPiece USAGE_2[] = {
    {1, 43, " ]"},
    {1, 42, " ["},
    {1, 89, " -i"},
};

static const HelpPiece USAGE_3[] = {
    {1, 43, " ]"},           {1, 42, " ["},
    {1, 94, " -u"},          {1, 103, " user"},
    {1, 43, " ]"},           {1, 42, " ["},
    {1, 85, " -g"},          {1, 104, " group"},
    {1, 43, " ]"},           {1, 42, " ["},
    {1, 90, " -m"},          {1, 111, " binding_method"},
    {1, 43, " ]"},           {1, 42, " ["},
    {1, 91, " -o"},          {1, 43, " ]"},
    {1, 42, " ["},           {1, 83, " -e"},
    {1, 100, " expiration"}, {1, 43, " ]"},
    {1, 97, " -R"},          {1, 118, " reservation"},
    {1, 45, " }"},           {0, 0, "\n"},
};

// The order of the calls makes the line: the pieces only close their brackets properly when the
// yes/no text is printed between them.
static void usage_text(const char* name) {
    usage_info_options(name);
    print_help(name, USAGE_1);
    usage_yes_no();
    print_help(name, USAGE_2);
    usage_yes_no();
    print_help(name, USAGE_3);
}

static const HelpPiece HELP_1[] = {
    {1, 98, " -t"},
    {42, 2, " start_time"},
    {0, 0, "\n"},
    {50, 14,
     "     A new start time, [mm/dd[/[cc]yy] ]HH:MM, or a new recurring\n     schedule "
     "in crontab form. +minutes moves a one-time start later,\n     -minutes earlier; "
     "on a recurring reservation every occurrence\n     moves, as a change of the "
     "minute and hour fields would."},
    {0, 0, "\n\n"},
    {1, 82, " -d"},
    {42, 3, " duration"},
    {0, 0, "\n"},
    {50, 2,
     "     A new duration in minutes; +minutes or -minutes increases or\n     decreases "
     "the current duration."},
    {0, 0, "\n\n"},
    {1, 88, " -n"},
    {42, 4, " number_of_nodes"},
    {0, 0, "\n"},
    {50, 3,
     "     A new number of nodes; +count or -count increases or decreases\n     the "
     "current number."},
    {0, 0, "\n\n"},
    {1, 86, " -h"},
    {42, 17, " free"},
    {1, 47, " |"},
    {1, 86, " -h"},
    {1, 105, " hostlist"},
    {0, 0, "\n"},
    {50, 4,
     "     A list replaces the hosts of the reservation; +list adds and\n     -list "
     "removes the listed hosts (host names therefore may not begin\n     with + or -). "
     "free reserves every available machine with an\n     active Quend_startd; the "
     "change succeeds when at least one node\n     can be included."},
    {0, 0, "\n\n"},
    {1, 87, " -j"},
    {1, 108, " jobstep"},
    {0, 0, "\n"},
    {50, 5, "     A job step whose requirements select the new nodes:"},
    {0, 0, "\n"},
    {42, 7, "     [host.]jobid.stepid"},
    {0, 0, "\n"},
    {42, 8,
     "     host is the machine the job was submitted to (default: the local\n     "
     "machine); jobid and stepid are the numbers of the job and step."},
    {0, 0, "\n\n"},
    {1, 84, " -f"},
    {1, 109, " job_command_file"},
    {0, 0, "\n"},
    {50, 6, "     A job command file to submit; its first step selects the new\n     nodes."},
    {0, 0, "\n\n"},
};

// Ends on a bare " -s" because help_text completes that heading with the yes/no choice.
static const HelpPiece HELP_2[] = {
    {1, 80, " -F"},
    {1, 110, " host_file"},
    {0, 0, "\n"},
    {44, 16,
     "     Names a file of host names, one a line, that replaces all machines\n     of "
     "the reservation."},
    {0, 0, "\n\n"},
    {1, 95, " -U"},
    {1, 106, " userlist"},
    {0, 0, "\n"},
    {50, 7,
     "     Replaces (list), adds (+list) or removes (-list) the users who\n     may use "
     "the reservation."},
    {0, 0, "\n\n"},
    {1, 96, " -G"},
    {1, 107, " grouplist"},
    {0, 0, "\n"},
    {50, 8,
     "     Replaces (list), adds (+list) or removes (-list) the groups whose\n     users "
     "may use the reservation."},
    {0, 0, "\n\n"},
    {1, 51, " -s"},
};

// Starts with the newline that ends the -s heading and stops after -i, whose choice is also
// printed separately.
static const HelpPiece HELP_3[] = {
    {0, 0, "\n"},
    {50, 12, "     yes switches SHARED mode on, no switches it off."},
    {0, 0, "\n\n"},
    {1, 89, " -i"},
};

static const HelpPiece HELP_4[] = {
    {0, 0, "\n"},
    {50, 13, "     yes switches REMOVE_ON_IDLE mode on, no switches it off."},
    {0, 0, "\n\n"},
    {1, 94, " -u"},
    {1, 103, " user"},
    {0, 0, "\n"},
    {50, 9, "     The new owner of the reservation."},
    {0, 0, "\n\n"},
    {1, 85, " -g"},
    {1, 104, " group"},
    {0, 0, "\n"},
    {50, 10, "     The new Quendar group of the reservation."},
    {0, 0, "\n\n"},
};

static const HelpPiece HELP_5[] = {
    {1, 91, " -o"},
    {0, 0, "\n"},
    {44, 15,
     "     Changes only the active occurrence of a recurring reservation, or\n     the "
     "next one when none is active."},
    {0, 0, "\n\n"},
};

static const HelpPiece HELP_6[] = {
    {1, 97, " -R"}, {1, 118, " reservation"},
    {0, 0, "\n"},   {50, 11, "     The reservation to change, in the form [host.]rid[.r], where:"},
    {0, 0, "\n"},
};

// Shared helpers fill the gaps between the tables: the text for -c comes between -f and -F, the
// one for -m after -g, and the one for the expiration after -o. Moving a heading from one table to
// another means moving the matching helper call too.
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
    print_help(name, HELP_5);
    help_expiration();
    print_help(name, HELP_6);
    help_reservation_id();
    help_time_out();
}

// Must stay below MyName: statics of one file are initialised in definition order, and the
// constructor takes that string.
static ResRun run(MyName, usage_text, help_text);

// The changes in command-line order; the entry after the last is null.
static const int MAX_CHANGES = 255;
// One slot more than MAX_CHANGES, so there is room for the closing null even when every change
// slot is taken.
static RESERVATION_CHANGE* changes[MAX_CHANGES + 1];
static int change_count;

// Being marked as not returning lets add_change, cell and copy use their pointer right after the
// null test.
[[noreturn]] static void no_memory() {
    dprintfx(1, "Can not malloc enough memory in command %s\n", cmdName);
    run.finish(1);
}

// Takes over data, which must come from cell, copy or GetStrings2 so that release_changes can free
// it in the matching way. A 256th change ends in usage before anything is written past the array.
static void add_change(int type, void* data) {
    // A longer command line is no request the central manager takes.
    if (change_count >= MAX_CHANGES) run.usage(1);
    // The nothrow form yields null on failure, which sends this allocation down the same path as
    // the malloc ones.
    RESERVATION_CHANGE* c = new (std::nothrow) RESERVATION_CHANGE{type, data};
    if (!c) no_memory();
    changes[change_count++] = c;
}

// Puts a number on the heap because each change carries a pointer as its data. It uses malloc
// since release_changes hands such data to free.
static int* cell(int v) {
    int* p = (int*)std::malloc(sizeof(int));
    if (!p) no_memory();
    *p = v;
    return p;
}

// Returns an owned copy for free; a null text becomes an empty string, so the result is never
// null.
static char* copy(const char* text) {
    char* p = strdup(text ? text : "");
    if (!p) no_memory();
    return p;
}

// A signed number option (-t with a sign, -d, -n): the relative code with
// the signed value when the first word has a sign, else absolute with the
// value; usage and status 1 for a word that is no integer or a further word.
static void signed_number(char** w, int n, int relative, int absolute) {
    // The sign may stand as a word of its own: "-d + 30" gives two words, "-d +30" one. This
    // decides where the number is and how many words are allowed.
    bool sign_word = !std::strcmp(w[0], "+") || !std::strcmp(w[0], "-");
    const char* number = sign_word ? (n > 1 ? w[1] : nullptr) : w[0];
    int words = sign_word ? 2 : 1;
    if (!number || n > words || !isint(number)) run.usage(1);
    int v = atoix(number);
    // Only a separate minus has to be applied here. In "-30" the sign is part of the converted
    // word, while in "- 30" the conversion sees just 30.
    if (sign_word && w[0][0] == '-') v = -v;
    // A sign in either position makes the change relative: "+30" and "+ 30" store 30 under the
    // relative code, "-30" stores -30 under it, and a plain "30" uses the absolute one.
    bool relative_kind = w[0][0] == '+' || w[0][0] == '-';
    add_change(relative_kind ? relative : absolute, cell(v));
}

// -h, -U, -G: the sign of the first word chooses the code.
static void list_change(char** w, int n, int code, void (*errors)(const char*)) {
    int type = code;
    char** from = w;
    if (w[0][0] == '+' || w[0][0] == '-') {
        // Relies on the codes of each family being consecutive: replace, then add at +1, then
        // remove at +2. Renumbering them would silently turn one kind of change into another.
        type = code + (w[0][0] == '+' ? 1 : 2);
        // A lone sign is stepped over; an attached one is removed in place. For "+nodeA" the
        // length is 6, which is exactly "nodeA" with its terminator, and memmove is used because
        // source and target overlap.
        if (w[0][1] == '\0')
            from++;
        else
            std::memmove(w[0], w[0] + 1, std::strlen(w[0]));
    }
    char** cursor = from;
    int count = 0;
    // After a lone sign with nothing behind it, from equals w + n, so no list is read and the
    // option is reported as an error.
    char** list = from < w + n ? GetStrings2(&cursor, &count) : nullptr;
    if (!list || count == 0) {
        release_words(list);
        errors(cmdName);
        run.finish(1);
    }
    add_change(type, list);
}

// Gives the text listing the other node-choosing options for the conflict message. The default
// stands for -F, so a new node option needs a case here as well as a letter in the test in
// parse_options.
static const char* node_options(char c) {
    switch (c) {
    case 'n':
        return "-h, -j, -f, -c, -F";
    case 'c':
        return "-n, -h, -j, -f, -F";
    case 'h':
        return "-n, -j, -f, -c, -F";
    case 'j':
        return "-n, -h, -f, -c, -F";
    case 'f':
        return "-n, -h, -j, -c, -F";
    default:
        return "-n, -j, -f, -c, -h";
    }
}

// An owned copy of the -R word, freed when -R is repeated and in release_changes.
static char* identifier;

// Reads identifier, so it has to run before release_changes, which frees it and sets it to null.
static void changed() {
    dprintfx(0x83, 50, 16,
             "%1$s: The request to change reservation %2$s has been sent to "
             "Quendar.\n",
             cmdName, identifier);
}

// Does without identifier, which is why main may call release_changes first and still pass this
// function to run.report.
static void not_changed(const char* name, const char* rc) {
    dprintfx(0x83, 43, 22, "%1$s: 2512-867 Unable to complete the request. %2$s returns %3$s.\n",
             name, "qd_change_reservation()", rc);
}

static void release_changes() {
    for (int i = 0; i < change_count; i++) {
        RESERVATION_CHANGE* c = changes[i];
        // Host, user and group changes hold a word list and need release_words; the rest hold one
        // block from cell or copy, for which free is enough. A new list-valued type must be added
        // to these cases, or its words would not be released.
        switch (c->type) {
        case RESERVATION_BY_HOSTLIST:
        case RESERVATION_ADD_HOSTS:
        case RESERVATION_DEL_HOSTS:
        case RESERVATION_USERLIST:
        case RESERVATION_ADD_USERS:
        case RESERVATION_DEL_USERS:
        case RESERVATION_GROUPLIST:
        case RESERVATION_ADD_GROUPS:
        case RESERVATION_DEL_GROUPS: {
            char** l = (char**)c->data;
            release_words(l);
            break;
        }
        default:
            std::free(c->data);
        }
        delete c;
        changes[i] = nullptr;
    }
    change_count = 0;
    // The identifier goes together with the changes, so nothing that names the reservation may be
    // printed after this.
    std::free(identifier);
    identifier = nullptr;
}

// What the command line of qdchres asks for beside the changes (the globals
// changes and identifier).
struct ChresOptions {
    // Noted while the options are read, for use later: occurrence is compared with binding,
    // expiration, user_change and group_change after the loop, and file_change tells main to print
    // the error object even on success.
    bool quiet = false, occurrence = false, binding = false, expiration = false,
         user_change = false, group_change = false, file_change = false;
    char node_choice = 0; // the option that chooses the nodes: n, h, j, f, c or F
};

// Reads the options in command-line order, then checks them together;
// usage errors end the command.
static void parse_options(int argc, char** argv, ChresOptions& o) {
    SimpleVector<string> bare;
    // q and o take no value. The letters marked # or ^ are fetched as word lists, those marked
    // with a colon as a single value.
    QdGetOpt opt(argc, argv, "qt#d#n#h#j:f:c:U#G#s:i:u:g:m:oe^R:F:", ' ', bare, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        const char* value = opt.value();
        char** w = nullptr;
        int n = 0;
        // These are the letters marked # or ^ in the option string, and the two must be kept in
        // step. For other options w stays null and n stays 0.
        if (strchr("tdnhUGe", c)) {
            w = opt.list();
            n = opt.listsize();
        }
        char opt_text[3] = {'-', c, '\0'};
        if (strchr("nhjfcF", c)) {
            // Only one option may choose the nodes, and this also refuses the same one twice: with
            // "-n 4 -h free" the second finds node_choice set to 'n' and ends in usage.
            if (o.node_choice) {
                msg_not_compatible_with(cmdName, opt_text, node_options(c));
                run.usage(1);
            }
            o.node_choice = c;
        }
        switch (c) {
        case 'q':
            o.quiet = true;
            break;
        case 't':
            if (!w) {
                msg_start_time(cmdName);
                run.usage(1);
            }
            if (w[0][0] == '+' || w[0][0] == '-') {
                // The first word has a sign on this path, so the relative code is the only one
                // that can apply and is passed for both kinds.
                signed_number(w, n, RESERVATION_ADD_START_TIME, RESERVATION_ADD_START_TIME);
            } else if (isRecurringReservation(w[0]) == 0) {
                // A one-time start is a date and a time at most, hence no more than two words.
                if (n > 2) {
                    msg_start_time(cmdName);
                    run.usage(1);
                }
                // Joins the words with a blank: "05/20" and "10:30" become "05/20 10:30", while a
                // time alone keeps a trailing blank.
                string text = string(w[0]) + " " + (n == 2 ? w[1] : "");
                add_change(RESERVATION_START_TIME, copy(text.data()));
            } else {
                string schedule, first;
                int rc = -1;
                // parseCmdTimeInput separates the recurring schedule from an optional first start
                // time. A schedule is required; an empty first is accepted.
                bool ok =
                    n <= 2 && parseCmdTimeInput(schedule, first, w[0]) == 0 && !schedule.empty();
                if (ok) {
                    schedule.strip();
                    first.strip();
                    // A first start time, when present, must contain a colon, that is, a time of
                    // day and not a date alone.
                    ok = first.empty() || std::strchr(first.data(), ':');
                }
                if (ok) {
                    // The conversion serves only as a syntax check: its result is freed at once
                    // and the text itself is sent. rc starts at -1, so the schedule passes only if
                    // the conversion sets it to 0.
                    free_crontab(cvt_string_to_crontab(schedule, &rc));
                    ok = rc == 0;
                }
                if (!ok) {
                    msg_start_time(cmdName);
                    run.usage(1);
                }
                add_change(RESERVATION_RECURRENCE, copy(schedule.data()));
                // One -t can thus add two changes, the recurrence first and its start time after
                // it, and take two of the available slots.
                if (!first.empty()) add_change(RESERVATION_START_TIME, copy(first.data()));
            }
            break;
        case 'd':
        case 'n':
            if (!w) {
                msg_argument_missing(cmdName, opt_text);
                run.usage(1);
            }
            if (c == 'd')
                signed_number(w, n, RESERVATION_ADD_DURATION, RESERVATION_DURATION);
            else
                signed_number(w, n, RESERVATION_ADD_NUM_NODE, RESERVATION_BY_NODE);
            break;
        case 'c': {
            // count_word expects a word list, so the single value is wrapped in a null-ended
            // array; a missing value is passed with a count of 0.
            char* one[2] = {const_cast<char*>(value), nullptr};
            int count = 0;
            if (count_word(cmdName, "-c", one, value ? 1 : 0, count) < 0) run.usage(1);
            add_change(RESERVATION_BY_CS_CNODES, cell(count));
            break;
        }
        case 'h':
            if (!w) {
                msg_host_list_missing(cmdName);
                run.usage(1);
            }
            list_change(w, n, RESERVATION_BY_HOSTLIST, msg_host_errors);
            break;
        case 'U':
        case 'G':
            if (!w) {
                msg_no_value(cmdName, c == 'U' ? "userlist" : "grouplist", opt_text, false);
                run.usage(1);
            }
            list_change(w, n, c == 'U' ? RESERVATION_USERLIST : RESERVATION_GROUPLIST,
                        c == 'U' ? msg_user_errors : msg_group_errors);
            (c == 'U' ? o.user_change : o.group_change) = true;
            break;
        case 'j':
        case 'f':
        case 'F':
        case 'u':
        case 'g':
        case 'R': {
            if (!value) {
                const char* what = c == 'j'   ? "jobstep"
                                   : c == 'f' ? "job_command_file"
                                   : c == 'F' ? "host_file"
                                   : c == 'u' ? "user"
                                   : c == 'g' ? "group"
                                              : "reservation";
                msg_no_value(cmdName, what, opt_text, c == 'F');
                run.usage(1);
            }
            // The reservation is not a change and gets no entry in the array. The last -R wins,
            // and freeing the null identifier at the first one does nothing.
            if (c == 'R') {
                std::free(identifier);
                identifier = copy(value);
                break;
            }
            // RESERVATION_GROUP is what remains for -g, since -R has already left the switch. A
            // letter added to this group of cases needs its own branch here.
            int type = c == 'j'   ? RESERVATION_BY_JOBSTEP
                       : c == 'f' ? RESERVATION_BY_JCF
                       : c == 'F' ? RESERVATION_BY_HOSTFILE
                       : c == 'u' ? RESERVATION_OWNER
                                  : RESERVATION_GROUP;
            add_change(type, copy(value));
            if (c == 'u') o.user_change = true;
            if (c == 'g') o.group_change = true;
            if (c == 'f') o.file_change = true;
            break;
        }
        case 's':
        case 'i': {
            if (!value) {
                msg_argument_missing(cmdName, opt_text);
                run.usage(1);
            }
            int yes = yes_no(value);
            // Any word that yes_no answers with a negative number is refused; otherwise its result
            // is stored as the new setting.
            if (yes < 0) run.usage(1);
            add_change(c == 's' ? RESERVATION_MODE_SHARED : RESERVATION_MODE_REMOVE_ON_IDLE,
                       cell(yes));
            break;
        }
        case 'm': {
            int method = binding_word(value);
            // A negative code means the word is no binding method; the message is printed before
            // the usage text.
            if (method < 0) {
                msg_binding(cmdName);
                run.usage(1);
            }
            add_change(RESERVATION_BINDING_METHOD, cell(method));
            o.binding = true;
            break;
        }
        case 'o':
            // The value is fixed, but it still goes through cell so that release_changes can free
            // it like other numbers.
            add_change(RESERVATION_OCCURRENCE_ONLY, cell(1));
            o.occurrence = true;
            break;
        case 'e': {
            if (!w) {
                msg_expiration(cmdName);
                run.usage(1);
            }
            string text;
            // time_words puts the words into one text, and that text is copied because the local
            // string ends with this block.
            if (time_words(w, n, text) < 0) run.usage(1);
            add_change(RESERVATION_EXPIRATION, copy(text.data()));
            o.expiration = true;
            break;
        }
        default:
            // Reached by operands too, since QdGetOpt reports them as '@' and this command has no
            // case for that.
            run.useStdout();
            run.usage(1);
        }
        // The word list lasts for one round only. The breaks above leave the switch and not the
        // loop, so each option that is accepted passes here; a continue would skip the release.
        QdGetOpt::freelist(&w);
    }

    // Without -R the missing ID is reported and the status is 1. With -R but no change there is
    // nothing to send, so the usage text is shown with status 0.
    if (change_count == 0 || !identifier) {
        if (!identifier)
            dprintfx(0x83, 43, 24, "%1$s: 2512-869 2512-869 Reservation ID is required.\n",
                     cmdName);
        run.usage(identifier ? 0 : 1);
    }
    // Closes the array for the call below. The index is at most 255, the extra slot.
    changes[change_count] = nullptr;
    if (o.occurrence && (o.binding || o.expiration || o.user_change || o.group_change))
        dprintfx(0x83, 43, 23, "%1$s: 2512-868 Incompatible options specified.\n", cmdName);
}

int main(int argc, char** argv) {
    run.start(argc, argv);
    ChresOptions o;
    parse_options(argc, argv, o);

    QdError* err = nullptr;
    int rc = qd_change_reservation(410, &err, &identifier, changes);
    if (rc == QD_RES_OK) {
        if (!o.quiet) {
            // After -f the error object is shown although the call succeeded; quiet mode skips
            // this as well as the confirmation.
            if (o.file_change) qd_error(&err, 1);
            changed();
        }
        delete err;
        release_changes();
        run.finish(0);
    }
    if (rc == QD_RES_BAD_CHANGE) {
        qd_error(&err, 1);
        run.usage(2);
        not_changed(cmdName, reservation_rc(rc));
        release_changes();
        run.finish(1);
    }
    // Safe to free before reporting because err is separate from the changes and not_changed
    // prints only the command name and the return code.
    release_changes();
    // No success message is passed, since QD_RES_OK has already been handled above.
    run.report(rc, &err, "qd_change_reservation()", nullptr, not_changed);
}
