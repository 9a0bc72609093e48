/*
 * Brings the master daemon up and takes it down. main checks for root before handing over to
 * NetProcess::main. initialize reads the command line, and the version and configuration-check
 * options end the process there. startThreads opens the stream and datagram listeners and holds
 * the daemons back until both have reported through handleOpenReturn. exit and shuttingDown share
 * one flag under shutting_down_lock, so a single caller runs the shutdown whichever thread asks
 * first. The remaining methods answer the base class's questions about ports, log file, debug
 * flags and configuration.
 */
#include "Master.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DaemonProcess.h"
#include "FileSystemMonitor.h"
#include "MasterCommands.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/ErrorLog.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Thread.h"
#include "support/Version.h"

const char* masterName = "Quend_master";
const char* masterName_DCE = "Quend_master_DCE";
const char* MasterService = "Quend_master";
const char* MasterConfigService = "Quend_master_config";
int quietmode = 0;
const char* DefaultPath = "PATH=/bin:/usr/bin:/usr/ucb:/etc:/usr/etc";

int Master::background = 1;
Master* Master::theMaster = nullptr;

Master::Master(int) {
    processKind = 3;
    theMaster = this;
    for (int i = 0; i < DAEMON_KINDS; i++)
        daemons[i] = nullptr;
}

Master::~Master() {
    static const char* fn = "Master::~Master()";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    for (int i = 0; i < DAEMON_KINDS; i++) {
        DaemonProcess* d = daemons[i];
        if (!d) continue;
        // The count is logged as display_ref() - 1 before the release, because d may be gone once
        // rel_ref returns. The slot is emptied first for the same reason: it must not keep a
        // pointer to a freed record.
        dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
                 d->display_ref() - 1);
        daemons[i] = nullptr;
        d->rel_ref(fn);
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    delete listening_count;
    delete commandTable;
    // The global is cleared only while it still points here, so destroying an older Master leaves
    // a newer one reachable.
    if (theMaster == this) theMaster = nullptr;
}

int Master::main(int argc, char** argv) {
    // Either uid being root is enough. A set-user-id start by user 500 has real uid 500 and
    // effective uid 0 and passes; with both at 500 the process ends with code 1.
    if (getuid() != 0 && geteuid() != 0) {
        Printer* err = new Printer(new PrinterToStderr, 1);
        err->catalog("quend.cat", masterName, 0);
        err->get_ref();
        Printer::setDefPrinter(err);
        dprintfx(3, "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 masterName);
        OrvixErrorLog(0x7E329831, "master/Master", 5098, "1.69.1.73",
                      "%s owner must be root, and set-user-id bit set. Exiting.",
                      argc > 0 ? argv[0] : masterName);
        std::exit(1);
    }
    // Run set-user-id by another user, the master reads only the machine's
    // own configuration: a file of the caller's choosing would name the
    // programs it runs as root.
    if (getuid() != 0) unsetenv("QUEND_CONFIG");
    return NetProcess::main(argc, argv);
}

void Master::usage() {
    dprintfx(0x81, 21, 4, "Usage: %s [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n", programName.data());
    exit(1);
}

// Root's choice, or one equal to the configured directory, is taken. With configured "/opt/qd",
// user 500 giving "/tmp/x" gets "/opt/qd" back and refused set to true; an empty given also yields
// "/opt/qd" but is no refusal. refused may be null.
std::string Master::acceptCDirectory(uid_t ruid, const std::string& given,
                                     const std::string& configured, bool* refused) {
    if (refused) *refused = false;
    if (given.empty()) return configured;
    if (ruid == 0 || given == configured) return given;
    if (refused) *refused = true;
    return configured;
}

void Master::initialize(int argc, char** argv) {
    // The messages below, usage among them, go through the default printer, so one must exist
    // before the first option is read.
    if (!Printer::defPrinter()) {
        Printer* err = new Printer(new PrinterToStderr, 1);
        err->get_ref();
        Printer::setDefPrinter(err);
    }
    Printer::defPrinter()->catalog("quend.cat", "Quendar", 0);
    dprintfx(0x20000, "Entering Master::initialize\n");
    programPath = argc > 0 ? argv[0] : masterName;
    const char* slash = std::strrchr(programPath.data(), '/');
    programName = slash ? slash + 1 : programPath.data();
    // Children are reaped from the start: the version listings run some.
    Process::manager->init();
    // At most five words may follow the program name; -C and its directory use two of them.
    if (argc > 6) usage();
    start_drained = 0;
    for (int i = 1; i < argc; i++) {
        const char* w = argv[i];
        if (w[0] != '-') usage();
        // Only the letter after the dash counts: "-fn" is taken as -f, and a lone "-" reaches the
        // default case.
        switch (w[1]) {
        case 'f':
            foregroundCount++;
            break;
        case 'n':
            no_start_count++;
            break;
        case 't':
            no_log_printer_count++;
            break;
        case 'd':
            start_drained = 1;
            break;
        case 'q':
            quietmode = 1;
            break;
        case 'v': {
            Printer* out = new Printer(new PrinterToStdout, 1);
            out->catalog("quend.cat", masterName, 0);
            out->get_ref();
            // The stdout printer is installed before the old one's reference is dropped, so the
            // default never points at a released printer.
            Printer* old = Printer::defPrinter();
            Printer::setDefPrinter(out);
            if (old) old->rel_ref();
            print_version_line(programName.data());
            std::fflush(nullptr);
            std::exit(0);
        }
        case 'V':
            version_listing_mode = 1;
            break;
        case 'E':
            version_listing_mode = 2;
            break;
        case 'c':
            check_config = 1;
            break;
        case 'C':
            if (i + 1 >= argc) usage();
            // The directory is only stored here, and the extra increment keeps the loop from
            // reading it as an option.
            given_c_directory_ = argv[++i];
            break;
        case 'r':
            recycle_count++;
            break;
        default:
            usage();
        }
    }
    // A configuration check ends the process here, with 0 when the configuration could be loaded
    // and 1 when it could not. It runs after the whole command line is parsed, so a bad option
    // later on the line is still reported.
    if (check_config) {
        if (!theConfig) theConfig = allocateConfig();
        if (!theConfig) {
            dprintfx(0x83, 1, 23, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     masterName);
            std::exit(1);
        }
        set_dynamic_adapters();
        clear_dynamic_adapters();
        std::exit(0);
    }
    commandTable = qd_master_command_table();
    dprintfx(0x20000, "Leaving Master::initialize\n");
}

void Master::set_sigs() {
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM})
        registerSignal(s);
    // A write to a closed peer fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);
}

void Master::startThreads() {
    listener_count_ = 2;
    // The semaphore starts out held by two readers, one for each listener. Each handleOpenReturn
    // gives one hold back, so the p() below gets through only after both have reported, whether
    // their open worked or not.
    listening_count = new Semaphore(1, listener_count_);
    dprintfx(0x20,
             "LOCK: (%s) Initialized lock listening_count as held for read by %d readers.  "
             "Current state is %s, %d shared locks\n",
             "virtual void Master::startThreads()", listener_count_, listening_count->state(),
             listening_count->sharedLocks());
    startStreamConnectionThread();
    startDgramConnectionThread();
    // Every listener has tried to open before a daemon starts.
    listening_count->p();
    listening_count->v();
    // With the resource manager role active here, the timer gets its period before the daemons
    // start and is woken only after Thread::synchronize.
    if (resd.state == 2) schedd_host_timer.update_interval(5000);
    moveDaemons();
    // The file systems' first check, now that the daemons it may drain run.
    if (fs_timer) fs_timer->wakeup();
    Thread::synchronize();
    if (resd.state == 2) schedd_host_timer.wakeup();
}

void Master::handleOpenReturn(int failed) {
    // The test for remaining holds keeps a report that comes after both start-up holds are gone
    // from releasing the semaphore once too often. A failed open gives its hold back too;
    // otherwise startThreads would wait for ever.
    if (listening_count && listening_count->sharedLocks() > 0) listening_count->v();
    if (failed) sigShutdown();
}

void Master::exit(int code) {
    static const char* fn = "virtual void Master::exit(int)";
    qd_lock_write(shutting_down_lock, fn, "shutting_down_lock");
    // Test and set happen under one write lock, so of two threads calling at once exactly one sees
    // 0, and its code is the one kept. The lock is dropped before shutdown(), which leaves
    // shuttingDown() free to answer meanwhile.
    int was = shutting_down;
    if (!was) {
        shutting_down = 1;
        exit_code = code;
    }
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    if (!was) {
        shutdown();
        return;
    }
    dprintfx(1, "Master::exit() called during shutdown, exiting immediately.\n");
    // _exit runs no exit handlers and flushes no stdio buffers, so the message above could be lost
    // without this flush.
    std::fflush(nullptr);
    _exit(1);
}

int Master::shuttingDown() {
    static const char* fn = "int Master::shuttingDown()";
    qd_lock_read(shutting_down_lock, fn, "shutting_down_lock");
    int s = shutting_down;
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    return s;
}

int Master::netprocessStreamPort() {
    return localMachine ? localMachine->port(QD_MASTER_STREAM_PORT) : 9616;
}

int Master::netprocessDgramPort() {
    return localMachine ? localMachine->port(QD_MASTER_DGRAM_PORT) : 9617;
}

void Master::form_logfilename(string& path) {
    path = master_log;
}

long& Master::get_debugflags() {
    const char* v = theConfig ? theConfig->cluster()->value("MASTER_DEBUG") : nullptr;
    // Base 0 lets the prefix choose the notation: "0x20" and "32" both give 32, and "040" does as
    // well. The value is read anew on each call, so a change made through the returned reference
    // lasts only until the next one.
    master_debug_ = v ? std::strtol(v, nullptr, 0) : 0;
    return master_debug_;
}

int Master::get_max_log_size() {
    return QdNetProcess::get_max_log_size();
}

QdConfig* Master::allocateConfig() {
    QdError* err = nullptr;
    // A null result means that loading failed; the error text is logged only in that case, while
    // err is freed either way.
    QdConfig* c = QdConfig::load(&err);
    if (!c && err) dprintfx(1, "%s: %s\n", masterName, err->text().data());
    delete err;
    return c;
}
