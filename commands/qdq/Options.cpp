/*
 * Reads the command line into a QdqOptions record and some global settings, and ends the command
 * on the first mistake. Each option passes through three steps in the main loop: it is checked
 * against the options given before it, its handler stores its value or list, and only then is it
 * marked as given. When the options are used up, a last pass sets the defaults and checks the
 * combinations that can be judged only with all options known. The refusals print a numbered
 * message and leave with status 1, some with the usage text.
 */
#include "Options.h"

#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Lists.h"
#include "Qdq.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/ReservationId.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdGetOpt.h"

namespace {

const char* name() {
    return MyName.data();
}

// Refusals of an option given after another. 'J' stands for the job list.
enum Kind {
    INCOMPATIBLE, // 2512-038 with the option and the earlier one, usage
    X_WITH,       // 2512-267, usage
    U_WITH_S,     // 2512-253, usage
    U_AFTER_JOBS, // 2512-261, usage
    D_WITH,       // 2512-039, usage
    C_WITH_S,     // 2512-264, usage
    WITH_JOBS,    // 2512-254 naming -c or -R, usage
    JOBS_TWICE,   // 2512-273, usage
    JOBS_AFTER_U, // 2512-274, no usage
};

// One refusal rule: option is the one now being read, and each character of earlier names one that
// must not have come before it. An order-independent conflict needs a row for both options.
struct Rule {
    char option;
    const char* earlier; // in test order
    Kind kind;
};

// Rows in test order.
const Rule rules[] = {
    {'x', "frsp", X_WITH},
    {'x', "w", INCOMPATIBLE},
    {'w', "lfspxrcRdb", INCOMPATIBLE},
    {'u', "s", U_WITH_S},
    {'u', "pw", INCOMPATIBLE},
    {'u', "J", U_AFTER_JOBS},
    {'s', "buxrfcwdRp", INCOMPATIBLE},
    {'r', "lspxfwdb", INCOMPATIBLE},
    {'p', "buxrfcwdRhs", INCOMPATIBLE},
    {'d', "b", INCOMPATIBLE},
    {'d', "rlfsucwRp", D_WITH},
    {'c', "s", C_WITH_S},
    {'c', "pwd", INCOMPATIBLE},
    {'c', "J", WITH_JOBS},
    {'J', "J", JOBS_TWICE},
    {'J', "u", JOBS_AFTER_U},
    {'J', "cR", WITH_JOBS},
    {'l', "rfwdb", INCOMPATIBLE},
    {'b', "sprfwdl", INCOMPATIBLE},
    {'f', "lspxrwd", INCOMPATIBLE},
    {'R', "bspwd", INCOMPATIBLE},
    {'R', "J", WITH_JOBS},
};

// Prints the message for the rule and ends the command. All kinds fall through to the usage text
// except JOBS_AFTER_U, which exits inside its case.
void refuse(Kind kind, char option, char earlier) {
    char opt[3] = {'-', option, '\0'}, before[3] = {'-', earlier, '\0'};
    switch (kind) {
    case INCOMPATIBLE:
        dprintfx(0x83, 1, 30,
                 "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", name(),
                 opt, before);
        break;
    case X_WITH:
        dprintfx(0x83, 14, 327,
                 "%1$s: 2512-267 The -x option is not compatible with the -s, -p, -r, or -f "
                 "options.\n",
                 name());
        break;
    case U_WITH_S:
        dprintfx(0x83, 14, 319,
                 "%1$s: 2512-253 The -u option and the -s option are incompatible.\n", name());
        break;
    case U_AFTER_JOBS:
        dprintfx(0x83, 14, 321,
                 "%1$s: 2512-261 The -u option can not be used when a job list has already been "
                 "specified.\n",
                 name());
        break;
    // Names the whole group of options that clash with -d, so the earlier option that triggered it
    // is not shown.
    case D_WITH:
        dprintfx(0x83, 1, 31,
                 "%1$s: 2512-039 The %2$s option is not compatible with any of the following "
                 "options: %3$s.\n",
                 name(), "-d", "-l, -s, -f, -c, -u, -w, -r, -p, -R or -b");
        break;
    case C_WITH_S:
        dprintfx(0x83, 14, 324,
                 "%1$s: 2512-264 The -c option and the -s option are incompatible.\n", name());
        break;
    // The job list has no option letter of its own to show, so the message names the other side.
    // With -c given first and then a job list, option is 'J' and the text shows "-c" from before;
    // with a job list first and then -R, it shows "-R" from opt.
    case WITH_JOBS:
        dprintfx(0x83, 14, 632,
                 "%1$s: 2512-254 The %2$s option can not be used when a job list is also "
                 "specified.\n",
                 name(), option == 'J' ? before : opt);
        break;
    case JOBS_TWICE:
        dprintfx(0x83, 14, 333, "%1$s: 2512-273 A job list can be specified only once.\n", name());
        break;
    case JOBS_AFTER_U:
        dprintfx(0x83, 14, 334,
                 "%1$s: 2512-274 A job list can not be specified when a user list has also been "
                 "specified.\n",
                 name());
        qdq_exit(1);
    }
    usage(1);
}

// Ends the command when an option given before refuses this one.
void check_conflicts(const QdqOptions& o, char option) {
    // The row order decides which message appears when several rules apply. For -s followed by -u
    // the row 'u' with "s" gives 2512-253, while for -u followed by -s the row of 's' gives the
    // general 2512-038. A 'J' in the earlier list is answered by o.job_list, since the given table
    // has no entry under that letter.
    for (const Rule& r : rules) {
        if (r.option != option) continue;
        for (const char* e = r.earlier; *e; e++)
            if (*e == 'J' ? o.job_list : o.has(*e)) refuse(r.kind, option, *e);
    }
}

// The pointer is taken by reference and cleared, so a list that has been released cannot be
// reached again through it.
void free_words(char**& words) {
    QdGetOpt::freelist(&words);
    words = nullptr;
}

// After a refusal: the usage text with it, or not, and status 1.
[[noreturn]] void end(bool with_usage) {
    if (with_usage) usage(1);
    qdq_exit(1);
}

// Converts the words into job and step ids. It works on a cursor, because GetProcs2 is given the
// address of its argument, and the main loop still needs the original pointer to free the words.
void take_jobs(QdqOptions& o, char** words) {
    char** cursor = words;
    PROC_ID* ids = nullptr;
    int count = 0;
    // Without words, ok stays 0 and the common error below is reported.
    int ok = words ? GetProcs2(&cursor, &ids, &count) : 0;
    if (ok && count > 0)
        CreateSteplistJoblist2(&o.step_ids, &o.job_ids, ids, &o.step_count, &o.job_count);
    // The array ends with an entry whose cluster is 0. The from_host text of each entry before it
    // is freed first, then the array. This happens before the error check, so the ids are released
    // on failure as well.
    if (ids) {
        for (PROC_ID* p = ids; p->cluster; p++)
            std::free(p->from_host);
        std::free(ids);
    }
    // Three outcomes count as an error: the parse failed, it yielded no id, or the ids produced
    // neither a job nor a step.
    if (!ok || count < 1 || (o.job_count < 1 && o.step_count < 1)) {
        dprintfx(0x83, 14, 335,
                 "%1$s: 2512-275 An error was detected while processing the list of job names.\n",
                 name());
        end(false);
    }
    o.job_list = true;
}

// Builds two lists from the same words, one by GetHosts2 and one by GetHosts. Which of them is
// used depends on -X, which may still follow on the command line, so both are kept until
// check_after().
void take_hosts(QdqOptions& o, char** words) {
    if (!words) {
        dprintfx(0x83, 14, 317,
                 "%1$s: 2512-250 No hostlist was specified. A hostlist is required with the -h "
                 "option.\n",
                 name());
        end(true);
    }
    // A repeated -h replaces the lists of the earlier one, which are released here.
    free_words(o.hosts);
    free_words(o.typed_hosts);
    // Each parser gets a cursor of its own, so the second starts again at the first word.
    char** c1 = words;
    char** c2 = words;
    o.hosts = GetHosts2(&c1, &o.host_count);
    o.typed_hosts = GetHosts(&c2, 0);
    if (o.host_count < 1) {
        dprintfx(0x83, 14, 322,
                 "%1$s: 2512-262 Encountered one or more errors while processing the list of host "
                 "names.\n",
                 name());
        end(false);
    }
}

// -u and -c: a plain word list in place of the earlier one; false when no
// word was given.
bool take_strings(char** words, char**& list, int& count) {
    // False means only that the words were missing. A list that was given but came out empty
    // returns true with a count below 1, so the callers can tell the two apart: the first gets the
    // usage text, the second just its message.
    if (!words) return false;
    free_words(list);
    char** cursor = words;
    list = GetStrings2(&cursor, &count);
    return true;
}

void take_users(QdqOptions& o, char** words) {
    if (!take_strings(words, o.users, o.user_count)) {
        dprintfx(0x83, 14, 318,
                 "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u "
                 "option.\n",
                 name());
        end(true);
    }
    if (o.user_count < 1) {
        dprintfx(0x83, 14, 323,
                 "%1$s: 2512-263 Encountered one or more errors while processing the list of user "
                 "names.\n",
                 name());
        end(false);
    }
}

void take_classes(QdqOptions& o, char** words) {
    if (!take_strings(words, o.classes, o.class_count)) {
        dprintfx(0x83, 14, 325,
                 "%1$s: 2512-265 No class list was specified. A class list is required with the "
                 "-c option.\n",
                 name());
        end(true);
    }
    if (o.class_count < 1) {
        dprintfx(0x83, 14, 326,
                 "%1$s: 2512-266 Encountered one or more errors while processing the list of class "
                 "names.\n",
                 name());
        end(false);
    }
}

// Stores each reservation id in its full form, replacing the typed text in place in the array.
void take_reservations(QdqOptions& o, char** words) {
    if (!words) {
        dprintfx(0x83, 14, 630,
                 "%1$s: 2512-249 No reservation list was specified. A reservation list is required "
                 "with the -R option.\n",
                 name());
        end(true);
    }
    free_words(o.reservations);
    char** cursor = words;
    o.reservations = GetStrings2(&cursor, &o.reservation_count);
    // An empty list is bad from the start, so the loop is not entered. Otherwise the loop stops
    // after the first id that cannot be completed.
    bool bad = o.reservation_count < 1;
    for (int i = 0; i < o.reservation_count && !bad; i++) {
        if (Cmd_Debug) dprintfx(3, "relist[%d]=%s ", i, o.reservations[i]);
        // The typed text is copied before it is freed, because formFullRid works on the copy and
        // its result goes back into the same slot. The slot is refilled even for a bad id.
        string rid(o.reservations[i]);
        std::free(o.reservations[i]);
        bad = formFullRid(rid) < 0;
        o.reservations[i] = strdupx(rid.data());
        if (Cmd_Debug) dprintfx(3, "%s\n", o.reservations[i]);
    }
    if (bad) {
        dprintfx(0x83, 14, 631,
                 "%1$s: 2512-252 Encountered one or more errors while processing the list of "
                 "reservation IDs.\n",
                 name());
        end(false);
    }
}

// Serves both -r and -f, which differ only in the display type that the caller sets. A result of
// -1 and an empty format list are refused alike.
void take_formats(QdqOptions& o, char** words) {
    char** cursor = words;
    int rc = GetUserFormatList(&cursor, o.format_bits, 32, &o.format_count);
    if (rc == -1 || o.format_count < 1) {
        dprintfx(0x83, 14, 331,
                 "%1$s: 2512-271 An error was detected while processing the parameters of the -r "
                 "or -f option.\n",
                 name());
        end(false);
    }
}

// Needs a cluster with multicluster support. Without one the command prints a notice and ends with
// status 0, so this is not treated as a usage mistake.
void take_clusters(char** words) {
    X_option = 1;
    // Gives GetClusters an empty, terminated list when -X came without words, in place of a null
    // pointer.
    char* none[] = {nullptr};
    char** cursor = words ? words : none;
    QdCluster* local = QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr;
    GetClusters(&cursor, local, cluster_list);
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) {
        dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", name());
        qdq_exit(0);
    }
    // Only the existence of the multicluster object is of interest, so the reference obtained from
    // getMCluster is given back at once.
    mc->rel_ref(nullptr);
}

// The checks after the option pass, in their order.
void check_after(QdqOptions& o) {
    // With -X the list from GetHosts takes the place of the one from GetHosts2. The old list is
    // freed first, and typed_hosts is cleared so that the list has one owner. This must come
    // before Host_List is set further down.
    if (X_option) {
        free_words(o.hosts);
        o.hosts = o.typed_hosts;
        o.typed_hosts = nullptr;
        if (o.has('x') || o.has('w')) {
            dprintfx(0x83, 1, 30,
                     "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n",
                     name(), "-X", "-x or -w");
            qdq_exit(1);
        }
    }
    // Any of these selections narrows the query, so the command no longer asks for all jobs.
    if (o.job_list || o.has('h') || o.has('u') || o.has('c') || o.has('R')) query_all_jobs = 0;
    if (o.has('d') && !o.has('x')) {
        dprintfx(0x83, 14, 690,
                 "%1$s: 2512-416 The %2$s option must be specified with the %3$s option.\n", name(),
                 "-d", "-x");
        qdq_exit(1);
    }
    // A value of 0 means that no option chose a type. The query type has to be settled first,
    // because the default display depends on it: diagnosis is shown in long form, all else in
    // standard form.
    if (o.query_type == 0) o.query_type = QDQ_QUERY_STANDARD;
    if (o.display_type == 0)
        o.display_type =
            o.query_type == QDQ_QUERY_DIAGNOSIS ? QDQ_DISPLAY_LONG : QDQ_DISPLAY_STANDARD;
    if (o.has('h')) {
        Host_List = o.hosts;
        Host_List_len = o.host_count;
    }
    // The display options are combined with |, so two of them leave a sum such as 1 | 2 = 3, which
    // is not in this list. The listed values are single bits, and anything else is reported as an
    // internal error.
    switch (o.display_type) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 64:
        break;
    default:
        InternalErrors();
    }
    switch (o.query_type) {
    case 1:
    case 2:
    case 4:
    case 64:
    case 128:
    case 256:
        break;
    default:
        InternalErrors();
    }
    Printer::setDefPrinter(out_printer);
    // Whether a job list was given is known only after the last option, which is why -s and -p are
    // checked here and not in the rule table.
    if (o.has('s') && !o.job_list) {
        dprintfx(0x83, 14, 320,
                 "%1$s: 2512-255 A job list must be specified if the -s option is used.\n", name());
        end(true);
    }
    if (o.has('p') && !o.job_list) {
        dprintfx(0x83, 14, 341,
                 "%1$s: 2512-276 A list of job names or step names must be specified when the -p "
                 "option is specified.\n",
                 name());
        end(true);
    }
    if (!o.has('h')) return;
    // The order of the tests decides the message. One host with a whole job gives 2512-278, as
    // does a missing job list. Two hosts with a whole job pass the first test, because host_count
    // is above 1, and get 2512-279. One host with two steps gets 2512-280. Only one host with one
    // step goes through.
    if (o.has('w')) {
        bool whole_jobs = o.job_count > 0;
        if (!o.job_list || (o.host_count <= 1 && whole_jobs)) {
            dprintfx(0x83, 14, 451,
                     "%1$s: 2512-278 A step id must be specified when the -w and -h options are "
                     "specified.\n",
                     name());
            end(true);
        }
        if (o.host_count > 1) {
            dprintfx(0x83, 14, 452,
                     "%1$s: 2512-279 The -w option only supports a single hostname.\n", name());
            end(true);
        }
        if (o.step_count > 1) {
            dprintfx(
                0x83, 14, 453,
                "%1$s: 2512-280 The combination of -w and -h only supports a single step id.\n",
                name());
            end(true);
        }
    } else if (o.job_list && !o.has('s')) {
        // Reached without -w: hosts together with a job list make sense only for -s, while hosts
        // alone are accepted.
        dprintfx(
            0x83, 14, 337,
            "%1$s: 2512-277 The -h option is compatible with a job list only when the -s option "
            "is also specified.\n",
            name());
        end(true);
    }
}

} // namespace

// Fills o from the command line and returns only if all options are acceptable. It also sets
// globals such as Cmd_Debug, W_option and, through its helpers, Host_List and query_all_jobs.
void qdq_parse_options(int argc, char** argv, QdqOptions& o) {
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "DX^j^h^u^c^xdspblr!%f!%wR^W", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    char c;
    while (opt.next(&c) != -1) {
        // Both '@' and 'j' stand for the job list and share one path. The rule table knows it as
        // 'J', the switch and the given table as 'j'.
        char key = c == '@' ? 'j' : c;
        // Runs before the option is handled and marked, so the rules see only what came earlier,
        // and a refused option changes nothing in o.
        check_conflicts(o, key == 'j' ? 'J' : key);
        char** list = opt.list();
        switch (key) {
        case 'D':
            Cmd_Debug = 1;
            break;
        case 'W':
            W_option = 1;
            break;
        case 'X':
            take_clusters(list);
            break;
        case 'j':
            take_jobs(o, list);
            break;
        case 'h':
            take_hosts(o, list);
            break;
        case 'u':
            take_users(o, list);
            break;
        case 'c':
            take_classes(o, list);
            break;
        case 'R':
            take_reservations(o, list);
            break;
        case 'x':
            // The types are added with |, so the value chosen by an earlier option is not lost and
            // check_after() can judge the combination.
            o.query_type |= QDQ_QUERY_SCHEDD;
            break;
        case 'd':
            o.display_type |= QDQ_DISPLAY_JCF;
            break;
        case 's':
            o.query_type |= QDQ_QUERY_DIAGNOSIS;
            break;
        case 'p':
            o.query_type |= QDQ_QUERY_PREEMPT;
            break;
        case 'b':
            o.query_type |= QDQ_QUERY_CORESPAN;
            break;
        case 'l':
            o.display_type |= QDQ_DISPLAY_LONG;
            break;
        case 'r':
            o.display_type |= QDQ_DISPLAY_RAW;
            take_formats(o, list);
            break;
        case 'f':
            o.display_type |= QDQ_DISPLAY_USER_FORMAT;
            take_formats(o, list);
            break;
        case 'w':
            // Assigned, not added. The rules refuse -w together with -x, -s, -p and -b in either
            // order, so no other query type is overwritten.
            o.query_type = QDQ_QUERY_WORKLOAD;
            break;
        default:
            usage(1);
        }
        // The handlers advance only their own cursors, so list still points to the start of the
        // words and can be freed whole.
        free_words(list);
        // The cast keeps the index from being negative where char is signed. Setting the mark last
        // is what lets check_conflicts() treat marked options as earlier ones.
        o.given[(unsigned char)key] = true;
    }
    check_after(o);
}
