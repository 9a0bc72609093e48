// The failover of the central manager, the resource manager and the region
// manager between the masters of their candidate hosts: one protocol for
// the three kinds.
#include "Failover.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "DaemonProcess.h"
#include "FailoverTx.h"
#include "Master.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/ErrorLog.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

// The address of each of these three records is the kind's identity: the code compares k.info with
// them, and title_of takes an address it does not know for the region manager, so a copy of a
// record would not do.
const ManagerKindInfo CM_KIND_INFO = {QD_KIND_CENTRAL_MANAGER,
                                      Master::CM_INDEX,
                                      Master::CM_PRIMARY,
                                      Master::CM_ALTERNATE,
                                      QD_CM_TIMEOUT_TX,
                                      QD_CM_NOTIFY_TX,
                                      QD_CM_HEARTBEAT_TX,
                                      QD_CM_REQUEST_TX,
                                      QD_CM_RETIRING_TX,
                                      "CM",
                                      "central manager",
                                      "Checking for heartbeat.\n",
                                      0xEF583C1A};
const ManagerKindInfo RESD_KIND_INFO = {QD_KIND_RESOURCE_MANAGER,
                                        Master::RESMGR_INDEX,
                                        Master::RESD_PRIMARY,
                                        Master::RESD_ALTERNATE,
                                        QD_RESD_TIMEOUT_TX,
                                        QD_RESD_NOTIFY_TX,
                                        QD_RESD_HEARTBEAT_TX,
                                        QD_RESD_REQUEST_TX,
                                        QD_RESD_RETIRING_TX,
                                        "RESD",
                                        "resource manager",
                                        "Checking for resource manager heartbeat.\n",
                                        0xE0C3C6F7};
const ManagerKindInfo REGMGR_KIND_INFO = {QD_KIND_REGION_MANAGER,
                                          Master::REGMGR_INDEX,
                                          Master::REGMGR_PRIMARY,
                                          Master::REGMGR_ALTERNATE,
                                          QD_REGMGR_TIMEOUT_TX,
                                          QD_REGMGR_NOTIFY_TX,
                                          QD_REGMGR_HEARTBEAT_TX,
                                          QD_REGMGR_REQUEST_TX,
                                          QD_REGMGR_RETIRING_TX,
                                          "REGMGR",
                                          "region manager",
                                          "Checking for heartbeat.\n",
                                          0x3AD5F53E};

namespace {

const char* title_of(const ManagerKind& k) {
    return k.info == &CM_KIND_INFO     ? "Central Manager"
           : k.info == &RESD_KIND_INFO ? "Resource Manager"
                                       : "Region Manager";
}

// The name this machine has in the kind's list.
const char* own_name(const ManagerKind& k) {
    // An own_index outside the list gives an empty string. The pointer leads into the list entry
    // and holds only while the list is unchanged.
    return k.own_index >= 0 && k.own_index < (int)k.list.size() ? k.list[k.own_index].name.c_str()
                                                                : "";
}

// A stopped manager is waited for on a thread of its own, so that no
// lock of the caller is held while it ends; restart starts it again then.
struct StoppedManager {
    Master* master;
    ManagerKind* kind;
    DaemonProcess* daemon;
    bool restart;
};

void wait_for_stopped(void* arg) {
    static const char* fn = "wait_for_stopped";
    StoppedManager* s = static_cast<StoppedManager*>(arg);
    s->daemon->waitForEnd();
    dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, s->daemon->name.data(),
             s->daemon->display_ref() - 1);
    s->daemon->rel_ref(fn);
    // Comes after waitForEnd, so the stopped daemon has ended before a new one is started. Its
    // slot was emptied when it was stopped, so startManager can make a new record.
    if (s->restart) s->master->startManager(*s->kind);
    delete s;
}

// Takes over the caller's reference to d. The caller must have released daemon_list_lock, because
// without a thread wait_for_stopped runs right here and startManager would ask for that lock.
void after_stop(Master* m, ManagerKind* k, DaemonProcess* d, bool restart) {
    StoppedManager* s = new StoppedManager{m, k, d, restart};
    if (Thread::origin_thread->start(Thread::default_attrs, wait_for_stopped, s, 0,
                                     "stopped manager") < 0) {
        // No thread: the end is waited for here.
        wait_for_stopped(s);
    }
}

} // namespace

void ManagerTimer::IntervalAction() {
    if (master_ && kind_)
        master_->failoverAction(*kind_, *this);
    else
        dprintfx(0x20000, "Entering %s at %d.\n", name_, (int)time(nullptr));
}

// Maps a transaction code to the manager it concerns, so that one set of handlers can serve the
// three kinds. A kind whose info is unset is passed over, and a code that belongs to none gives a
// null pointer.
ManagerKind* Master::kindOf(int code) {
    for (ManagerKind* k : {&cm, &resd, &regmgr}) {
        const ManagerKindInfo* i = k->info;
        if (i && (code == i->timeout_code || code == i->notify_code || code == i->heartbeat_code ||
                  code == i->request_code || code == i->retiring_code))
            return k;
    }
    return nullptr;
}

ManagerTimer& Master::timerOf(ManagerKind& k) {
    return &k == &cm ? cm_timer : &k == &resd ? resd_timer : regmgr_timer;
}

// Returns the place of host in the candidate list, or -1 for a null, empty or unlisted name. The
// place is also the rank: entries before own_index take precedence over this host, those after it
// yield to it.
int Master::entry_of(ManagerKind& k, const char* host) {
    if (!host || !*host) return -1;
    if (k.info != &REGMGR_KIND_INFO) {
        for (size_t i = 0; i < k.list.size(); i++)
            if (Machine::nameCompare(k.list[i].name.c_str(), host) == 0) return (int)i;
        return -1;
    }
    // Region managers are matched as machines; a name that is none matches
    // nothing.
    QdMachine* m = Machine::find_machine(host);
    if (!m) return -1;
    for (size_t i = 0; i < k.list.size(); i++) {
        QdMachine* e = Machine::find_machine(k.list[i].name.c_str());
        if (!e)
            dprintfx(1, "The region manager %s is no machine of the configuration.\n",
                     k.list[i].name.c_str());
        else if (e == m)
            return (int)i;
    }
    return -1;
}

// Runs at each tick of the kind's timer. State 1 is stand-by, where the candidates ahead are
// checked once timeout seconds have passed; state 2 is active, where heartbeats go out once
// interval seconds have passed. With last_check 1000 and a timeout of 300, a tick at 1299 does not
// check and one at 1300 does.
void Master::failoverAction(ManagerKind& k, ManagerTimer& timer) {
    static const char* fn = "void Master::failoverAction(ManagerKind&, ManagerTimer&)";
    time_t now = time(nullptr);
    dprintfx(0x20000, "Entering %s at %d.\n", timer.name(), (int)now);
    if (k.state == 1) {
        dprintfx(0x20000, "In stand-by state, Last heartbeat check was at %d.\n",
                 (int)k.last_check);
        if (now - k.last_check >= k.timeout) {
            dprintfx(0x20000, "%s", k.info->check_line);
            k.last_check = now;
            check_on(k, now);
        }
    }
    if (k.state == 2) {
        dprintfx(0x20000, "In active state, Last heartbeat was sent at %d.\n", (int)k.last_send);
        if (now - k.last_send >= k.interval) {
            dprintfx(0x20000, "Queuing heartbeats.\n");
            k.last_send = now;
            SemaphoreConfig::readLock(fn);
            send_heartbeats(k);
            SemaphoreConfig::unlock(fn);
        }
    }
}

// Moves at most one candidate further per call. With own_index 2 and the active entry 0 silent,
// active_index becomes 1; if entry 1 is silent too at the next check, next is 2, which is this
// host, and it takes over.
void Master::check_on(ManagerKind& k, time_t now) {
    static const char* fn = "void Master::check_on(ManagerKind&, time_t)";
    SemaphoreConfig::writeLock(fn);
    // The caller read the state without this lock, so it is tested again now that the
    // configuration is held exclusively.
    if (k.state == 1) {
        // Entries from own_index on are left out: send_heartbeats goes down the list, so later
        // candidates do not send to this host.
        for (int i = 0; i < k.own_index && i < (int)k.list.size(); i++)
            if (now - k.list[i].last_heartbeat >= k.timeout) k.list[i].alive = 0;
        if (k.active_index >= 0 && k.active_index < (int)k.list.size() &&
            !k.list[k.active_index].alive) {
            dprintfx(1, "NOT receiving heartbeat from %s %s\n", k.info->words,
                     k.list[k.active_index].name.c_str());
            int next = k.active_index + 1;
            if (next >= k.own_index)
                enter_state(k);
            else
                k.active_index = next;
        }
    }
    SemaphoreConfig::unlock(fn);
}

// Makes the entry the active one and stamps it as just heard, which gives it a full timeout before
// check_on can count it dead. An index outside the list changes nothing.
void Master::update_entry(ManagerKind& k, int index) {
    if (index < 0 || index >= (int)k.list.size()) return;
    k.active_index = index;
    k.list[index].alive = 1;
    k.list[index].last_heartbeat = time(nullptr);
}

// Takes the manager over on this host. The daemon start and the recording of the new name come
// before the heartbeats to the later candidates. check_on calls it with the configuration locked
// for writing, since the list is changed and walked here.
void Master::enter_state(ManagerKind& k) {
    const char* me = own_name(k);
    dprintfx(1, "Alternate %s %s will become an active %s\n", k.info->words, me, k.info->words);
    OrvixErrorLog(k.info->event_id, "master/Master", 0, "1.69.1.73",
                  "Alternate %s %s will become an active %s.", title_of(k), me, title_of(k));
    startManager(k);
    changeLastKnown(k, string(me));
    update_entry(k, k.own_index);
    k.timer_period = k.interval;
    timerOf(k).update_interval(k.interval * 1000);
    send_heartbeats(k);
    k.state = 2;
    // manager_retiring measures from this time and leaves a manager alone that has been active no
    // longer than one interval.
    k.state_time = time(nullptr);
    string subject, body;
    dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
    if (k.info == &CM_KIND_INFO)
        dprintfToBuf(body, 0x82, 20, 40, "Central manager recovery took place");
    else if (k.info == &RESD_KIND_INFO)
        dprintfToBuf(body, 0x82, 20, 50, "Resource manager recovery took place");
    else
        dprintfToBuf(body, 0x82, 20, 49, "Region manager recovery took place");
    mail_to_admin(subject.data(), body.data(), 20);
    if (k.info == &CM_KIND_INFO) schedd_host_timer.update_interval(5000);
}

// Hands the manager back to the candidate at index and returns this host to stand-by. The retiring
// message is queued before the local daemon is stopped; a receiver that has been active for more
// than an interval restarts its manager. An index outside the list does nothing.
void Master::exit_state(ManagerKind& k, int index) {
    if (index < 0 || index >= (int)k.list.size()) return;
    const char* me = own_name(k);
    dprintfx(1, "Alternate %s %s will return to stand-by state\n", k.info->words, me);
    if (k.info == &CM_KIND_INFO)
        OrvixErrorLog(k.info->event_id, "master/Master", 0, "1.69.1.73",
                      "Alternate Central Manager %s will return to stand-by state", me);
    const std::string& to = k.list[index].name;
    dprintfx(0x20000, "Master::exit_%s_state - about to send %s_RETIRING to %s\n", k.info->abbrev,
             k.info->abbrev, to.c_str());
    if (QdMachine* m = Machine::find_machine(to.c_str()))
        m->queueStreamMaster(new RetiringOut(k.info->retiring_code));
    k.state = 1;
    k.state_time = time(nullptr);
    // Without the fresh time stamp the next check_on could find this candidate's old heartbeat
    // expired and take the manager straight back.
    update_entry(k, index);
    stopManager(k);
    k.timer_period = k.timeout;
    timerOf(k).update_interval(k.timeout * 1000);
    string subject, body;
    dprintfToBuf(subject, 0x82, 20, 41, "Quendar Information\n");
    if (k.info == &CM_KIND_INFO)
        dprintfToBuf(body, 0x82, 20, 42, "Alternate central manager returned to stand-by state");
    else if (k.info == &RESD_KIND_INFO)
        dprintfToBuf(body, 0x82, 20, 52, "Alternate resource manager returned to stand-by state");
    else
        dprintfToBuf(body, 0x82, 20, 51, "Alternate region manager returned to stand-by state");
    mail_to_admin(subject.data(), body.data(), 20);
    if (k.info == &CM_KIND_INFO) schedd_host_timer.update_interval(0);
}

// Handles word that the host called name is the active manager. An alternate compares ranks: a
// candidate ahead of it makes an active alternate step down, and makes one in stand-by watch the
// better entry. Hosts that are neither primary nor alternate, and names not in the list, go
// straight to recording the name and telling the local daemons.
void Master::manager_notify(ManagerKind& k, const string& name) {
    dprintfx(0x20000, "Received %s_NOTIFY from machine = %s\n", k.info->abbrev, name.data());
    // The primary never takes another manager for its own.
    if (role_flags & k.info->primary_flag) return;
    if ((role_flags & k.info->alternate_flag) && !k.list.empty()) {
        int i = entry_of(k, name.data());
        if (i >= 0 && i >= k.own_index) return; // listed after this host, or this host
        if (i >= 0) {
            if (k.state == 2)
                exit_state(k, i);
            else if (k.state == 1 && k.active_index > i)
                update_entry(k, i);
        }
    }
    changeLastKnown(k, name);
    sendLocalNotifications(k);
}

// A candidate that was counted dead until now is treated like a notify. If this host is active at
// place 1 and the primary at place 0 is heard again, manager_notify leads to exit_state and the
// manager goes back to the primary.
void Master::manager_heartbeat(ManagerKind& k, const string& name) {
    dprintfx(0x20000, "Received heartbeat from machine = %s\n", name.data());
    int i = entry_of(k, name.data());
    if (i < 0) return;
    int was = k.list[i].alive;
    k.list[i].alive = 1;
    k.list[i].last_heartbeat = time(nullptr);
    // A candidate counted dead speaks again.
    if (was != 1) manager_notify(k, name);
}

void Master::manager_request(ManagerKind& k, QdMachine* requester) {
    if (k.state != 2 || !requester) return;
    requester->queueStreamMaster(new MasterNotifyOut(k.info->notify_code, k.current));
}

// The receiving side of exit_state: an alternate has given the manager back, and the local daemon
// is started anew. With state_time 1000 and an interval of 60, the message is ignored up to 1060
// and acted on from 1061.
void Master::manager_retiring(ManagerKind& k, const string& sender) {
    dprintfx(0x20000, "Received %s_retiring from machine = %s\n", k.info->abbrev, sender.data());
    if (k.state != 2) return;
    // A manager that became active within the last interval keeps running.
    if (time(nullptr) - k.state_time <= k.interval) return;
    if (k.info != &RESD_KIND_INFO) {
        DaemonProcess* d = daemonRecord(k.info->daemon_index);
        dprintfx(1, "Recycling %s due to retiring alternate %s %s\n", d ? d->executable.data() : "",
                 k.info->words, sender.data());
        if (d) d->rel_ref("manager_retiring");
    }
    // Stopped and started again once it has ended.
    static const char* fn = "void Master::manager_retiring(ManagerKind&, const string&)";
    qd_lock_write(daemon_list_lock, fn, "daemon_list_lock");
    DaemonProcess* d = daemons[k.info->daemon_index];
    if (d) {
        d->terminateDaemon();
        // The slot is emptied under the lock that startManager takes, so a start makes a fresh
        // record instead of sending SIGHUP to the dying daemon. The slot's reference passes on to
        // after_stop.
        daemons[k.info->daemon_index] = nullptr;
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    if (d)
        after_stop(this, &k, d, true);
    else
        startManager(k);
}

// Handles a local daemon's report that it could not reach the manager called name. If the name is
// not the current one, the local daemons are sent the current one; if this host is not active or
// has no record of the daemon, the candidates are asked; otherwise the administrator gets mail.
void Master::manager_timeout(ManagerKind& k, const string& name) {
    dprintfx(0x20000, "Received timeout on %s \"%s\"\n", k.info->words, name.data());
    if (std::strcmp(name.data(), k.current.data()) != 0) {
        dprintfx(0x20000, "A daemon's %s \"%s\" does not match master's \"%s\"\n", k.info->words,
                 name.data(), k.current.data());
        sendLocalNotifications(k);
        return;
    }
    if (k.state != 2) {
        send_requests(k);
        return;
    }
    dprintfx(0x20000, "This machine is an active %s\n", k.info->words);
    DaemonProcess* d = daemonRecord(k.info->daemon_index);
    if (!d) {
        send_requests(k);
        return;
    }
    d->rel_ref("manager_timeout");
    const char* me = localMachine ? localMachine->name.data() : "";
    string subject;
    dprintfToBuf(subject, 0x82, 20, 32, "Quendar Problem\n");
    std::string body = std::string("A local Quendar daemon was unable to connect to the ") +
                       k.info->words + " on " + me + ".\n";
    mail_to_admin(subject.data(), body.c_str(), 0);
    dprintfx(1, "%s", body.c_str());
}

// Goes to the entries after this host, which are the ones that watch it in check_on. At place 1 of
// a list of four, places 2 and 3 are sent to. The test of own_index keeps an unlisted host, at -1,
// from starting at entry 0.
void Master::send_heartbeats(ManagerKind& k) {
    for (int i = k.own_index + 1; k.own_index >= 0 && i < (int)k.list.size(); i++)
        if (QdMachine* m = Machine::find_machine(k.list[i].name.c_str()))
            m->queueDgramMaster(new HeartbeatOut(k.info->heartbeat_code, QD_DGRAM_SOCKET, m));
}

void Master::send_requests(ManagerKind& k) {
    dprintfx(0x20000, "Sending %s_REQUEST to %d potential %ss\n", k.info->abbrev,
             (int)k.list.size(), k.info->words);
    for (const FailoverEntry& e : k.list) {
        dprintfx(0x20000, "Sending %s request to %s\n", k.info->words, e.name.c_str());
        if (QdMachine* m = Machine::find_machine(e.name.c_str()))
            m->queueStreamMaster(new RequestOut(k.info->request_code));
    }
}

// Starts the kind's daemon, or has a running one reread its configuration. The locks are taken in
// a fixed order, shutting_down_lock before daemon_list_lock, and the first stays held to the end
// so that a shutdown taking it exclusively cannot slip in between the test and the start.
void Master::startManager(ManagerKind& k) {
    static const char* fn = "void Master::startManager(ManagerKind&)";
    int index = k.info->daemon_index;
    qd_lock_read(shutting_down_lock, fn, "shutting_down_lock");
    if (shutting_down) {
        qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
        return;
    }
    // Held exclusively: the slot changes here.
    qd_lock_write(daemon_list_lock, fn, "daemon_list_lock");
    DaemonProcess* d = daemons[index];
    if (!d) {
        d = DaemonProcess::allocateDaemonProcess((daemon_index)index);
        // This reference belongs to the daemons slot; the thread gets another of its own in
        // startDaemonThread.
        int n = d->get_ref(fn);
        dprintfx(0x20, "%s : %s reference count incremented to %d\n", fn, d->name.data(), n);
        if (d->validate() < 1) {
            dprintfx(0x20, "%s : %s reference count decremented to %d\n", fn, d->name.data(),
                     n - 1);
            // Drops the sole reference and so deletes the record; the slot stays empty and a later
            // call tries again.
            d->rel_ref(fn);
        } else {
            daemons[index] = d;
            d->startDaemonThread();
        }
    } else if (d->validate() > 0) {
        d->reconfigDaemon();
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    qd_unlock(shutting_down_lock, fn, "shutting_down_lock");
}

// The wait for the end is left to after_stop, called once the lock is released so that other users
// of the list are not held up while the daemon ends.
void Master::stopManager(ManagerKind& k) {
    static const char* fn = "void Master::stopManager(ManagerKind&)";
    qd_lock_write(daemon_list_lock, fn, "daemon_list_lock");
    DaemonProcess* d = daemons[k.info->daemon_index];
    if (d) {
        d->terminateDaemon();
        daemons[k.info->daemon_index] = nullptr;
    }
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    if (d) after_stop(this, &k, d, false);
}

void Master::changeLastKnown(ManagerKind& k, const string& name) {
    if (k.info == &CM_KIND_INFO)
        cmChange(name);
    else if (k.info == &RESD_KIND_INFO)
        resdChange(name);
    else
        regmgrChange(name);
    // manager_timeout compares against this name and the notify messages carry it, so callers
    // change it before they notify.
    k.current = name;
    dprintfx(1, "Switching %s to %s\n", k.info->words, name.data());
    if (theConfig)
        qd_write_manager_record(k.info->kind, theConfig->cluster()->logDirectory().data(), name);
}

// Tells the daemons on this host the current name, each only if its slot is filled: the startd for
// every kind, the schedd for all but the region manager, and the region manager for the resource
// manager alone.
void Master::sendLocalNotifications(ManagerKind& k) {
    static const char* fn = "void Master::sendLocalNotifications(ManagerKind&)";
    QdMachine* local = localMachine;
    if (!local) return;
    int code = k.info->notify_code;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    if (daemons[STARTD_INDEX])
        local->queueTransaction(QD_STARTD_PORT, new MasterNotifyOut(code, k.current));
    if (daemons[SCHEDD_INDEX] && k.info != &REGMGR_KIND_INFO)
        local->queueTransaction(QD_SCHEDD_PORT, new MasterNotifyOut(code, k.current));
    if (daemons[REGMGR_INDEX] && k.info == &RESD_KIND_INFO)
        queueRegionalManager(new MasterNotifyOut(code, k.current));
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Candidates ahead of this host get no message: the first loop starts after own_index, and the
// stanza loop passes over every listed candidate. The later candidates, the local daemons and the
// machines outside the list are told.
void Master::sendNotifications(ManagerKind& k) {
    int code = k.info->notify_code;
    for (int i = k.own_index + 1; k.own_index >= 0 && i < (int)k.list.size(); i++)
        if (QdMachine* m = Machine::find_machine(k.list[i].name.c_str())) {
            dprintfx(0x20000, "Notifying %s, that %s is %s\n", m->name.data(), k.info->words,
                     k.current.data());
            m->queueStreamMaster(new MasterNotifyOut(code, k.current));
        }
    sendLocalNotifications(k);
    if (!theConfig) return;
    // The machines that are no candidates of the kind.
    for (const Stanza& s : theConfig->cluster()->stanzas()) {
        if (strcasecmp(s.type().c_str(), "machine") != 0) continue;
        const char* name = s.name().c_str();
        bool candidate = false;
        for (const FailoverEntry& e : k.list)
            candidate = candidate || Machine::nameCompare(e.name.c_str(), name) == 0;
        if (candidate) continue;
        if (QdMachine* m = Machine::find_machine(name)) {
            dprintfx(0x20000, "Notifying %s, that %s is %s\n", m->name.data(), k.info->words,
                     k.current.data());
            m->queueStreamMaster(new MasterNotifyOut(code, k.current));
        }
    }
}

// Gives each active alternate role back to entry 0, the head of the list. The test of info comes
// first because the flag is read through it.
void Master::giveBackAlternateRoles() {
    for (ManagerKind* k : {&cm, &resd, &regmgr})
        if (k->info && (role_flags & k->info->alternate_flag) && k->state == 2) exit_state(*k, 0);
}
