/*
 * Each daemon the master supervises is a record with a thread of its own. validate reads the
 * kind's keywords through the virtual configParms and checks them; startDaemonThread then takes a
 * reference for the thread, which loops in runDaemon: spawn, wait on exit_event, count the
 * restart, spawn again. daemon_lock orders restarts against signals and is not held during the
 * wait, so another thread can call reconfigDaemon or terminateDaemon meanwhile. To stop a daemon,
 * terminateDaemon comes first and waitForEnd second.
 */
#include "DaemonProcess.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Config.h"
#include "core/Machine.h"
#include "support/Accessx.h"
#include "support/Dprintf.h"
#include "support/ErrorLog.h"
#include "support/Printer.h"
#include "support/Thread.h"

const char* cmName = "Quend_negotiator";
const char* scheddName = "Quend_schedd";
const char* startdName = "Quend_startd";
const char* kbddName = "Quend_kbdd";
const char* regmgrName = "Quend_region_mgr";
const char* resdName = "Quend_resmgr";
const char* starterName = "Quend_starter";

static const char* const SOURCE = "master/DaemonProcess";
static const char* const REVISION = "1.3.3.7";
static const unsigned EVENT_ID = 0x7E329831;

DaemonProcess::DaemonProcess() {
    // A wait on a record whose thread never ran returns at once.
    exit_event.do_post(0);
}

DaemonProcess::~DaemonProcess() {
    if (!exit_event.posted()) exit_event.do_post(-1);
}

// The new record holds no reference yet, so the caller must take one with get_ref; the matching
// rel_ref then deletes it. An index that has no kind here gives a null pointer.
DaemonProcess* DaemonProcess::allocateDaemonProcess(Master::daemon_index i) {
    switch (i) {
    case Master::CM_INDEX:
        return new CMProcess;
    case Master::SCHEDD_INDEX:
        return new ScheddProcess;
    case Master::STARTD_INDEX:
        return new StartdProcess;
    case Master::KBDD_INDEX:
        return new KbddProcess;
    case Master::REGMGR_INDEX:
        return new RegMgrProcess;
    case Master::RESMGR_INDEX:
        return new ResMgrProcess;
    default:
        return nullptr;
    }
}

int DaemonProcess::initialize() {
    setpgid(0, 0);
    return 0;
}

void DaemonProcess::exec_failure() {
    // In the child: the log is the master's, so this goes to its stderr.
    std::fprintf(stderr, "Error: exec of %s process failed, errno = %d.\n", name.data(), errno);
}

// Missing keywords are stored as empty strings instead of failing here, since validate reports an
// empty program or log and arguments leaves out an empty directory. With no log keyword, a LOG
// directory of /var/qd and the name StartdLog give /var/qd/StartdLog.
void DaemonProcess::configFrom(const char* daemon_name, const char* program_kw, const char* log_kw,
                               const char* log_name, const char* dir_kw) {
    name = daemon_name;
    QdConfig* c = QdNetProcess::theConfig;
    QdCluster* cl = c ? c->cluster() : nullptr;
    const char* prog = cl ? cl->value(program_kw) : nullptr;
    executable = prog ? prog : "";
    // The log as the daemon itself takes it: its keyword, else its file in
    // the LOG directory.
    const char* log = cl ? cl->value(log_kw) : nullptr;
    if (log && *log)
        log_file = log;
    else if (cl && !cl->logDirectory().empty())
        log_file = cl->logDirectory() + "/" + log_name;
    else
        log_file = "";
    const char* dir = cl ? cl->value(dir_kw) : nullptr;
    start_dir = dir ? dir : "";
}

void DaemonProcess::configParms() {
    Master* m = Master::theMaster;
    if (!m) return;
    comm_dir = m->commDirectory();
    restart_limit = m->restarts_per_hour;
}

void CMProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(cmName, "NEGOTIATOR", "NEGOTIATOR_LOG", "NegotiatorLog", "NEGOTIATOR_COREDUMP_DIR");
}

void ScheddProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(scheddName, "SCHEDD", "SCHEDD_LOG", "ScheddLog", "SCHEDD_COREDUMP_DIR");
}

void StartdProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(startdName, "STARTD", "STARTD_LOG", "StartdLog", "STARTD_COREDUMP_DIR");
    start_drained = Master::theMaster ? Master::theMaster->start_drained : 0;
}

void KbddProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(kbddName, "KBDD", "KBDD_LOG", "KbddLog", "KBDD_COREDUMP_DIR");
}

void RegMgrProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(regmgrName, "REGION_MGR", "REGION_MGR_LOG", "RegionMgrLog",
               "REGION_MGR_COREDUMP_DIR");
}

void ResMgrProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(resdName, "RESOURCE_MGR", "RESOURCE_MGR_LOG", "ResourceMgrLog",
               "RESOURCE_MGR_COREDUMP_DIR");
}

void StarterProcess::configParms() {
    DaemonProcess::configParms();
    configFrom(starterName, "STARTER", "STARTER_LOG", "StarterLog", "STARTER_COREDUMP_DIR");
    // This startd runs its steps itself: without a starter program of its
    // own, the startd's program is the starter.
    if (executable.empty()) {
        QdConfig* c = QdNetProcess::theConfig;
        const char* startd = c ? c->cluster()->value("STARTD") : nullptr;
        executable = startd ? startd : "";
    }
}

// Returns 1 when the daemon can be started and -1 otherwise, so callers test for a positive value.
// The configuration is read again on each call, which also lets a running record pick up changed
// values for its next spawn.
int DaemonProcess::validate() {
    configParms();
    if (executable.empty()) {
        OrvixErrorLog(EVENT_ID, SOURCE, 341, REVISION, "%s not specified in config file.",
                      name.data());
        dprintfx(1, "%s not specified in config file.\n", name.data());
        return -1;
    }
    int rc = qd_accessx(executable.data(), 1, 0);
    if (rc != 0) {
        // Saved before the formatting and logging calls, which may change errno.
        int e = errno;
        char text[4096 + 256];
        std::snprintf(text, sizeof text, "%s=%s: cannot execute.", name.data(), executable.data());
        OrvixErrorLog(EVENT_ID, SOURCE, 356, REVISION, "%s", text);
        dprintfx(1, "%s accessx rc = %d, errno = %d\n", text, rc, e);
        return -1;
    }
    if (log_file.empty()) {
        OrvixErrorLog(EVENT_ID, SOURCE, 370, REVISION, "%s log not specified in config file.",
                      name.data());
        dprintfx(1, "%s log not specified in config file.\n", name.data());
        return -1;
    }
    return 1;
}

// Both programs must pass: the startd's own check comes first, and a starter that fails makes the
// startd fail too. The temporary starter record is deleted directly because no reference to it was
// taken.
int StartdProcess::validate() {
    int rc = DaemonProcess::validate();
    if (rc != 1) return rc;
    StarterProcess* starter = new StarterProcess;
    rc = starter->validate();
    delete starter;
    return rc;
}

std::vector<std::string> DaemonProcess::arguments() {
    std::vector<std::string> v = {name.data(), "-f", "-c", comm_dir.data()};
    if (!start_dir.empty()) {
        v.emplace_back("-C");
        v.emplace_back(start_dir.data());
    }
    return v;
}

std::vector<std::string> StartdProcess::arguments() {
    std::vector<std::string> v = {name.data(), "-f"};
    if (start_drained) v.emplace_back("-d");
    if (!start_dir.empty()) {
        v.emplace_back("-C");
        v.emplace_back(start_dir.data());
    }
    v.emplace_back("-c");
    v.emplace_back(comm_dir.data());
    return v;
}

int DaemonProcess::spawn() {
    // argv points into these strings, so they must stay alive and unchanged until spawnv has
    // returned. The closing null pointer marks the end of the list, as exec requires.
    std::vector<std::string> words = arguments();
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return spawnv(&exit_event, -1, nullptr, executable.data(), argv.data());
}

// Runs on the daemon's thread after its loop. A failed spawn or too many restarts asks the whole
// master to shut down, while an ordered stop ends just this daemon.
void DaemonProcess::endDaemon(daemon_term_rc rc) {
    if (rc != TERM_NORMAL && Master::theMaster) Master::theMaster->sigShutdown();
}

void DaemonProcess::startDaemonThread() {
    Master* m = Master::theMaster;
    // Leaving before the reference is taken keeps the count right, as no thread will release it.
    // On a new record exit_event is still posted from the constructor, so a later waitForEnd
    // returns at once.
    if (m && m->no_start_count) {
        dprintfx(1, "NOT Starting \"%s\" because the -n option was specified.\n",
                 executable.data());
        return;
    }
    static const char* fn = "void DaemonProcess::startDaemonThread()";
    // Taken for the new thread before it starts; startDaemon gives it back. Taken inside the
    // thread, it could come too late, after the owner of the record has dropped the last one.
    int n = get_ref(fn);
    dprintfx(0x20, "%s : %s reference count incremented to %d\n", fn, name.data(), n);
    int rc = Thread::origin_thread->start(Thread::default_attrs, startDaemon, this, 0, name.data());
    if (rc < 0) {
        if (rc != -99)
            dprintfx(1, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                     fn, Thread::activeCount(), thread_start_error(rc));
        dprintfx(1, "Cannot start new %s thread. rc = %d\n", name.data(), rc);
        n = rel_ref(fn);
        ::exit(1);
    }
    dprintfx(0x10, "%s: Allocated new thread, running thread count = %d\n", fn,
             Thread::activeCount());
}

void DaemonProcess::startDaemon(void* daemon) {
    static const char* fn = "static void DaemonProcess::startDaemon(void*)";
    DaemonProcess* d = static_cast<DaemonProcess*>(daemon);
    DaemonTermRC rc = d->runDaemon();
    if (rc == TERM_RESTARTS_EXCEEDED) {
        SemaphoreConfig::readLock(fn);
        if (Master::theMaster) Master::theMaster->mail_exceeded_restarts_per_hour(d->name.data());
        SemaphoreConfig::unlock(fn);
    }
    d->endDaemon(rc);
    // The count is logged ahead of the release because rel_ref may delete the record, after which
    // d must not be touched.
    dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
             d->display_ref() - 1);
    d->rel_ref(fn);
}

DaemonTermRC DaemonProcess::runDaemon() {
    static const char* fn = "DaemonTermRC DaemonProcess::runDaemon()";
    dprintfx(0x20000, "Entering %s\n", fn);
    qd_lock_write(daemon_lock, fn, name.data());
    DaemonTermRC rc = TERM_NORMAL;
    const char* machine = Master::theMaster ? Master::theMaster->hostName().data() : "";
    for (;;) {
        // terminateDaemon may have run before the first spawn. No child will end to post the event
        // then, so it is posted here for waitForEnd.
        if (!keep_running) {
            if (!exit_event.posted()) exit_event.do_post(0);
            rc = TERM_NORMAL;
            break;
        }
        // spawn re-arms the exit event.
        NetProcess::setEuid(0);
        int pid = spawn();
        NetProcess::unsetEuid();
        if (pid < 0) {
            dprintfx(1, "Cannot spawn new %s Process\n", name.data());
            if (!exit_event.posted()) exit_event.do_post(0);
            rc = TERM_SPAWN_FAILED;
            break;
        }
        dprintfx(1, "%s started, pid = %d\n", name.data(), pid);
        OrvixErrorLog(EVENT_ID, SOURCE, 114, REVISION, "Started %s, pid and pgroup = %d",
                      name.data(), pid);
        // Holding the lock through the wait would block terminateDaemon, and with it the SIGTERM
        // that is to end the wait.
        qd_unlock(daemon_lock, fn, name.data());
        int status = exit_event.wait();
        // The obituary is for a death while the restart count is 0, not for each one of a series,
        // and not for an ordered stop or a SIGKILL. It is sent without daemon_lock.
        if (keep_running && (status & 0x7f) != SIGKILL && restart_count == 0) {
            SemaphoreConfig::readLock(fn);
            if (Master::theMaster) Master::theMaster->obituary(status, name, executable, log_file);
            SemaphoreConfig::unlock(fn);
        }
        qd_lock_write(daemon_lock, fn, name.data());
        if (!keep_running) {
            rc = TERM_NORMAL;
            break;
        }
        // The low seven bits hold the signal, the next byte the exit code: 15 is a death by
        // SIGTERM, 256 an exit with status 1.
        if (status & 0x7f)
            dprintfx(1, "\"%s\" on \"%s\" died due to signal %d, attempting to restart\n",
                     name.data(), machine, status & 0x7f);
        else
            dprintfx(1,
                     "\"%s (configured as %s)\" on \"%s\" exited with status %d, attempting to "
                     "restart.\n",
                     name.data(), executable.data(), machine, (std::abs(status) >> 8) & 0xff);
        OrvixErrorLog(EVENT_ID, SOURCE, 166, REVISION, "The %s (process %d) died.\n", name.data(),
                      pid);
        restart_count += 1;
        // With a limit of 2 the first two deaths are followed by a restart and the third ends the
        // loop; a limit of 0 allows none. decrementRestartCount gives restarts back.
        if (restart_count > restart_limit) {
            rc = TERM_RESTARTS_EXCEEDED;
            break;
        }
    }
    qd_unlock(daemon_lock, fn, name.data());
    dprintfx(0x20000, "Leaving %s\n", fn);
    return rc;
}

void DaemonProcess::reconfigDaemon() {
    static const char* fn = "void DaemonProcess::reconfigDaemon()";
    qd_lock_write(daemon_lock, fn, name.data());
    if (getpid() >= 0) kill(SIGHUP);
    qd_unlock(daemon_lock, fn, name.data());
}

void DaemonProcess::terminateDaemon() {
    static const char* fn = "void DaemonProcess::terminateDaemon()";
    qd_lock_write(daemon_lock, fn, name.data());
    // Cleared before the signal and under the lock: when the daemon ends, runDaemon must find the
    // flag down or it would start the daemon again.
    keep_running = 0;
    if (getpid() >= 0) kill(SIGTERM);
    qd_unlock(daemon_lock, fn, name.data());
}

void DaemonProcess::waitForEnd() {
    // Up to 60 seconds pass here; SIGKILL cannot be caught, so the second wait has no limit. The
    // caller must hold a reference, as the daemon's thread may release its own meanwhile.
    if (exit_event.wait(STOP_GRACE_MS)) return;
    dprintfx(1, "%s (pid %d) did not end within %d seconds of SIGTERM; sending SIGKILL.\n",
             name.data(), (int)getpid(), STOP_GRACE_MS / 1000);
    kill(SIGKILL);
    exit_event.wait();
}

void DaemonProcess::decrementRestartCount() {
    static const char* fn = "void DaemonProcess::decrementRestartCount()";
    qd_lock_write(daemon_lock, fn, name.data());
    // Stops at 0, so quiet periods cannot build up more restarts than the limit allows.
    if (restart_count > 0) restart_count--;
    qd_unlock(daemon_lock, fn, name.data());
}
