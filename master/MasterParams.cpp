// The environment and the master's parameter load.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DaemonProcess.h"
#include "Failover.h"
#include "Master.h"
#include "MasterRun.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ScheddMachines.h"
#include "support/Accessx.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/ErrorLog.h"
#include "support/Printer.h"

// POSIX leaves the declaration of environ to the program; init_environ replaces the array it
// points at.
extern char** environ;

// SOURCE, REVISION and EVENT_ID go with each OrvixErrorLog call in init_params; manager_records
// passes its own event id, taken from the manager kind.
static const char* const SOURCE = "master/Master";
static const char* const REVISION = "1.69.1.73";
static const unsigned EVENT_ID = 0x7E329831;

// The load at start: environment first, then the configuration, then the parameters, then the
// working directory. reconfigCmd calls init_params directly, so a reread changes neither the
// environment nor the directory.
void Master::config() {
    dprintfx(0x20000, "Entering Master::config\n");
    init_environ();
    // A configuration that is already loaded is kept; only a null theConfig leads to
    // allocateConfig.
    if (!theConfig) theConfig = allocateConfig();
    if (!theConfig) {
        dprintfx(0x83, 1, 23, "%1$s: 2512-023 Could not obtain configuration data.\n", masterName);
        exit(1);
        return;
    }
    init_params();
    // A caller who is not root may only name the configured directory.
    const char* dir = theConfig->cluster()->value("MASTER_COREDUMP_DIR");
    bool refused = false;
    // getuid gives the real user, so a set-user-id start is judged by its caller and not by the
    // effective id. A null configured directory is passed as an empty string.
    std::string d = acceptCDirectory(getuid(), given_c_directory_.data(), dir ? dir : "", &refused);
    if (refused)
        dprintfx(1, "%s: -C %s is not the configured directory; it is not taken.\n", masterName,
                 given_c_directory_.data());
    cDirectory = d.c_str();
    // A failed chdir is only logged; the master goes on in the directory it was started in.
    if (!cDirectory.empty() && chdir(cDirectory.data()) != 0)
        dprintfx(1, "%s: Cannot change to directory %s: %s\n", masterName, cDirectory.data(),
                 std::strerror(errno));
    dprintfx(0x20000, "Leaving Master::config\n");
}

// Builds a new pointer array and makes environ point at it. Entries outside the PATH branch are
// shared with the old array, not copied, so the old strings must stay in memory.
void Master::init_environ() {
    int n = 0;
    while (environ && environ[n])
        n++;
    // At most n + 2 slots are filled here: the n old entries, a default PATH if none was found,
    // and the closing null. The rest is spare.
    char** env = new char*[n + 25];
    int out = 0;
    bool had_path = false;
    static char* buf = nullptr;
    for (int i = 0; i < n; i++) {
        char* e = environ[i];
        if (!std::strncmp(e, "PATH", 4)) {
            size_t len = std::strlen(e);
            // The copy gets 100 bytes beyond the old text, so it can be lengthened in place; len +
            // 1 below takes the closing null along.
            buf = new char[len + 100];
            std::memcpy(buf, e, len + 1);
            env[out++] = buf;
            had_path = true;
        } else {
            env[out++] = e;
        }
    }
    if (!had_path) env[out++] = const_cast<char*>(DefaultPath);
    env[out] = nullptr;
    // The array is complete and closed by a null before environ points at it, since getenv walks
    // it up to that null.
    environ = env;
    dprintfx(0x20000, "New environment\n");
    for (int i = 0; env[i]; i++)
        dprintfx(0x20000, "%s\n", env[i]);
    dprintfx(0x20000, "Leaving Master::init_environ\n");
}

// Reads a keyword as a decimal number. The whole value must be the number: "20" gives 20, while
// "20x", "0x10" and "20 " give def, as do an unset and an empty value. Negative numbers pass, so
// the callers check the range themselves.
static int int_value(QdCluster* cl, const char* keyword, int def) {
    const char* v = cl->value(keyword);
    if (!v || !*v) return def;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end && *end == '\0' ? (int)n : def;
}

// The default covers only an unset or empty value. A value that qd_keyword_true does not accept
// gives 0 even where def is 1, so a misspelt PUBLISH_OBITUARIES turns the obituaries off.
static int bool_value(QdCluster* cl, const char* keyword, int def) {
    const char* v = cl->value(keyword);
    return v && *v ? (qd_keyword_true(v) ? 1 : 0) : def;
}

// Only logs; the caller must still call sigShutdown.
static void say_terminated() {
    dprintfx(1, "Quendar will be terminated\n");
}

// Loads the candidates of one manager kind and derives this machine's role from its position in
// them: position 0 is the primary (state 2), a later one an alternate (state 1), and no position
// leaves state 0. It only adds role bits, so init_params clears role_flags before the first call.
// manager_params reads the outcome and must come after.
void Master::manager_records(ManagerKind& k, const char* keyword, int primary_flag,
                             int alternate_flag) {
    static const char* fn = "void Master::manager_records(ManagerKind&, const char*, int, int)";
    QdCluster* cl = theConfig->cluster();
    // The primary flag also selects the kind; a value other than CM_PRIMARY and RESD_PRIMARY means
    // the region manager.
    k.info = primary_flag == CM_PRIMARY     ? &CM_KIND_INFO
             : primary_flag == RESD_PRIMARY ? &RESD_KIND_INFO
                                            : &REGMGR_KIND_INFO;
    k.candidates.clear();
    const char* list = cl->value(keyword);
    // The central managers come from the cluster object; the other lists are split here at blanks,
    // tabs and commas, so "a, b c" gives a, b and c. An unset list leaves no candidates.
    if (!std::strcmp(keyword, "CENTRAL_MANAGER_LIST"))
        k.candidates = cl->centralManagers();
    else if (list) {
        // strtok_r writes nulls into its text, so it works on a copy and leaves the
        // configuration's string whole. emplace_back copies each word, which lets the copy be
        // freed after the loop.
        char* copy = strdup(list);
        char* save = nullptr;
        for (char* w = strtok_r(copy, " \t,", &save); w; w = strtok_r(nullptr, " \t,", &save))
            k.candidates.emplace_back(w);
        std::free(copy);
    }
    // The old state is kept for the comparison at the end: state_time moves only when the role
    // really changes, not on each reread.
    int old_state = k.state;
    k.state = 0;
    k.own_index = -1;
    k.active_index = 0;
    k.primary_here = 0;
    k.last_check = k.last_send = 0;
    qd_remove_manager_record(k.info->kind, cl->logDirectory().data());
    time_t now = time(nullptr);
    k.list.clear();
    for (size_t i = 0; i < k.candidates.size(); i++) {
        const std::string& name = k.candidates[i];
        k.list.push_back(FailoverEntry{name, now, 1});
        dprintfx(0x20000, "Adding machine %s to %s list\n", name.c_str(), k.info->abbrev);
        // A region manager's name must be a machine of the configuration;
        // one that is not is no candidate this machine can be.
        if (k.info == &REGMGR_KIND_INFO && !Machine::find_machine(name.c_str())) {
            dprintfx(1, "The region manager %s is no machine of the configuration.\n",
                     name.c_str());
            // The name stays in candidates and list, so later names keep their positions: with "a
            // b c" and b unknown, c is still at index 2. Only own_index is withheld.
            continue;
        }
        // The last of duplicate names counts.
        if (localMachine && localMachine->nameCompare(string(name.c_str())) == 0)
            k.own_index = (int)i;
    }
    if (!k.candidates.empty()) k.current = k.candidates[0].c_str();
    // With the list "x y x", own_index on machine x is 2, which makes it an alternate and not the
    // primary.
    if (k.own_index == 0) {
        role_flags |= primary_flag;
        k.primary_here = 1;
        k.state = 2;
        dprintfx(0x20000, "Primary %s machine is %s\n", k.info->abbrev, k.candidates[0].c_str());
    } else if (k.own_index > 0) {
        role_flags |= alternate_flag;
        dprintfx(0x20000, "%s is an alternate %s machine \n", k.candidates[k.own_index].c_str(),
                 k.info->abbrev);
        // The daemon object is obtained only to ask whether this machine could run the manager;
        // the reference keeps it alive during validate.
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess((daemon_index)k.info->daemon_index);
        int n = d->get_ref(fn);
        dprintfx(0x20, "%s : %s reference count incremented to %d\n", fn, d->name.data(), n);
        int rc = d->validate();
        // Logged before the release because the message reads d->name, and d may be gone once the
        // reference is given up.
        dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(), n - 1);
        d->rel_ref(fn);
        if (rc < 0) {
            const char* me = localMachine ? localMachine->name.data() : "";
            dprintfx(1, "%s is unable to serve as alternate %s\n", me, k.info->words);
            OrvixErrorLog(k.info->event_id, "master/Master", 3036, "1.69.1.73",
                          "%s is unable to serve as alternate %s", me, k.info->words);
            std::string body =
                std::string("Machine is unable to serve as an alternate ") + k.info->words;
            string subject;
            dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
            mail_to_admin(subject.data(), body.c_str(), 5);
            // The role bit was set before the check and is taken back here. The state stays 0,
            // while own_index keeps the position in the list.
            role_flags &= ~alternate_flag;
        } else {
            k.state = 1;
        }
    }
    if (k.state != old_state) k.state_time = now;
}

// Sets the heartbeat interval and the timeout of one kind, in seconds, and starts its timer. It
// needs primary_here and role_flags from manager_records.
void Master::manager_params(ManagerKind& k, int alternate_flag, const char* name,
                            const char* warn_interval, const char* warn_timeout,
                            ManagerTimer& timer) {
    QdCluster* cl = theConfig->cluster();
    int interval = int_value(cl, "CENTRAL_MANAGER_HEARTBEAT_INTERVAL", 300);
    dprintfx(0x20000, "CONFIG - Master::init_params - %s_heartbeat = %d\n", name, interval);
    // An interval below 1 is replaced before it is used further, because the timeout below is a
    // multiple of it.
    if (interval < 1) {
        dprintfx(1, "WARNING: Value specified for %s\n", warn_interval);
        dprintfx(1, "%8s (%d) is invalid. Default value (300) will be used.\n\n", " ", interval);
        interval = 300;
    }
    k.interval = interval;
    int retries = int_value(cl, "CENTRAL_MANAGER_TIMEOUT", 6);
    dprintfx(0x20000, "CONFIG - Master::init_params - %s_timeout = %d\n", name, retries);
    // The keyword counts intervals, not seconds: 4 with an interval of 60 gives a timeout of 240.
    // A count below 1 falls back to 6 intervals, 1800 seconds at the default interval.
    if (retries < 1) {
        dprintfx(1, "WARNING: Value specified for %s (%d) \n", warn_timeout, retries);
        dprintfx(1, "%8s is invalid. Default value (%d) will be used.\n\n", " ", 6 * interval);
        k.timeout = 6 * interval;
    } else {
        k.timeout = retries * interval;
    }
    // The primary's timer runs once per heartbeat interval, an alternate's once per timeout. With
    // the defaults that is 300 and 1800 seconds.
    if (k.primary_here)
        k.timer_period = k.interval;
    else if (role_flags & alternate_flag)
        k.timer_period = k.timeout;
    // The timer is given its master and manager kind before its interval is set. The interval is
    // in milliseconds, hence the factor 1000.
    timer.bind(this, &k);
    timer.update_interval(k.timer_period * 1000);
}

// Reads the settings into the master's fields, at start and on each reread; reconfigCmd holds the
// configuration write lock around it. A failed check calls sigShutdown, which starts a thread and
// returns, so the load runs on and later steps must cope with what is missing. Further failures
// find the shutdown already under way.
int Master::init_params() {
    static const char* fn = "virtual int Master::init_params()";
    const char* malloctype = std::getenv("MALLOCTYPE");
    const char* qd_malloctype = std::getenv("QD_MALLOCTYPE");
    // The variable is tolerated when QD_MALLOCTYPE holds the same value, and in a version listing.
    if (malloctype && *malloctype && version_listing_mode == 0 &&
        !(qd_malloctype && !std::strcmp(malloctype, qd_malloctype))) {
        dprintfx(1, "MALLOCTYPE = %s\n", malloctype);
        dprintfx(1, "Quendar daemons cannot be run with environment variable MALLOCTYPE set. "
                    "Quendar has NOT been started.\n");
        sigShutdown();
    }
    const char* ldr = std::getenv("LDR_CNTRL");
    if (ldr && *ldr && version_listing_mode == 0 &&
        (!strcasecmp(ldr, "large_page_data=y") || !strcasecmp(ldr, "large_page_data=m"))) {
        dprintfx(1, "LDR_CNTRL = %s\n", ldr);
        dprintfx(1, "Quendar daemons cannot be run with large pages enabled.\n You must disable "
                    "large pages in your environment before starting Quendar.  Quendar has NOT "
                    "been started.\n");
        sigShutdown();
    }
    // Only the first load installs the printer to standard error: reconfigCmd raises
    // reconfig_count before it calls init_params.
    if (reconfig_count == 0 && recycle_count == 0) {
        Printer* err = new Printer(new PrinterToStderr, 0x80000000L);
        err->catalog("quend.cat", myName(), 0);
        err->get_ref();
        // The printer replaced is kept: a shutdown that a check started
        // may be printing through it on its own thread.
        Printer::setDefPrinter(err);
    }
    QdNetProcess::init_params();
    QdCluster* cl = theConfig->cluster();

    // mech is null when the keyword is unset, so it is tested before each comparison. DCE can be
    // asked for by either keyword.
    const char* mech = cl->value("SECURITY_MECHANISM");
    if (qd_keyword_true(cl->value("DCE_SECURITY")) || (mech && !strcasecmp(mech, "DCE"))) {
        dprintfx(0x81, 1, 77,
                 "%1$s: 2512-047 Version %2$s of Quendar for Linux does not support %3$s "
                 "security.\n",
                 myName(), QD_RELEASE, "DCE");
        dprintfx(1, "Quendar will be terminated.\n");
        sigShutdown();
    }
    if (mech && !strcasecmp(mech, "ZEKAR")) {
        dprintfx(0x81, 1, 77,
                 "%1$s: 2512-047 Version %2$s of Quendar for Linux does not support %3$s "
                 "security.\n",
                 myName(), QD_RELEASE, "ZEKAR");
        dprintfx(1, "Quendar will be terminated.\n");
        sigShutdown();
    }
    const QdMasterConfig* mf = theConfig->master();
    const char* user = mf ? mf->value("QuendUserid") : nullptr;
    std::string uid_name = user && *user ? user : "quend";
    struct passwd pw, *res = nullptr;
    char pwbuf[4096];
    // getpwnam_r returns 0 with a null result for an unknown name, so both are tested. The strings
    // of pw lie in pwbuf.
    if (getpwnam_r(uid_name.c_str(), &pw, pwbuf, sizeof pwbuf, &res) != 0 || !res) {
        dprintfx(0x81, 1, 151,
                 "%1$s: 2512-712 Quendar daemons cannot be run while QuendUserid \"%2$s\" is not "
                 "in /etc/passwd file.\n",
                 myName(), uid_name.c_str());
        dprintfx(1, "Quendar will be terminated.\n");
        sigShutdown();
    }
    // An unknown user leaves home empty, and the .qdrc step further down is then skipped.
    std::string home = res ? res->pw_dir : "";

    const char* exe = cl->value("MASTER");
    master_executable = exe ? exe : "";
    if (master_executable.empty()) {
        OrvixErrorLog(EVENT_ID, SOURCE, 532, REVISION,
                      "MASTER not specified in config file. Exiting");
        dprintfx(1, "MASTER not specified in config file.\n");
        say_terminated();
        sigShutdown();
    } else {
        dprintfx(0x20000, "CONFIG - Master::init_params - Master_executable = %s\n",
                 master_executable.data());
        int rc = qd_accessx(master_executable.data(), 1, 0);
        if (rc != 0) {
            // errno is saved first, since the logging calls before its use may change it.
            int e = errno;
            OrvixErrorLog(EVENT_ID, SOURCE, 550, REVISION, "MASTER=%s: cannot execute. Exiting",
                          master_executable.data());
            dprintfx(1, "MASTER=%s: cannot execute, accessx rc = %d, errno = %d\n",
                     master_executable.data(), rc, e);
            say_terminated();
            sigShutdown();
        }
    }
    const char* log = cl->value("MASTER_LOG");
    master_log = log ? log : "";
    if (master_log.empty()) {
        OrvixErrorLog(EVENT_ID, SOURCE, 563, REVISION,
                      "MASTER_LOG not specified in config file. Exiting.");
        dprintfx(1, "MASTER_LOG not specified in config file.\n");
        say_terminated();
        sigShutdown();
    } else {
        dprintfx(0x20000, "CONFIG - Master::init_params - Master_log = %s\n", master_log.data());
    }

    machine_authenticate = bool_value(cl, "MACHINE_AUTHENTICATE", 0);
    dprintfx(0x20000, "CONFIG - Master::init_params - Machine_Authenticate = %d\n",
             machine_authenticate);
    bool listed = false;
    for (const Stanza& s : cl->stanzas()) {
        if (s.type() != "machine") continue;
        if (localMachine && localMachine->nameCompare(string(s.name().c_str())) == 0) {
            dprintfx(0x20000, "%s is on the cluster machine list\n", s.name().c_str());
            listed = true;
            break;
        }
    }
    // A machine without a stanza is refused only when MACHINE_AUTHENTICATE is on; otherwise it may
    // run unlisted.
    if (!listed && machine_authenticate) {
        OrvixErrorLog(EVENT_ID, SOURCE, 604, REVISION,
                      "This machine is not in machine list. Exiting");
        dprintfx(1, "Quendar cannot continue; this host not in machine list\n");
        sigShutdown();
    }

    std::string admins = adminRecipients();
    if (admins.empty()) {
        OrvixErrorLog(EVENT_ID, SOURCE, 615, REVISION,
                      "QUEND_ADMIN not specified in config file. Exiting");
        dprintfx(1, "QUEND_ADMIN not specified in config file\n");
        say_terminated();
        sigShutdown();
    } else {
        size_t i = 0;
        while (i < admins.size()) {
            size_t j = admins.find(' ', i);
            dprintfx(0x20000, "%s is a Quendar administrator \n", admins.substr(i, j - i).c_str());
            i = j + 1;
        }
    }

    const char* bin = cl->value("BIN");
    bin_directory = bin ? bin : "";
    if (bin_directory.empty())
        dprintfx(1, "BIN not specified in config file; function may be lost.\n");
    else
        dprintfx(0x20000, "CONFIG - Master::init_params - QuendBin = %s\n", bin_directory.data());

    // Cleared before the three manager_records calls, which only set bits; without this a role
    // dropped from the lists would survive a reread.
    role_flags = 0;
    manager_records(cm, "CENTRAL_MANAGER_LIST", CM_PRIMARY, CM_ALTERNATE);

    publish_obituaries = bool_value(cl, "PUBLISH_OBITUARIES", 1);
    dprintfx(0x20000, "CONFIG - Master::init_params - PublishObituaries = %d\n",
             publish_obituaries);
    obituary_lines = int_value(cl, "OBITUARY_LOG_LENGTH", 20);
    dprintfx(0x20000, "CONFIG - Master::init_params - Lines = %d\n", obituary_lines);

    restarts_per_hour = int_value(cl, "RESTARTS_PER_HOUR", 12);
    dprintfx(0x20000, "CONFIG - Master::init_params - RestartsPerHour = %d\n", restarts_per_hour);
    // The rate is held between 0 and 120 so that the period cannot fall below 30000 ms.
    if (restarts_per_hour > 120) {
        restarts_per_hour = 120;
        dprintfx(0x20000, "Reduced RESTARTS_PER_HOUR to %d\n", 120);
    }
    if (restarts_per_hour < 0) restarts_per_hour = 0;
    // The default of 12 restarts an hour gives 3600000 / 12 = 300000 ms. The test keeps zero out
    // of the division.
    restart_timer_period = restarts_per_hour ? 3600000 / restarts_per_hour : 0x7FFF;
    restart_timer.update_interval(restart_timer_period);

    int job_limit = int_value(cl, "JOB_LIMIT_POLICY", 300);
    if (job_limit < 1) {
        dprintfx(1, "WARNING: Value specified for JOB_LIMIT_POLICY (%d) is invalid\n", job_limit);
        dprintfx(1, "%8s Default value (POLLING_FREQUENCY*POLLS_PER_UPDATE)\n", " ");
        dprintfx(1, "%8s will be used\n\n", " ");
    }
    int acct_q = int_value(cl, "JOB_ACCT_Q_POLICY", 300);
    if (acct_q < 1) {
        dprintfx(1, "WARNING: Value specified for JOB_ACCT_Q_POLICY (%d) is invalid\n", acct_q);
        dprintfx(1, "%8s Default value (%d) will be used\n\n", " ", 300);
    }

    // For each kind the records come before the parameters, because the timer period depends on
    // the role just found.
    manager_params(cm, CM_ALTERNATE, "CM", "CENTRAL_MANAGER_HEARTBEAT_INTERVAL",
                   "CENTRAL_MANAGER_TIMEOUT", cm_timer);
    manager_records(resd, "RESOURCE_MANAGER_LIST", RESD_PRIMARY, RESD_ALTERNATE);
    manager_params(resd, RESD_ALTERNATE, "RESD", "RESOURCE_MANAGER_HEARTBEAT_INTERVAL",
                   "RESOURCE_MANAGER_TIMEOUT", resd_timer);
    manager_records(regmgr, "REGION_MANAGER_LIST", REGMGR_PRIMARY, REGMGR_ALTERNATE);
    manager_params(regmgr, REGMGR_ALTERNATE, "REGMGR", "FAILOVER_HEARTBEAT_INTERVAL",
                   "FAILOVER_HEARTBEAT_RETRIES", regmgr_timer);

    // Waits for the program to end or for its time limit, so a slow .qdrc holds up the load, and
    // on a reread the configuration lock with it.
    if (!home.empty()) run_quendrc_in(home);

    if (localMachine) {
        const Stanza* st = nullptr;
        // There is no break, so the last matching machine stanza counts. Without one, both daemons
        // are taken as not running here.
        for (const Stanza& s : cl->stanzas())
            if (s.type() == "machine" && localMachine->nameCompare(string(s.name().c_str())) == 0)
                st = &s;
        int startd = st ? qd_machine_runs(cl, *st, "startd_runs_here", "STARTD_RUNS_HERE") : 0;
        int schedd = st ? qd_machine_runs(cl, *st, "schedd_runs_here", "SCHEDD_RUNS_HERE") : 0;
        if (!startd && !schedd)
            dprintfx(0x20000,
                     "Startd and Schedd are both configured to FALSE, updating Central Manager. "
                     "\n");
    }
    // Unlike the checks above, a pool that cannot be set up ends the process at once, without the
    // shutdown thread.
    if (mf && (mf->record().source_flags & QdMasterConfigRecord::SOURCE_DB)) {
        // The master's handlers and its daemons' requests share one pool.
        if (!QdConfig::initDBConnectionPool(mf->record().database_name.data(), 10, 20)) exit(1);
    }
    start_fs_monitor();
    dprintfx(0x20000, "Leaving Master::init_params\n");
    (void)fn;
    return 0;
}

// Finds the home directory as init_params does, with quend as the default user, also when no
// configuration is loaded. An unknown user means that nothing is run, and nothing is logged.
void Master::run_quendrc() {
    const QdMasterConfig* mf = theConfig ? theConfig->master() : nullptr;
    const char* user = mf ? mf->value("QuendUserid") : nullptr;
    struct passwd pw, *res = nullptr;
    char pwbuf[4096];
    if (getpwnam_r(user && *user ? user : "quend", &pw, pwbuf, sizeof pwbuf, &res) == 0 && res)
        run_quendrc_in(res->pw_dir);
}

void Master::run_quendrc_in(const std::string& home) {
    char path[4096];
    int n = std::snprintf(path, sizeof path, "%s/%s", home.c_str(), ".qdrc");
    // snprintf returns the length the whole path needs, so 4096 or more means it was cut. A cut
    // path could name another file and is not run.
    if (n < 0 || (size_t)n >= sizeof path) {
        dprintfx(1, "%s: The home directory %.64s... is too long; .qdrc is not run.\n", myName(),
                 home.c_str());
        return;
    }
    // The file is optional: its absence is no error and is not logged.
    if (access(path, F_OK) != 0) return;
    // Run directly, not by a shell: the file is a program of its own (a
    // script names its interpreter).
    qd_run_program({path});
}
