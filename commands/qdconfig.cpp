// qdconfig: initialises the configuration database from configuration
// files, and changes and displays the keywords of its machines.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CmdUtil.h"
#include "DBLibrary.h"
#include "JobCommand.h"
#include "Lists.h"
#include "QdConfigCmd.h"
#include "api/QdApi.h"
#include "core/Config.h"
#include "support/Dprintf.h"
#include "support/QdData.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

// Declared ahead of run because objects in one file are constructed in order: run takes MyName,
// and MyName is built from this array.
static char cmdName[] = "qdconfig";
static string MyName = cmdName;
// External despite being const, because QdConfigCmd.h declares it extern first; the other files of
// the command print it in their messages.
const char* const qdconfig_name = cmdName;

namespace {

// Stands for "no mode option seen yet"; parse turns it into the short usage if it is still there
// after the last option.
enum { MODE_NONE = -1 };

void short_usage(const char*) {
    dprintfx(0x83, 61, 21,
             "%1$s: Usage: qdconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t "
             "topology_file] | [-h hostlist] {-d keywords ... | -c keyword=value ...}\n",
             "qdconfig");
}

void extended_usage(const char*) {
    dprintfx(0x83, 61, 22,
             "%1$s: Usage: qdconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t "
             "topology_file] | [-h hostlist] {-d keywords ... | -c keyword=value ...}\n\n"
             "            Options:\n\n"
             "            -?  Provides a short usage message.\n\n"
             "            -H  Provides extended help information.\n\n"
             "            -v  Outputs the name of the command, release number, service level,\n"
             "            service level date, and operating system used to build the command.\n\n"
             "            -q  Quiet mode for initialization database procedure.\n\n"
             "            -i  Initializes the configuration database.\n\n"
             "            -f config_file_list\n\n"
             "            Is a blank-delimited list of configuration files which are used\n"
             "            to initialize the database\n\n"
             "            -t topology_file\n\n"
             "            Specifies an Rackwise Cluster Configuration file.\n\n"
             "            -h hostlist\n\n"
             "            Is a blank-delimited list of machines.\n\n"
             "            -d keywords\n\n"
             "            Displays the value set for the specified keywords for the machines set "
             "in the\n"
             "            -h option. If no machine is specified, the value of the default\n"
             "            machine is displayed.\n\n"
             "            -c keyword=value\n\n"
             "            Changes the value of the keyword to the new value provided. The change "
             "applies\n"
             "            to machines specified by the -h option. If no machine is specified, "
             "the change\n"
             "            applies to the default machine.\n",
             "qdconfig");
}

// Holds both usage functions, so usage() below needs to pass a status and nothing else.
JobCommandRun run(MyName, short_usage, extended_usage);

// The command's state, freed at its end.
struct State {
    // One of MODE_NONE, QD_CONFIG_INIT, QD_CONFIG_CHANGE or QD_CONFIG_DISPLAY. Once set it can be
    // repeated but not switched: conflict() ends the command first.
    int mode = MODE_NONE;
    // Starts at 1 and grows for every option other than -q, so 1 after parsing means that nothing,
    // or nothing but -q, was given.
    int options = 1;
    bool quiet = false;
    const char* topology = nullptr;
    // The raw words of -c; items holds the "keyword=value" strings that strings_convert makes of
    // them, and those are what qd_config receives.
    char** change_words = nullptr;
    char** keywords = nullptr;
    char** files = nullptr;
    char** hosts = nullptr;
    char** items = nullptr;
    // Filled by qd_config; the -d branch of main reads it as a NULL-ended list and accepts a null
    // pointer as no results.
    char** results = nullptr;
    bool default_hosts = false;
    // Set by init_database and handed to file_rollback when qd_config fails. An empty saved means
    // the master file's old text was not kept, so there is nothing to put back.
    std::string master_path, saved;
} st;

// The way out for main once the options are parsed. The file list from init_database is static
// storage and is deliberately absent here; putting it in State would have these calls free it.
[[noreturn]] void finish(int status) {
    free_strings(st.change_words);
    free_strings(st.keywords);
    free_strings(st.files);
    free_strings(st.items);
    free_strings(st.results);
    free_strings(st.hosts);
    run.finish(status);
}

[[noreturn]] void usage(int status) {
    run.usage(status);
}

// Does not return, since usage() ends the command, so the callers in parse can go straight on to
// set the mode without an else.
void conflict(const char* a, const char* b) {
    dprintfx(0x83, 1, 30,
             "%1$s: 2512-038 The %2$s option and the %3$s option are not compatible.\n", cmdName, a,
             b);
    usage(1);
}

// The words of a list option; the short usage when there are none.
char** take_words(QdGetOpt& opt, bool hosts) {
    char** words = opt.list();
    if (!words || !words[0]) {
        QdGetOpt::freelist(&words);
        usage(-1);
    }
    // A second pointer is passed on by address, so that words still holds the start of the list
    // when freelist needs it.
    char** cursor = words;
    char** got = hosts ? GetHosts(&cursor, 0) : GetStrings(&cursor);
    QdGetOpt::freelist(&words);
    if (!got || !got[0]) usage(-1);
    return got;
}

// Fills st in two passes over the same arguments, then checks the combination. The checks wait
// until all options are read, so "-f a -i" and "-i -f a" are treated alike.
void parse(int argc, char** argv) {
    SimpleVector<string> info_words;
    QdGetOpt info(argc, argv, "?Hv", ' ', info_words, 0, 1, 1);
    info.check_valid_optlist();
    for (char c; info.next(&c) != -1;) {
        if (c == '?') usage(1);
        if (c == 'H' || c == 'v') {
            // answerInfoOption takes the option as a word, so the letter gets its dash back: 'H'
            // becomes "-H".
            char word[3] = {'-', c, '\0'};
            run.answerInfoOption(word);
        }
    }

    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "qit:f^h^d^c^", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    for (char c; opt.next(&c) != -1;) {
        if (c != 'q') st.options++;
        switch (c) {
        case 'q':
            st.quiet = true;
            break;
        case 'i':
            // Tests the mode left by an earlier option. With "-c A=1 -i" the mode is already
            // QD_CONFIG_CHANGE here and the command ends; with "-i -i" neither test hits and the
            // repeat is harmless.
            if (st.mode == QD_CONFIG_CHANGE) conflict("-i", "-c");
            if (st.mode == QD_CONFIG_DISPLAY) conflict("-i", "-d");
            st.mode = QD_CONFIG_INIT;
            break;
        case 'c':
            if (st.mode == QD_CONFIG_DISPLAY) conflict("-d", "-c");
            if (st.mode == QD_CONFIG_INIT) conflict("-i", "-c");
            st.mode = QD_CONFIG_CHANGE;
            // A repeated list option replaces the earlier one rather than adding to it, so the old
            // list is released first: "-c A=1 -c B=2" changes B alone. -d, -f and -h work the same
            // way.
            free_strings(st.change_words);
            st.change_words = take_words(opt, false);
            break;
        case 'd':
            if (st.mode == QD_CONFIG_CHANGE) conflict("-d", "-c");
            if (st.mode == QD_CONFIG_INIT) conflict("-i", "-d");
            st.mode = QD_CONFIG_DISPLAY;
            free_strings(st.keywords);
            st.keywords = take_words(opt, false);
            break;
        case 'f':
            free_strings(st.files);
            st.files = take_words(opt, false);
            break;
        case 'h':
            free_strings(st.hosts);
            st.hosts = take_words(opt, true);
            break;
        case 't':
            if (!opt.value() || !*opt.value()) usage(-1);
            st.topology = opt.value();
            break;
        default:
            usage(-1);
        }
    }
    if (st.options == 1) usage(-1);
    // A file list or topology has a meaning for -i alone, and the next test likewise ties a host
    // list to -c and -d.
    if ((st.topology || st.files) && st.mode != QD_CONFIG_INIT) usage(-1);
    if (st.hosts && st.mode != QD_CONFIG_CHANGE && st.mode != QD_CONFIG_DISPLAY) usage(-1);
    if (st.mode == MODE_NONE) usage(-1);
    // Converted last, when the mode is settled. NULL means the words were not a list of
    // assignments, such as a word with no keyword and separator before it.
    if (st.mode == QD_CONFIG_CHANGE && !(st.items = strings_convert(st.change_words, '=')))
        usage(-1);
}

void db_trace(long flags, const char* format, va_list args) {
    string text;
    // Formatted in full first and then printed through "%s", so a percent sign inside the database
    // text is not taken for a conversion.
    qd_vformat(text, format, args);
    // gencatalog: forwards
    dprintfx(flags, "%s", text.data());
}

// Leaves with _exit because exit would run atexit functions and destructors, which is not allowed
// in a signal handler. As the atexit clean-up is thereby skipped, the temporary files are removed
// here directly.
void sigHandler(int) {
    remove_tmp_configs();
    _exit(1);
}

} // namespace

// The order matters: printers before the first message, options before the database library,
// signal handlers before init_database, which may create temporary files. From there each mode
// supplies a list for the single qd_config call, and its return code becomes the exit status.
int main(int argc, char** argv) {
    run.openPrinters();
    if (NLS_CommandLineCheck(argc, argv, cmdName)) {
        dprintfx(0x83, 15, 89,
                 "%1$s: 2512-297 The arguments of this command contain characters not in the "
                 "ASCII character set. Exiting.\n",
                 cmdName);
        finish(-1);
    }
    parse(argc, argv);

    dbtrace_config(1);
    dbtrace_register(db_trace);
    // Done for all three modes and ahead of init_database, so a missing library ends the command
    // while the master file is still untouched.
    if (!DBLibrary::init("libodbc.so")) {
        dprintfx(1,
                 "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package is "
                 "installed and retry.\n",
                 "qdconfig", "libodbc.so");
        finish(-1);
    }
    struct sigaction sa {};
    // The value-initialised structure has no flags set, and the empty mask adds no further signals
    // to those held while the handler runs.
    sa.sa_handler = sigHandler;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT})
        sigaction(sig, &sa, nullptr);

    char** list;
    if (st.mode == QD_CONFIG_INIT) {
        list = init_database(st.quiet, st.files, st.topology, st.master_path, st.saved);
    } else {
        // -c and -d need a master file that names a database. The value is looked up to prove it
        // is there and then dropped; qd_config is not given it.
        char* path = get_quend_cfg();
        if (!path) {
            dprintfx(0x83, 26, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n",
                     cmdName, "Quend.cfg");
            finish(-1);
        }
        char* db = get_config_value(path, "QuendDB", 0);
        std::free(path);
        if (!db) {
            dprintfx(0x83, 59, 17,
                     "%1$s: 2544-017 A value for the keyword QuendDB is not specified in the "
                     "master configuration file.\n",
                     cmdName);
            finish(-1);
        }
        std::free(db);
        if (!st.hosts) {
            // Built on the heap with a NULL end, two slots for one name, because finish() frees it
            // like a list that came from -h.
            st.hosts = (char**)std::calloc(2, sizeof(char*));
            if (!st.hosts || !(st.hosts[0] = strdup("default"))) {
                dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", cmdName);
                finish(-1);
            }
        }
        list = st.mode == QD_CONFIG_CHANGE ? st.items : st.keywords;
    }

    // The command's own use of the library ends before qd_config starts; a load failure in there
    // comes back as QD_CONFIG_NO_ODBC and is reported below.
    DBLibrary::release();
    QdError* err = nullptr;
    int rc = qd_config(QD_API_VERSION, st.mode, list, &st.results,
                       st.mode == QD_CONFIG_INIT ? nullptr : st.hosts, &err);
    if (rc == 0) {
        if (st.mode == QD_CONFIG_INIT) {
            dprintfx(0x83, 61, 1, "%1$s: The database initialization has completed.\n", cmdName);
            // Puts back the permission bits init_database recorded before its rewrites, or 0644
            // when there was no master file.
            if (!st.master_path.empty()) chmod(st.master_path.c_str(), (mode_t)g_master_mode);
        } else if (st.mode == QD_CONFIG_DISPLAY) {
            for (int i = 0; st.results && st.results[i]; i++)
                display_result(i, st.results[i]);
        }
    } else {
        qd_error(&err, 1);
        switch (rc) {
        case QD_CONFIG_BAD_CONFIG:
            dprintfx(0x83, 59, 13,
                     "%1$s: 2544-013 Configuration errors were found when checking the "
                     "configuration data.\n",
                     cmdName);
            break;
        case QD_CONFIG_DB_FAILED:
        case QD_CONFIG_NO_CONNECTION:
            dprintfx(0x83, 61, 3, "%1$s: A database operation was not successful.\n", cmdName);
            break;
        case QD_CONFIG_NO_ODBC:
            dprintfx(1,
                     "%1$s: 2599-999 Failed to open %2$s. Check that the ODBC library package "
                     "is installed and retry.\n",
                     "qdconfig", "libodbc.so");
            break;
        case QD_CONFIG_NO_QUENDDB:
            dprintfx(0x83, 59, 17,
                     "%1$s: 2544-017 A value for the keyword QuendDB is not specified in the "
                     "master configuration file.\n",
                     cmdName);
            break;
        // These codes produce a line under the flag used for the DEBUG texts; for the user the
        // difference shows in the exit status.
        case -14:
        case -13:
        case -12:
        case -9:
        case -8:
        case -7:
        case -6:
        case QD_CONFIG_BAD_ARGS:
        case QD_CONFIG_ERROR:
            dprintfx(0x1000000, "Ret %d from qd_config.\n", rc);
            break;
        default:
            dprintfx(0x1000000, "Unknown return code %d from qd_config.\n", rc);
        }
        // Any failure of the initialisation restores the master file, whatever the code.
        // file_rollback also prints that the database was not initialised, even when there is no
        // text to restore.
        if (st.mode == QD_CONFIG_INIT) file_rollback(st.master_path.c_str(), st.saved);
    }
    // Runs after success and failure alike, as qd_config has finished reading the generated file
    // by now.
    if (st.mode == QD_CONFIG_INIT && st.topology) remove_tmp_configs();
    finish(rc);
}
