// Signals, shutdown, recycle and reconfiguration.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DaemonProcess.h"
#include "FileSystemMonitor.h"
#include "Master.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Thread.h"

// Starts body on a thread of its own; a thread that cannot be started ends
// the process with 1.
static void start_or_die(Thread::Body body, Master* m, const char* what) {
    static const char* fn =
        "virtual int Thread::start(Thread::Attrs&, void (*)(void*), void*, int, const char*)";
    // The thread gets the master itself as its argument, so the master must outlive it.
    int rc = Thread::origin_thread->start(Thread::default_attrs, body, m, 1, nullptr);
    if (rc >= 0) {
        dprintfx(0x10, "%s: Allocated new thread, running thread count = %d\n", fn,
                 Thread::activeCount());
        return;
    }
    if (rc != -99)
        dprintfx(1, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n", fn,
                 Thread::activeCount(), thread_start_error(rc));
    dprintfx(1, "Cannot start new %s thread. rc = %d\n", what, rc);
    std::fflush(nullptr);
    // _exit skips exit handlers and static destructors, which could disturb threads still running;
    // that is why the streams are flushed by hand first.
    _exit(1);
}

// Returns at once; the work is done by startShutdown on its own thread. The flag is tested and set
// under one lock, so of several callers only the first starts that thread.
void Master::sigShutdown() {
    static const char* fn = "void Master::sigShutdown()";
    qd_lock_write(shutting_down_lock, fn, "shutting_down_lock");
    int was = shutting_down;
    if (!was) {
        shutting_down = 1;
        exit_code = 0;
    }
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    if (was) return;
    start_or_die(startShutdown, this, "shutdown");
}

void Master::handleSigterm() {
    dprintfx(1, "Received SIGTERM, shutting down master...\n");
    sigShutdown();
}

void Master::handleSigquit() {
    dprintfx(1, "Received SIGQUIT, shutting down master...\n");
    sigShutdown();
}

void Master::shutdownCmd() {
    dprintfx(1, "Master shutting down now.\n");
    sigShutdown();
}

// Leaves shutting_down alone and the timers running, since the master itself stays up.
void Master::handleSigint() {
    dprintfx(1, "Received SIGINT. Killing and restarting all daemons...\n");
    start_or_die(sigintShutdownRestart, this, "shutdown-restart");
}

// The reconfiguration waits for the daemons it stops, whose ends the signal
// thread reports: it runs on a thread of its own.
static void reconfig_body(void* m) {
    static_cast<Master*>(m)->reconfigCmd();
}

void Master::handleSighup() {
    dprintfx(1, "Received SIGHUP. Rereading configuration files...\n");
    start_or_die(reconfig_body, this, "reconfiguration");
}

// The timers stop first, so that none fires while the daemons are being taken down. The last call
// ends the process and does not return.
void Master::startShutdown(void* master) {
    Master* m = static_cast<Master*>(master);
    m->stopTimers();
    m->terminateDaemons();
    m->terminateUserProcesses();
    m->shutdown();
}

void Master::sigintShutdownRestart(void* master) {
    Master* m = static_cast<Master*>(master);
    m->terminateDaemons();
    m->terminateUserProcesses();
    m->moveDaemons();
}

void Master::stopTimers() {
    restart_timer.update_interval(0);
    cm_timer.update_interval(0);
    resd_timer.update_interval(0);
    regmgr_timer.update_interval(0);
    schedd_host_timer.update_interval(0);
    // An interval of 0 stops a timer. This one is a pointer and may be null.
    if (fs_timer) fs_timer->update_interval(0);
}

// Works in two passes. Under the locks each daemon is told to end and its slot is emptied; the
// waiting comes after the locks are released, so that others can take them meanwhile. Since all
// are told before the first wait, their endings overlap.
void Master::terminateDaemons() {
    static const char* fn = "void Master::terminateDaemons()";
    qd_lock_write(slot_change_lock, fn, "slot_change_lock");
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    UiList<DaemonProcess> stopped;
    for (int i = 0; i < DAEMON_KINDS; i++) {
        DaemonProcess* d = daemons[i];
        if (!d) continue;
        d->terminateDaemon();
        // The slot's reference passes to this list and is given up after the wait.
        stopped.insert_last(d);
        daemons[i] = nullptr;
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    qd_unlock(slot_change_lock, fn, "slot_change_lock");
    while (DaemonProcess* d = stopped.delete_first()) {
        d->waitForEnd();
        dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
                 d->display_ref() - 1);
        d->rel_ref(fn);
    }
}

// Only sends SIGTERM; it does not wait for the processes to end.
void Master::terminateUserProcesses() {
    static const char* fn = "void Master::terminateUserProcesses()";
    qd_lock_read(user_process_list_lock, fn, "user_process_list_lock");
    for (auto* l = user_processes.first(); l; l = l->next) {
        dprintfx(1, "%s: Sending SIGTERM to pid %lld.\n", fn, (long long)l->element->getpid());
        l->element->kill(SIGTERM);
    }
    qd_unlock(user_process_list_lock, fn, "user_process_list_lock");
}

void Master::shutdown() {
    NetProcess::exit(exit_code);
    Printer* p = Printer::defPrinter();
    if (p) {
        dprintfx(1, "%s: Ended, exit code %d.\n", masterName, exit_code);
        // The closing message is flushed before printing is disabled, so it is the last one out.
        p->sink()->flushPrint();
        p->sink()->disablePrint();
    }
    std::fflush(nullptr);
    _exit(exit_code);
}

// Replaces the process by a new master started with -r; on success execv does not return. It
// shares the shutting_down flag with sigShutdown, so a restart and a shutdown cannot both run.
void Master::restart_master() {
    static const char* fn = "void Master::restart_master()";
    qd_lock_write(shutting_down_lock, fn, "shutting_down_lock");
    int was = shutting_down;
    if (!was) shutting_down = 1;
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    if (was) return;
    NetProcess::exit(0);
    terminateDaemons();
    terminateUserProcesses();
    NetProcess::setEuid(0);
    std::fflush(nullptr);
    char* const argv[] = {const_cast<char*>(programName.data()), (char*)"-r", nullptr};
    execv(master_executable.data(), argv);
    int e = errno;
    dprintfx(1,
             "Error: Exec of \"%s\" on \"%s\" failed - errno = %d. Quendar will be terminated.\n",
             masterName, hostName().data(), e);
    qd_lock_write(shutting_down_lock, fn, "shutting_down_lock");
    // The flag is cleared again because sigShutdown would otherwise return without doing anything,
    // leaving a master without daemons.
    shutting_down = 0;
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    sigShutdown();
}

void Master::reconfigCmd() {
    static const char* fn = "void Master::reconfigCmd()";
    // Raised before init_params, which takes a nonzero count as a reread and keeps the current
    // printer.
    reconfig_count++;
    // A role taken over goes back to the primary before the lists are
    // loaded again.
    SemaphoreConfig::writeLock(fn);
    giveBackAlternateRoles();
    SemaphoreConfig::unlock(fn);
    savelog_mail = 1;
    QdError* err = nullptr;
    // Loaded without the lock and beside the current configuration, so a failed load leaves
    // theConfig in use.
    QdConfig* fresh = QdConfig::load(&err);
    if (!fresh) {
        dprintfx(1, "%s: The configuration was not reread: %s\n", masterName,
                 err ? err->text().data() : "");
        delete err;
        return;
    }
    SemaphoreConfig::writeLock(fn);
    QdConfig* old = theConfig;
    theConfig = fresh;
    QdMachine::update(fresh);
    init_params();
    SemaphoreConfig::unlock(fn);
    // The old configuration is deleted only after theConfig points at the new one and init_params
    // has reloaded the fields from it.
    delete old;
    moveDaemons();
    // The timer runs every 5000 ms while this machine is in state 2 for resd, and is off
    // otherwise.
    schedd_host_timer.update_interval(resd.state == 2 ? 5000 : 0);
}
