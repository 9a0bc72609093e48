// The start-up checks on the terminal, before the master detaches.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DaemonProcess.h"
#include "Master.h"
#include "MasterRun.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ScheddMachines.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/ErrorLog.h"
#include "support/Event.h"
#include "support/Printer.h"
#include "support/Version.h"

static Printer* make_printer(PrinterObj* sink) {
    Printer* p = new QdPrinter(sink, 1);
    p->catalog("quend.cat", masterName, 0);
    p->get_ref();
    return p;
}

// The checks come first, while descriptors 0 to 2 still lead to the terminal; then the log printer
// takes over and standard error goes to /dev/null. With no_log_printer_count set, neither of these
// last two steps happens.
void Master::init_printer(int) {
    write_to_stderr();
    if (no_log_printer_count) return;
    // Kept for a shutdown thread that may be printing through it.
    if (Printer* p = Printer::defPrinter()) p->get_ref();
    QdNetProcess::init_printer(4);
    if (theConfig) {
        close(2);
        int fd = open("/dev/null", O_RDWR);
        // open returns the lowest free descriptor, normally 2 itself since it was just closed.
        // Then there is nothing to move, and closing fd would shut the new standard error. If a
        // lower one was free, say 0, it is copied to 2 and the spare is closed.
        if (fd >= 0 && fd != 2) {
            dup2(fd, 2);
            close(fd);
        }
    }
}

// The first line of a version file, "" when it cannot be read.
static bool first_line(const char* path, std::string& out) {
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[8192];
    bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
    std::fclose(f);
    // The line keeps its newline and is cut at 8191 characters. On failure out stays as the caller
    // set it.
    if (ok) out = buf;
    return ok;
}

static const char* const COMMANDS[] = {
    "qdacctmrg", "qdacctval",     "qdbind",   "qdcancel", "qdcheckpriv", "qdchres",
    "qdclass",   "qdclusterauth", "qdconfig", "qdctl",    "qdfavorjob",  "qdfavoruser",
    "qdfs",      "qdhold",        "qdmkres",  "qdmodify", "qdmovejob",   "qdmovespool",
    "qdpreempt", "qdprio",        "qdq",      "qdqres",   "qdrmres",     "qdrunscheduler",
    "qdspawn",   "qdspawn.stdio", "qdstatus", "qdsubmit", "qdsummary",   "qduserproxy"};
static const char* const RESMGR_COMMANDS[] = {
    "qdracctmrg", "qdrclusterauth", "qdrconfig", "qdrctl", "qdrmovespool", "qdrq", "qdrstatus"};

// The program path of a daemon kind, as its record takes it.
static std::string daemon_program(DaemonProcess* d) {
    // configParms runs before executable is read, and the path is copied out before d, which this
    // function owns, is deleted.
    d->configParms();
    std::string p = d->executable.data();
    delete d;
    return p;
}

// Lists the master, then the daemons, then the commands that belong to the mode. Each branch
// finishes with an exit call: 0 after a full listing, 1 when the command directory is not
// configured or cannot be found.
void Master::version_listing() {
    Printer* out = Printer::defPrinter();
    dprintfx(0x81, 21, 2, "***********************************************\n");
    dprintfx(0x81, 21, 3, "%s\n", hostName().data());
    print_version_line(programName.data());
    // Flushed so that the master's own lines come out before those of the programs run below.
    std::fflush(stdout);
    QdCluster* cl = theConfig ? theConfig->cluster() : nullptr;
    const char* bin = cl ? cl->value("BIN") : nullptr;
    std::vector<std::string> daemons;
    daemons.push_back(std::string(bin ? bin : "") + "/Quend_region_mgr");
    daemons.push_back(daemon_program(new ResMgrProcess));
    daemons.push_back(daemon_program(new ScheddProcess));
    daemons.push_back(daemon_program(new StartdProcess));
    daemons.push_back(daemon_program(new StarterProcess));
    daemons.push_back(daemon_program(new KbddProcess));
    if (version_listing_mode == 1) daemons.push_back(daemon_program(new CMProcess));
    for (const std::string& p : daemons)
        qd_run_version(p, true);
    if (version_listing_mode == 1) {
        bin_directory = bin ? bin : "";
        if (bin_directory.empty()) {
            Printer::setDefPrinter(stderr_printer_);
            dprintfx(1, "BIN not specified in config file; version option cannot complete.\n");
            Printer::setDefPrinter(out);
            exit(1);
        }
        for (const char* c : COMMANDS)
            qd_run_version(std::string(bin_directory.data()) + "/" + c, false);
        exit(0);
    }
    resmgr_command_directory = QD_RESMGR_BIN;
    struct stat st;
    if (stat(resmgr_command_directory.data(), &st) != 0) {
        Printer::setDefPrinter(stderr_printer_);
        dprintfx(1, "%s does not exist; version option cannot complete.\n",
                 resmgr_command_directory.data());
        Printer::setDefPrinter(out);
        exit(1);
    }
    for (const char* c : RESMGR_COMMANDS)
        qd_run_version(std::string(resmgr_command_directory.data()) + "/" + c, false);
    exit(0);
}

// Decides on the terminal whether the master may start: versions, runnable daemons, free ports,
// then START_DAEMONS. The default printer is switched meanwhile, and the one found on entry is put
// back on the returns after the switch.
void Master::write_to_stderr() {
    // A recycle skips the checks below, so the parent left waiting in main is ended here. A parent
    // of 1 means init has adopted the process, and init must not be signalled.
    if (recycle_count && background && getppid() != 1) kill(getppid(), SIGKILL);
    if (reconfig_count || recycle_count || no_start_count) return;
    QdCluster* cl = theConfig ? theConfig->cluster() : nullptr;
    std::string primary = cl && !cl->centralManagers().empty() ? cl->centralManagers()[0] : "";
    if (primary.empty()) {
        dprintfx(1, "Cannot get name of Primary Central Manager. Cannot continue.\n");
        sigShutdown();
    }
    // Both are made before a version listing, which reports its errors through stderr_printer_.
    stderr_printer_ = make_printer(new PrinterToStderr);
    stdout_printer_ = make_printer(new PrinterToStdout);
    Printer* before = Printer::defPrinter();
    Printer::setDefPrinter(stdout_printer_);
    if (version_listing_mode) version_listing();

    Printer::setDefPrinter(stderr_printer_);
    std::string sched, resmgr;
    // The versions are compared only if both files can be read; one missing file skips the check.
    // The whole first lines count, newline included, so 5.1 with a newline and 5.1 without one
    // differ.
    if (first_line(QD_VRMF_RESMGR, resmgr) && first_line(QD_VRMF_SCHEDULER, sched) &&
        sched != resmgr) {
        dprintfx(0x81, 1, 8,
                 "Quendar cannot start because different versions of the scheduler and resource "
                 "manager are installed on this machine:\n\tScheduler version = %1$s\tResource "
                 "manager version = %2$s",
                 sched.c_str(), resmgr.c_str());
        sigShutdown();
        Printer::setDefPrinter(before);
        return;
    }
    SimpleVector<int> v(DAEMON_KINDS, 1);
    if (validateRunnableDaemons(v) < 0) {
        dprintfx(1, "Quendar will be terminated.\n");
        sigShutdown();
        Printer::setDefPrinter(before);
        return;
    }
    // Has to come before the table below, which copies the port values when it is built.
    set_daemon_port_numbers();
    port_in_use = 0;
    struct {
        int port;
        const char* name;
    } ports[] = {{startdPort, "Quend_startd"},
                 {negotiatorPort, "Quend_negotiator"},
                 {negotiatorCollectorPort, "Quend_negotiator_collector"},
                 {scheddPort, "Quend_schedd"},
                 {scheddStatusPort, "Quend_schedd_status"},
                 {masterPort, "Quend_master"}};
    // The loop does not stop at the first conflict, so one attempt names every occupied port in
    // the table.
    for (auto& p : ports)
        if (daemon_running(p.port)) {
            port_in_use = 1;
            give_startup_errors(p.name, p.port);
        }
    if (port_in_use) give_startup_errors("final", 0);

    Printer::setDefPrinter(stdout_printer_);
    if (!quietmode) {
        print_version_line(programName.data());
        dprintfx(0x81, 21, 1, "CentralManager = %s\n", primary.c_str());
    }
    // Text still in the buffer would otherwise be lost, or go to /dev/null once descriptor 1 is
    // closed and reopened.
    std::fflush(stdout);
    Printer::setDefPrinter(stderr_printer_);

    // Both are closed before the opens below, which take the lowest free descriptors: the first
    // gets 0 and the second 1.
    close(0);
    close(1);
    // The checks that need the terminal are over, so the parent waiting in main is ended. An exit
    // after this point no longer reaches it as a status.
    if (background && getppid() != 1) kill(getppid(), SIGKILL);
    if (open("/dev/null", O_RDONLY) < 0)
        dprintfx(1, "Unable to open /dev/null (errno = %d) to re-direct stdin. Continuing.\n",
                 errno);
    if (open("/dev/null", O_RDWR) < 0)
        dprintfx(1, "Unable to open /dev/null (errno = %d) to re-direct stdout. Continuing.\n",
                 errno);

    const char* start = cl ? cl->value("START_DAEMONS") : nullptr;
    // A missing START_DAEMONS counts as permission to start.
    if (start && !qd_keyword_true(start)) {
        OrvixErrorLog(0xAF2764D6, "master/Master", 1288, "1.69.1.73",
                      "START_DAEMONS flag was set to False. Exiting.");
        dprintfx(1, "START_DAEMONS flag was set to False.  Exiting.\n");
        exit(1);
    }
    Printer::setDefPrinter(before);
}

// Called once for each occupied port, then with the name "final", which ends the start.
// startup_errors_given_ keeps the heading to the first call.
void Master::give_startup_errors(const char* name, int port) {
    if (!startup_errors_given_) {
        startup_errors_given_ = 1;
        dprintfx(0x81, 21, 5,
                 "Quendar daemons are already running on this machine or the ports they require "
                 "are already in use.\n");
        dprintfx(0x81, 21, 6,
                 "The following daemons must be killed, or the corresponding ports made "
                 "available, before startup can continue:\n");
    }
    if (!std::strcmp(name, "final")) {
        dprintfx(0x81, 21, 7, "Quendar not started.\n");
        exit(1);
        return;
    }
    dprintfx(1, "\t%s, port %d\n", name, port);
}
