// -i before the database call: the data source, the master configuration
// file that names it, the check for configuration data already there, and
// the configuration files to initialise from.
#include <pwd.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigTables.h"
#include "DBConnection.h"
#include "DBLibrary.h"
#include "QdConfigCmd.h"
#include "core/Config.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"

namespace {

enum { MAX_FILES = 128 };
// One slot more than MAX_FILES. Static storage starts as zeros and add_file stops at the limit, so
// the entry after the last name is a NULL without being written.
char* file_list[MAX_FILES + 1];
int file_count = 0;

// Goes through exit, so once the atexit clean-up is registered the temporary files are removed on
// this way out too.
[[noreturn]] void end(int status) {
    std::exit(status);
}

std::string lowered(const char* line) {
    std::string s = line;
    lower_case(s.data());
    return s;
}

// A line the rewrite may comment out: no comment, not blank.
bool live_line(const char* line) {
    // Lines already commented out are passed over, so running the command again does not pile up
    // further '#' characters.
    return !ckcommentln(line) && line[0] != '#' && !blankline(line);
}

// The master file with each live line for which hit is true commented out;
// false when the file cannot be read (it is then left as it is).
template <class Hit> bool comment_out(const std::string& path, Hit hit, std::string& text) {
    // hit sees a lower-case copy while the original spelling is written back: with a test for
    // "quenddb", "QuendDB = a" becomes "#QuendDB = a". qd_getline drops the line end, so one is
    // added to each line, including a last line that had none.
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return false;
    text.clear();
    for (char* line; (line = qd_getline(f)); std::free(line)) {
        if (live_line(line) && hit(lowered(line))) text += "#";
        text += std::string(line) + "\n";
    }
    // qd_getline ends the loop on a read error just as at the end of the file. Without this test a
    // half-read text would replace the master file.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool read_whole(const std::string& path, std::string& text) {
    // Binary, so that the text kept for the roll-back is the file byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return !in.bad();
}

// Replaces the master file, keeping its mode and owner; an unreadable or
// unwritable file ends the command (after the roll-back of what was done).
void rewrite(const std::string& path, const std::string& text, std::string& saved) {
    // Mode and owner are read from the file just before it is replaced, because replace_file
    // builds a new file that would not have them by itself.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 ||
        !replace_file(path, text, st.st_mode & 07777, st.st_uid, st.st_gid)) {
        dprintfx(0x83, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", qdconfig_name,
                 path.c_str());
        file_rollback(path.c_str(), saved);
        end(1);
    }
}

[[noreturn]] void unreadable(const std::string& path, std::string& saved) {
    dprintfx(0x83, 26, 115, "%1$s: 2539-355 Error processing configuration file. %2$s\n",
             qdconfig_name, path.c_str());
    // This may be the second rewrite of the run, so an earlier one is undone before leaving.
    file_rollback(path.c_str(), saved);
    end(1);
}

// Keeps the text as it was before the first rewrite.
void save_once(const std::string& path, std::string& saved) {
    // A filled saved is left alone. When the QuendDB line has been rewritten, comment_config comes
    // here again, and reading the file then would keep the changed text instead of the original.
    if (saved.empty() && !read_whole(path, saved)) unreadable(path, saved);
}

// The value serves the DEBUG line only; which lines are commented out depends on the keyword, not
// on what it is set to.
void comment_config(const std::string& path, const char* value, std::string& saved) {
    save_once(path, saved);
    std::string text;
    if (!comment_out(
            path,
            [](const std::string& l) {
                // A substring test on the lowered line, so it catches both QuendConfig and
                // QuendConfigFile. QuendConfigShmKey contains the same text and has to be excluded
                // by name.
                return l.find("quendconfig") != std::string::npos &&
                       l.find("quendconfigshmkey") == std::string::npos;
            },
            text))
        unreadable(path, saved);
    rewrite(path, text, saved);
    dprintfx(0x1000000, "DEBUG - configure QuendConfig = %s is commented in %s.\n", value,
             path.c_str());
}

// The question functions take no arguments, since answer_yes calls them through a plain pointer,
// so their text is passed in variables like this one and prompt_text.
const char* dsn_for_prompt;
void ask_replace() {
    dprintfx(0x83, 61, 5,
             "The database specified, %1$s, already contains Quendar configuration data.\nDo you "
             "want to replace the Quendar configuration data? (y/n): ",
             dsn_for_prompt);
}

std::string prompt_text;
void ask_continue() {
    dprintfx(0x83, 61, 7,
             "Initializing configuration data in the Quendar tables from the following file or "
             "files:\n%1$s\nContinue? (y/n): ",
             prompt_text.c_str());
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void add_file(const char* name, const std::string& path, std::string& saved) {
    if (file_count >= MAX_FILES) return; // room for 128 names; the rest are left out
    // Copied because the callers' strings do not last: config_file is freed and the home path goes
    // out of scope before the list is used.
    char* copy = strdup(name);
    if (!copy) {
        dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", qdconfig_name);
        file_rollback(path.c_str(), saved);
        end(-1);
    }
    // Names stay in the order they were added, and the copies live until the process ends.
    file_list[file_count++] = copy;
}

} // namespace

// The first character of a line decides, so "yes" is true and "maybe" asks again. End of input
// ends the loop at once, which keeps an unattended run from asking forever.
bool answer_yes(void (*ask)()) {
    ask();
    for (;;) {
        // The questions end without a newline, so a line-buffered output would hold them back
        // while getchar waits.
        std::fflush(stdout);
        int c = std::getchar();
        // Starts from c, so an empty line is finished already and the next one is not swallowed.
        // The rest of a longer line is discarded so that it cannot answer the next question.
        int rest = c;
        while (rest != '\n' && rest != EOF)
            rest = std::getchar();
        if (c == EOF) return false;
        if (c == 'y' || c == 'Y') return true;
        if (c == 'n' || c == 'N') return false;
        // Some other text was cut off by the end of input; a further read could bring nothing new.
        if (rest == EOF) return false;
        dprintfx(0x83, 61, 9, "Enter y or n: ");
    }
}

char** init_database(bool quiet, char** files, const char* topology, std::string& path,
                     std::string& saved) {
    // Both effective ids must be root's, and this comes before any file is read or changed.
    if (geteuid() != 0 || getegid() != 0) {
        dprintfx(0x83, 32, 31, "%1$s: 2539-615 The %2$s command must be run as root.\n",
                 qdconfig_name, "-i");
        end(-1);
    }
    const char* cfgloc = default_cfgloc();
    dprintfx(0x1000000, "DEBUG - Extract DSN from file %s ...\n", cfgloc);
    // This data source name wins over QuendDB in the master file; the master file's value is used
    // when there is none here.
    char* from_cfgloc = get_dsn(cfgloc);
    if (!from_cfgloc)
        dprintfx(0x1000000, "DEBUG - No DSN found in cfglog file.\n");
    else
        dprintfx(0x1000000, "DEBUG - %s is configured in cfgloc file.\n", from_cfgloc);

    char* found = get_quend_cfg();
    dprintfx(0x1000000, "DEBUG - The Quendar master configuration file %s.\n",
             found ? "exists" : "does not exist");
    // Set early because every later failure passes it to file_rollback, and because it is also
    // where a new master file is created.
    path = found ? found : QdMasterConfig::path();
    if (found) {
        struct stat st;
        if (stat(found, &st) != 0) {
            dprintfx(0x83, 1, 22, "%1$s: 2512-030 Cannot stat file %2$s.\n", qdconfig_name, found);
            end(1);
        }
        // Recorded before the first rewrite; file_rollback and the chmod after a successful run
        // both rely on it.
        g_master_mode = (int)(st.st_mode & 07777);
    } else {
        g_master_mode = 0644;
    }
    // The cluster file the master file names (or the configuration hosts):
    // no longer the source once the database is.
    char* config_file = found ? get_config_value(found, "QuendConfigFile", 0) : nullptr;
    char* config_hosts = found ? get_config_value(found, "QuendConfig", 0) : nullptr;
    // Borrows one of the two strings, the file name first, and owns nothing. It acts as the sign
    // that there is an active setting to comment out.
    const char* config_value = config_file ? config_file : config_hosts;

    std::string dsn;
    // Three cases follow: the name comes from the master file; it comes from the cfgloc file and a
    // master file is created; or both exist and the master file is brought into line. All three
    // leave the name in dsn.
    if (!from_cfgloc) {
        char* db = nullptr;
        if (found) {
            dprintfx(0x1000000, "DEBUG - Checking if QuendDB is configured in %s ...\n", found);
            db = get_config_value(found, "QuendDB", 0);
        }
        // "none" in any letter case counts as not configured, like an empty or absent value.
        // Nothing has been written so far, so this exit needs no roll-back.
        if (!db || !*db || !strcasecmp(db, "none")) {
            dprintfx(0x1000000, "DEBUG - QuendDB is not configured or configured to none.\n");
            dprintfx(0x83, 59, 11,
                     "%1$s: 2544-011 No Data Source Name (DSN) was provided to identify the "
                     "database which will contain Quendar database tables.\n",
                     qdconfig_name);
            end(1);
        }
        dprintfx(0x1000000, "DEBUG - QuendDB is configured.\n");
        dsn = db;
        std::free(db);
        if (config_value) comment_config(path, config_value, saved);
    } else if (!found) {
        dsn = from_cfgloc;
        dprintfx(0x1000000, "DEBUG - Creating /etc/Quend.cfg ...\n");
        std::string text = "QuendUserid = quend\nQuendGroupid = quend\nQuendDB = " + dsn + "\n";
        // The ids of -1 leave the owner as created. saved stays empty here, so a later roll-back
        // has no old text to write and only prints its message.
        if (!replace_file(path, text, 0644, (uid_t)-1, (gid_t)-1)) {
            dprintfx(0x83, 1, 55, "%1$s: 2512-409 unable to create file %2$s.\n", qdconfig_name,
                     path.c_str());
            end(1);
        }
        dprintfx(0x1000000, "DEBUG - /etc/Quend.cfg is created.\n");
    } else {
        dsn = from_cfgloc;
        dprintfx(0x1000000, "DEBUG - extract configure value of QuendDB from %s ...\n", found);
        char* db = get_config_value(found, "QuendDB", 0);
        if (!db)
            dprintfx(0x1000000,
                     "DEBUG - QuendDB is not configured, and will be configured to %s in %s.\n",
                     dsn.c_str(), found);
        else if (strcasecmp(db, dsn.c_str()))
            dprintfx(0x1000000, "DEBUG - QuendDB is configured to %s, and will be changed to %s.\n",
                     db, dsn.c_str());
        else
            dprintfx(0x1000000,
                     "DEBUG - QuendDB is configured to %s, and match with the configuration in "
                     "%s.\n",
                     db, cfgloc);
        // Compared without regard to case: "MYDB" in the master file and "mydb" here count as
        // equal, and the file is not rewritten for it.
        if (!db || strcasecmp(db, dsn.c_str())) {
            save_once(path, saved);
            std::string text;
            if (!comment_out(
                    path,
                    [](const std::string& l) { return l.find("quenddb") != std::string::npos; },
                    text))
                unreadable(path, saved);
            // The old assignments were commented out first, so the appended line is the one live
            // QuendDB setting.
            rewrite(path, text + "QuendDB = " + dsn + "\n", saved);
        }
        std::free(db);
        // Works on the file as the step above left it, which is why comment_out reads it afresh
        // instead of reusing that text.
        if (config_value) comment_config(path, config_value, saved);
    }
    std::free(from_cfgloc);
    std::free(found);

    // Is there configuration data already?
    DBConnectionPool::init(dsn.c_str(), nullptr, nullptr, nullptr, 1, 1, nullptr, nullptr);
    DBConnectionPool* pool = DBConnectionPool::Instance();
    // Tested before a transaction is built on the pool, so an unreachable database gets its own
    // message and the master file is restored.
    if (!pool || pool->availableCount() < 1) {
        dprintfx(0x83, 59, 1,
                 "%1$s: 2544-001 Cannot connect to the database defined by the DSN stanza "
                 "%2$s.\n",
                 qdconfig_name, dsn.c_str());
        file_rollback(path.c_str(), saved);
        end(-1);
    }
    {
        // The block ends the transaction object's life before the pool it uses is terminated.
        TxObject tx(pool);
        if (!tx.connection()) {
            dprintfx(0x83, 59, 2,
                     "%1$s: 2544-002 Cannot get a connection from the database connection "
                     "pool.\n",
                     qdconfig_name);
            file_rollback(path.c_str(), saved);
            end(-1);
        }
        tx.setAutoCommit(false);
        qddb::TQD_Cluster cluster;
        // Any result but 0 is taken to mean that no configuration data is there, and the run goes
        // on without a question. With 0, -q replaces the data with a notice and otherwise the user
        // decides.
        if (tx.query(&cluster, nullptr, false) != 0) {
            dprintfx(0x83, 61, 4, "Quendar tables are being created in the %1$s database.\n",
                     dsn.c_str());
        } else if (quiet) {
            dprintfx(0x83, 61, 6,
                     "The database specified, %1$s, already contains Quendar configuration "
                     "data.\nAll configuration data in the Quendar tables is replaced.\n",
                     dsn.c_str());
        } else {
            dsn_for_prompt = dsn.c_str();
            if (!answer_yes(ask_replace)) {
                file_rollback(path.c_str(), saved);
                // Declining is not an error: the master file is restored and the status is 0.
                end(0);
            }
        }
    }
    DBConnectionPool::terminate();

    // The files to initialise from.
    for (char** f = files; f && *f; f++)
        add_file(*f, path, saved);
    // The sources are tried in turn, each only while the list is empty: the names of -f, the
    // QuendConfigFile value, Quend_config in the home directory of quend, then the sample file.
    if (!file_count && config_file) add_file(config_file, path, saved);
    if (!file_count) {
        struct passwd pw, *res = nullptr;
        char buf[4096];
        // getpwnam_r also returns 0 when there is no such user and leaves res null, so both are
        // tested.
        if (getpwnam_r("quend", &pw, buf, sizeof buf, &res) == 0 && res) {
            std::string home = std::string(res->pw_dir) + "/Quend_config";
            if (exists(home)) add_file(home.c_str(), path, saved);
        }
    }
    if (!file_count && exists(QD_SAMPLE_CONFIG)) add_file(QD_SAMPLE_CONFIG, path, saved);
    std::free(config_file);
    std::free(config_hosts);
    // Built before the topology is handled, so that the question shows the name the user gave and
    // not that of the temporary file generated from it.
    for (int i = 0; i < file_count; i++)
        prompt_text += std::string(file_list[i]) + "\n";

    if (topology) {
        // The temporary files must exist first, because the conversion writes to their names. The
        // generated file joins the list after the others and only if the conversion returns more
        // than 0.
        if (make_tmp_configs() && gen_tmp_configs(topology, topology_config, topology_admin) > 0) {
            add_file(topology_config, path, saved);
            prompt_text += std::string(topology) + "\n";
            std::atexit(atexit_cleanup_tmp_config);
        }
    }
    if (!file_count) {
        dprintfx(0x83, 59, 12,
                 "%1$s: 2544-012 No configuration files are found for initializing the "
                 "database.\n",
                 qdconfig_name);
        end(0);
    }
    if (quiet) {
        dprintfx(0x83, 61, 8,
                 "Initializing configuration data in the Quendar tables from the following file "
                 "or files:\n%1$s\n",
                 prompt_text.c_str());
    } else if (!answer_yes(ask_continue)) {
        file_rollback(path.c_str(), saved);
        if (topology) remove_tmp_configs();
        end(0);
    }
    // Static storage, valid until the process ends and not to be freed by the caller.
    return file_list;
}
