// Which daemons run here, and their start, stop and restart budget.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "DaemonProcess.h"
#include "Master.h"
#include "core/Config.h"
#include "core/LocalMailer.h"
#include "core/Machine.h"
#include "core/ScheddMachines.h"
#include "support/Accessx.h"
#include "support/Dprintf.h"

// Decides which daemon kinds belong on this machine and brings the running ones into line with
// that. moveDaemons drives a pass: runnableDaemons turns configuration and failover state into one
// flag per kind, and startStopReconfig compares the flags with the daemon slots to start,
// reconfigure or stop. Stopped daemons are waited for only after the pass has let its locks go.
// The slots hold counted references, so code that takes a record out of them must release it. This
// timer action separately lowers the restart counts of the daemons in the slots, and commDirectory
// supplies the checked communication directory.
void RestartTimer::IntervalAction() {
    dprintfx(0x20000, "Entering RestartTimer::IntervalAction \n");
    master_->decrementRestartCounts();
}

// The local machine's stanza, or NULL.
static const Stanza* local_stanza(QdCluster* cl, QdMachine* local) {
    if (!local) return nullptr;
    // Only stanzas of type "machine" are compared, so another kind of stanza with the same name
    // does not match; the first match wins.
    for (const Stanza& s : cl->stanzas())
        if (s.type() == "machine" && local->nameCompare(string(s.name().c_str())) == 0) return &s;
    return nullptr;
}

// The caller passes a vector of at least DAEMON_KINDS entries. The flags are cleared first, so
// without a configuration the result is all zeros, which startStopReconfig takes as an order to
// stop whatever is running.
void Master::runnableDaemons(SimpleVector<int>& v) {
    static const char* fn = "void Master::runnableDaemons(SimpleVector<int>&)";
    for (int i = 0; i < DAEMON_KINDS; i++)
        v[i] = 0;
    QdCluster* cl = theConfig ? theConfig->cluster() : nullptr;
    if (!cl) return;
    QdMachine* local = localMachine;
    auto first_is_here = [&](const std::vector<std::string>& list) {
        // Only the head of the list counts: with managers "a, b" this is true on a and false on b.
        // It is also false while the local machine is unknown.
        return local && !list.empty() && local->nameCompare(string(list[0].c_str())) == 0;
    };
    // A manager whose role this machine holds runs here: the primary's, or
    // an alternate's that took over (also across a recycle of the daemons).
    if (first_is_here(cl->centralManagers()) || cm.state == 2) {
        v[CM_INDEX] = 1;
        dprintfx(0x20000, "%s - CM_runs_here = true\n", fn);
    }
    if (first_is_here(resd.candidates) || resd.state == 2) {
        v[RESMGR_INDEX] = 1;
        dprintfx(0x20000, "%s - RESD_runs_here = true\n", fn);
    }
    // Without a machine stanza for this host neither the startd nor the schedd runs here; the
    // keyword for the kbdd below is read from the cluster and needs no stanza.
    const Stanza* st = local_stanza(cl, local);
    v[STARTD_INDEX] = st && qd_machine_runs(cl, *st, "startd_runs_here", "STARTD_RUNS_HERE");
    dprintfx(0x20000, "%s - Startd_runs_here = %s\n", fn, v[STARTD_INDEX] ? "true" : "false");
    v[SCHEDD_INDEX] = st && qd_machine_runs(cl, *st, "schedd_runs_here", "SCHEDD_RUNS_HERE");
    dprintfx(0x20000, "%s - Schedd_runs_here = %s\n", fn, v[SCHEDD_INDEX] ? "true" : "false");
    v[KBDD_INDEX] = qd_keyword_true(cl->value("KBDD_RUNS_HERE"));
    dprintfx(0x20000, "%s - Kbdd_runs_here = %s\n", fn, v[KBDD_INDEX] ? "true" : "false");
    // The region's first region manager; this configuration has one region,
    // the cluster, whose managers REGION_MANAGER_LIST names.
    v[REGMGR_INDEX] = first_is_here(regmgr.candidates) || regmgr.state == 2;
    dprintfx(0x20000, "%s - RegMgr_runs_here = %s\n", fn, v[REGMGR_INDEX] ? "true" : "false");
}

// Checks the daemons that would run, without starting them or touching the slots. Each record is
// temporary: the reference taken here is released in the same round. The first failing code is
// kept while the rest are still validated, so codes 1, 0, -1 give 0.
int Master::validateRunnableDaemons(SimpleVector<int>& v) {
    static const char* fn = "int Master::validateRunnableDaemons(SimpleVector<int>&)";
    runnableDaemons(v);
    int result = 1;
    for (int i = 0; i < DAEMON_KINDS; i++) {
        if (v[i] != 1) continue;
        DaemonProcess* d = DaemonProcess::allocateDaemonProcess((daemon_index)i);
        int rc = d->validate();
        int n = d->get_ref(fn);
        dprintfx(0x20, "%s : %s reference count incremented to %d\n", fn, d->name.data(), n);
        dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(), n - 1);
        d->rel_ref(fn);
        if (rc < 1 && result == 1) result = rc;
    }
    return result;
}

// Flag and slot together choose the action: flag without daemon starts one, both reconfigure it,
// daemon without flag stops it, and neither does nothing. The result is 1, or the first failing
// validation of a newly allocated daemon. The caller keeps passes apart and must wait for and
// release what is put into the stopped list.
int Master::startStopReconfig(SimpleVector<int>& v, UiList<DaemonProcess>& stopped) {
    static const char* fn =
        "int Master::startStopReconfig(SimpleVector<int>&, UiList<DaemonProcess>&)";
    int result = 1;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    for (int i = 0; i < DAEMON_KINDS; i++) {
        DaemonProcess* d = daemons[i];
        if (!d && v[i]) {
            d = DaemonProcess::allocateDaemonProcess((daemon_index)i);
            int n = d->get_ref(fn);
            dprintfx(0x20, "%s : %s reference count incremented to %d\n", fn, d->name.data(), n);
            int rc = d->validate();
            if (rc < 1) {
                dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
                         n - 1);
                d->rel_ref(fn);
                if (result == 1) result = rc;
                continue;
            }
            // The reference taken above now belongs to the slot; it is stored before the daemon's
            // thread is started.
            daemons[i] = d;
            d->startDaemonThread();
        } else if (d && v[i]) {
            // A running daemon that fails validation here is left running without the
            // reconfiguration, and the result does not change.
            if (d->validate() > 0) d->reconfigDaemon();
        } else if (d && !v[i]) {
            d->terminateDaemon();
            // The slot's reference passes to the list without a release, which keeps the record
            // alive until moveDaemons has waited for its end.
            stopped.insert_last(d);
            daemons[i] = nullptr;
        }
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    return result;
}

// Locks are taken in the order shutdown, slot change, configuration, and inside startStopReconfig
// the daemon list; they are let go in reverse. Once a shutdown has begun the pass is skipped and
// rc stays 1.
void Master::moveDaemons() {
    static const char* fn = "void Master::moveDaemons()";
    UiList<DaemonProcess> stopped;
    int rc = 1;
    qd_lock_read(shutting_down_lock, fn, "shutting_down_lock");
    if (!shutting_down) {
        // One pass at a time changes the slots.
        qd_lock_write(slot_change_lock, fn, "slot_change_lock");
        SemaphoreConfig::readLock(fn);
        SimpleVector<int> v(DAEMON_KINDS, 1);
        runnableDaemons(v);
        rc = startStopReconfig(v, stopped);
        SemaphoreConfig::unlock(fn);
        qd_unlock(slot_change_lock, fn, "slot_change_lock");
    }
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
    // Waiting happens with the locks released, so a daemon that is slow to end does not hold up
    // the configuration or a shutdown. The count is logged before rel_ref, since the record may be
    // gone afterwards.
    while (DaemonProcess* d = stopped.delete_first()) {
        d->waitForEnd();
        dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
                 d->display_ref() - 1);
        d->rel_ref(fn);
    }
    // Only a negative code ends the master; a code of 0 leaves that one daemon unstarted.
    if (rc < 0) {
        dprintfx(1, "Quendar will be terminated.\n");
        sigShutdown();
    }
}

void Master::decrementRestartCounts() {
    static const char* fn = "void Master::decrementRestartCounts()";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    for (int i = 0; i < DAEMON_KINDS; i++)
        if (DaemonProcess* d = daemons[i]) d->decrementRestartCount();
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// The reference is taken while the list lock is held, so the record cannot vanish between lookup
// and use. The caller must release it; an index out of range or an empty slot gives null.
DaemonProcess* Master::daemonRecord(int index) {
    static const char* fn = "DaemonProcess* Master::daemonRecord(int)";
    if (index < 0 || index >= DAEMON_KINDS) return nullptr;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    DaemonProcess* d = daemons[index];
    if (d) d->get_ref(fn);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    return d;
}

// A directory that passed the check is cached and returned from then on without reading COMM
// again. An unset or empty COMM gives the empty string and no check.
string& Master::commDirectory() {
    if (!comm_directory_.empty()) return comm_directory_;
    const char* comm = theConfig ? theConfig->cluster()->value("COMM") : nullptr;
    if (!comm || !*comm) return comm_directory_;
    int rc = 0;
    for (int mode : {0, 4, 2, 1}) {
        rc = qd_accessx(comm, mode, QD_ACCESS_ALL_USERS);
        // Stopping at the first failing mode keeps errno from being overwritten by a later check.
        if (rc != 0) break;
    }
    if (rc != -1) {
        comm_directory_ = comm;
        return comm_directory_;
    }
    // Saved at once, because the formatting, logging and mailing that follow may change errno.
    int e = errno;
    string subject, line, body;
    dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
    const char* machine = hostName().data();
    qd_format(line,
              "Access is not permitted for all users to the communication directory %s specified "
              "by the COMM configuration keyword. errno=%d [%s]\n",
              comm, e, std::strerror(e));
    dprintfx(1, "%s", line.data());
    body = body + line + "\n";
    qd_format(line,
              "Quendar daemons cannot run on %s with this communication directory access "
              "problem.\n",
              machine);
    dprintfx(1, "%s", line.data());
    body = body + line + "\n";
    qd_format(line, "The \"COMM\" keyword in the configuration file must be changed on %s\n",
              machine);
    dprintfx(1, "%s", line.data());
    body = body + line;
    dprintfx(1, "Reporting communication directory access problem to administrators.\n");
    mail_to_admin(subject.data(), body.data(), 0);
    // Asked while a pass over the daemons holds the shutdown lock: ends at
    // once, as exit(1) does when no shutdown runs.
    NetProcess::exit(1);
    // _exit does not flush the stdio buffers, so pending output is written out first.
    std::fflush(nullptr);
    _exit(1);
}
