// qdfs: shows the fair-share state of the cluster; saves or resets the
// fair-share history for administrators.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "HelpOptions.h"
#include "JobCommand.h"
#include "Lists.h"
#include "api/FairShare.h"
#include "api/QdApi.h"
#include "api/QdQuery.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/FairShareStats.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/QdData.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

// Reads the options into an Options record and then takes one of two paths that don't return. With
// -s or -r, save_or_reset sends a fair-share request to the library; otherwise query fetches the
// fair-share object, for chosen users and groups or for the whole cluster, and print_table lays it
// out. Output, usage and exit go through the shared object run, whose printers main must open
// first. The -s and -r options exclude each other and the two list options, while -u and -g may be
// combined.
static char cmdName[] = "qdfs";
// Has to be defined above run, which is constructed from it: objects in one source file are
// initialized in the order of their definitions.
static string MyName = cmdName;

namespace {

// Declared ahead because run takes both as callbacks, while their bodies need the help tables
// further down.
void short_usage(const char* name);
void extended_usage(const char* name);
JobCommandRun run(MyName, short_usage, extended_usage);

// Owns its strings and lists. savedir and savedfile come from strdup and are freed in
// save_or_reset; the two lists are freed in query. The starting value of operation has no effect
// by itself, because main looks at r_flag and s_flag to choose the path.
struct Options {
    int operation = QD_FAIR_SHARE_RESET;
    char* savedir = nullptr;
    char* savedfile = nullptr;
    char** userlist = nullptr;
    int user_count = 0;
    char** grouplist = nullptr;
    int group_count = 0;
    int r_flag = 0, s_flag = 0, u_flag = 0, g_flag = 0;
};

// Resets the caller's pointer through the reference, so releasing a list again, as take_list does
// for a repeated option, doesn't free it twice.
void release_strings(char**& list) {
    free_strings(list);
    list = nullptr;
}

[[noreturn]] void finish(int status) {
    run.finish(status);
}

// The synopsis is put together from short pieces that are printed one after another. The option
// pieces appear again, with the same numbers, in the HELP tables below, so a change of wording has
// to be made in both places.
static const HelpPiece USAGE[] = {
    {1, 41, "Usage: %1$s"},  {1, 42, " ["},       {1, 48, " -?"}, {1, 47, " |"},
    {1, 46, " -H"},          {1, 47, " |"},       {1, 49, " -v"}, {1, 47, " |"},
    {1, 51, " -s"},          {1, 70, " savedir"}, {1, 47, " |"},  {1, 92, " -r"},
    {1, 71, " [savedfile]"}, {1, 47, " |"},       {1, 42, " ["},  {1, 94, " -u"},
    {1, 106, " userlist"},   {1, 43, " ]"},       {1, 42, " ["},  {1, 85, " -g"},
    {1, 107, " grouplist"},  {1, 43, " ]"},       {1, 43, " ]"},  {0, 0, "\n"},
};

// Prints under cmdName and ignores the name it is given, which is there to fit the callback type
// that run expects.
void short_usage(const char*) {
    run.useStdout();
    print_help(cmdName, USAGE);
}

[[noreturn]] void usage(int status) {
    run.usage(status);
}

void item_end() {
    dprintfx(1, "\n\n");
}

static const HelpPiece HELP_1[] = {
    {1, 51, " -s"},
    {1, 70, " savedir"},
};

static const HelpPiece HELP_2[] = {
    {57, 1,
     "     Saves a snapshot of the historic CPU data in the specified directory.\n     The "
     "central manager must be able to write to the savedir directory.\n     The directory "
     "does not need to be accessible on the node where the\n     command is issued."},
};

static const HelpPiece HELP_3[] = {
    {1, 92, " -r"},
    {1, 71, " [savedfile]"},
};

static const HelpPiece HELP_4[] = {
    {57, 2,
     "     Resets fair share scheduling by either clearing all historic CPU data,\n     or "
     "restoring fair share scheduling to a state corresponding to a file\n     previously "
     "saved by the qdfs -s command. The savedfile file must be\n     readable by the "
     "central manager. A full path name should be specified\n     for the file. The file "
     "does not need to be accessible on the node where\n     the command is issued."},
};

static const HelpPiece HELP_5[] = {
    {1, 94, " -u"},
    {1, 106, " userlist"},
};

static const HelpPiece HELP_6[] = {
    {57, 3,
     "     Is a blank-delimited list of users. Fair share allocation and\n     utilization "
     "information for these users will be displayed."},
};

static const HelpPiece HELP_7[] = {
    {1, 85, " -g"},
    {1, 107, " grouplist"},
};

static const HelpPiece HELP_8[] = {
    {57, 4,
     "     Is a blank-delimited list of Quendar groups. Fair share allocation\n     and "
     "utilization information for these groups will be displayed."},
};

// Option headings and their descriptions alternate, with item_end closing each one. The synopsis
// and the common options come first, and short_usage has by then switched output to standard
// output.
void extended_usage(const char* name) {
    short_usage(name);
    help_common_options(VersionWording::DisplaysLowest, false);
    print_help(name, HELP_1);
    item_end();
    print_help(name, HELP_2);
    item_end();
    print_help(name, HELP_3);
    item_end();
    print_help(name, HELP_4);
    item_end();
    print_help(name, HELP_5);
    item_end();
    print_help(name, HELP_6);
    item_end();
    print_help(name, HELP_7);
    item_end();
    print_help(name, HELP_8);
    item_end();
}

[[noreturn]] void internal_error() {
    dprintfx(0x83, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", cmdName);
    finish(1);
}

// The words of -u or -g: usage when there are none, the list's own message
// when none of them could be taken.
void take_list(QdGetOpt& opt, char**& list, int& count, bool users) {
    // Keeps the head of the option's list, because GetStrings2 works on the separate cursor and
    // freelist needs the original pointer.
    char** words = opt.list();
    char** cursor = words;
    // The earlier list goes before the new one is looked at, so a repeated option replaces instead
    // of adding: "-u amy -u bob" asks for bob alone.
    release_strings(list);
    if (!words) {
        if (users)
            dprintfx(0x83, 14, 318,
                     "%1$s: 2512-251 No userlist was specified. A userlist is required with the -u "
                     "option.\n",
                     cmdName);
        else
            dprintfx(0x83, 43, 3,
                     "%1$s: 2512-848 No %2$s was specified. %3$s is required with the %4$s "
                     "option.\n",
                     cmdName, "grouplist", "grouplist", "-g");
        usage(1);
    }
    list = GetStrings2(&cursor, &count);
    QdGetOpt::freelist(&words);
    // The option did have words, but none could be taken, so this is reported as a processing
    // error without the usage text.
    if (!list || count == 0) {
        if (users)
            dprintfx(0x83, 14, 323,
                     "%1$s: 2512-263 Encountered one or more errors while processing the list of "
                     "user names.\n",
                     cmdName);
        else
            dprintfx(0x83, 43, 4,
                     "%1$s: 2512-849 Encountered one or more errors while processing the list of "
                     "group names.\n",
                     cmdName);
        finish(1);
    }
}

// Conflicts are tested as each option is read, and the tests mirror each other, so the order on
// the command line doesn't matter: "-s dir -u amy" stops at -u and "-u amy -s dir" stops at -s. A
// letter without a case here ends in usage.
void read_options(int argc, char** argv, Options& o) {
    SimpleVector<string> words(0, 5);
    QdGetOpt opt(argc, argv, "?Hvs:r:u^g^", ' ', words, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case '?':
        case 'H':
        case 'v': {
            // Rebuilds the option as a word, for example "-H" from 'H', which is the form
            // answerInfoOption is given.
            char word[3] = {'-', c, '\0'};
            run.answerInfoOption(word);
            break;
        }
        case 's':
            if (!opt.value() || o.r_flag || o.u_flag || o.g_flag) usage(1);
            o.s_flag = 1;
            o.operation = QD_FAIR_SHARE_SAVE;
            o.savedir = strdup(opt.value());
            break;
        case 'r':
            if (o.s_flag || o.u_flag || o.g_flag) usage(1);
            o.r_flag = 1;
            o.operation = QD_FAIR_SHARE_RESET;
            std::free(o.savedfile);
            // The file is optional. Without one savedfile stays null, which selects the reset that
            // clears the history instead of restoring it. The line above frees the name left by an
            // earlier -r.
            o.savedfile = opt.value() ? strdup(opt.value()) : nullptr;
            break;
        case 'u':
            if (o.r_flag || o.s_flag) usage(1);
            o.u_flag = 1;
            take_list(opt, o.userlist, o.user_count, true);
            break;
        case 'g':
            if (o.r_flag || o.s_flag) usage(1);
            o.g_flag = 1;
            take_list(opt, o.grouplist, o.group_count, false);
            break;
        default:
            usage(1);
        }
    }
}

[[noreturn]] void save_or_reset(Options& o) {
    QD_FAIRSHARE_PARMS parms;
    // Only the path that belongs to the operation is passed on; the other is null. The structure
    // borrows these strings, so they are freed after the call and not before.
    parms.operation = o.operation;
    parms.savedir = o.operation == QD_FAIR_SHARE_SAVE ? o.savedir : nullptr;
    parms.savedfile = o.operation == QD_FAIR_SHARE_RESET ? o.savedfile : nullptr;
    QdError* err = nullptr;
    int rc = qd_fair_share(QD_API_VERSION, &err, &parms);
    std::free(o.savedir);
    std::free(o.savedfile);
    if (rc != 0) {
        qd_error(&err, 1);
        // For these three codes the message from the library is followed by a pointer to the
        // central manager's log.
        if (rc == -43 || rc == -42 || rc == -38)
            dprintfx(0x83, 1, 150, "%1$s: Check the %2$s log for more information.\n", cmdName,
                     "central manager");
        finish(1);
    }
    // A save hands err to qd_error even though the call succeeded, whereas a reset only confirms
    // that the request was sent.
    if (o.operation == QD_FAIR_SHARE_SAVE)
        qd_error(&err, 1);
    else
        msg_request_sent(cmdName);
    finish(0);
}

// Starts from zeros and null pointers, so a value that isn't delivered shows up as 0 or as a null
// array rather than as garbage. The arrays run in parallel: index i describes the same entry in
// each of them, and n is their common length.
void print_table(QdDataObject* obj) {
    long now = 0;
    int total = 0, interval = 0, n = 0;
    char** names = nullptr;
    int *kinds = nullptr, *allocated = nullptr, *used = nullptr, *cs_used = nullptr;
    qd_get_data(obj, QD_FAIR_SHARE_CURRENT_TIME, &now);
    qd_get_data(obj, QD_FAIR_SHARE_TOTAL_SHARES, &total);
    qd_get_data(obj, QD_FAIR_SHARE_INTERVAL, &interval);
    qd_get_data(obj, QD_FAIR_SHARE_ENTRY_COUNT, &n);
    qd_get_data(obj, QD_FAIR_SHARE_ENTRY_NAMES, &names);
    qd_get_data(obj, QD_FAIR_SHARE_ENTRY_TYPES, &kinds);
    qd_get_data(obj, QD_FAIR_SHARE_ALLOCATED_SHARES, &allocated);
    qd_get_data(obj, QD_FAIR_SHARE_USED_SHARES, &used);
    qd_get_data(obj, QD_FAIR_SHARE_CS_USED_SHARES, &cs_used);
    char when[256];
    dprintfx(3, "Current Time: %s\n", NLS_Time_r(when, sizeof when, now));
    dprintfx(3, "FAIR_SHARE_TOTAL_SHARES = %d\n", total);
    dprintfx(3, "FAIR_SHARE_INTERVAL = %d hours\n", interval);
    QdConfig* cfg = QdNetProcess::theConfig;
    // Without a configuration the extra column is left out.
    int core_span = cfg ? qd_core_span_support(cfg->cluster()) : 0;
    // The column widths 20, 5, 16, 11 and 14 in these rulers are repeated in the row formats of
    // the loop, so change them together.
    if (core_span) {
        dprintfx(3, "\nName                 Type  Allocated Shares Used Shares CS Used Shares\n");
        dprintfx(3, "-------------------- ----- ---------------- ----------- --------------\n");
    } else {
        dprintfx(3, "\nName                 Type  Allocated Shares Used Shares\n");
        dprintfx(3, "-------------------- ----- ---------------- -----------\n");
    }
    // Tested after the headings are out, so a missing array leaves an empty table. cs_used is
    // required even when its column isn't shown.
    if (!names || !kinds || !allocated || !used || !cs_used) return;
    for (int i = 0; i < n; i++) {
        // Zero marks a user and any other value a group.
        const char* type = kinds[i] ? "group" : "user";
        if (core_span)
            dprintfx(3, "%-20s %-5s %16d %11d %14d\n", names[i], type, allocated[i], used[i],
                     cs_used[i]);
        else
            dprintfx(3, "%-20s %-5s %16d %11d\n", names[i], type, allocated[i], used[i]);
    }
}

// Narrows the query to the listed users or groups when -u or -g was given, and otherwise asks for
// all entries. Once q exists, both the error path and the normal path after the fetch free the
// objects first and then the query itself.
[[noreturn]] void query(Options& o) {
    QdQuery* q = qd_query(QD_QUERY_FAIR_SHARE);
    if (!q) internal_error();
    int rc;
    if (o.u_flag || o.g_flag) {
        rc = 0;
        if (o.u_flag) rc = qd_set_request(q, QD_QUERY_USER, o.userlist, 0);
        if (o.g_flag) rc = qd_set_request(q, QD_QUERY_GROUP, o.grouplist, 0);
    } else {
        rc = qd_set_request(q, QD_QUERY_ALL, nullptr, 0);
    }
    if (rc != 0) {
        qd_error(nullptr, 1);
        internal_error();
    }
    int count = 0, err = 0;
    QdDataObject* obj = qd_get_objs(q, QD_CENTRAL_MANAGER, nullptr, &count, &err);
    // The lists were handed to the query above, so they are kept until the objects have been
    // fetched.
    release_strings(o.userlist);
    release_strings(o.grouplist);
    // Three codes have messages of their own; the remaining ones are reported as a failure to
    // connect. Each of them ends with status 1.
    if (err != 0) {
        if (err == -40)
            dprintfx(0x83, 1, 148,
                     "%1$s: 2512-710 Support for fair share scheduling is not enabled.\n", cmdName);
        else if (err == -39)
            dprintfx(0x83, 1, 75,
                     "%1$s: The scheduler in use does not support this function. This function "
                     "is only available under the \"%2$s\" scheduler.\n",
                     cmdName, "BACKFILL");
        else if (err == -41)
            msg_not_administrator(cmdName);
        else
            dprintfx(0x83, 1, 33, "%1$s: 2512-041 Failed to connect to Quendar.\n", cmdName);
        qd_free_objs(q);
        qd_deallocate(q);
        finish(1);
    }
    // Anything other than exactly one object prints no table, and the command still exits with 0.
    if (count == 1 && obj) print_table(obj);
    qd_free_objs(q);
    qd_deallocate(q);
    finish(0);
}

} // namespace

// The printers are opened before the arguments are checked, so that complaints about them have
// somewhere to go. save_or_reset doesn't return, so query is reached only when neither -r nor -s
// was given.
int main(int argc, char** argv) {
    run.openPrinters();
    run.checkArguments(argc, argv, false);
    Options o;
    read_options(argc, argv, o);
    if (o.r_flag || o.s_flag) save_or_reset(o);
    query(o);
}
