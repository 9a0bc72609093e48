/*
 * Supports job commands that the central manager passes to a schedd for a user. One part maps a
 * command code to its parameter class, to create, copy or look into the parameters;
 * ScheddJobCommandOut sends them with the requester's identity and reads the schedd's answer. The
 * last part decides from a credential whether a request came from a central manager, a schedd or a
 * remote cluster, by checking the sender's user id and then its host against the configuration.
 */
#include "api/ScheddCommand.h"

#include <pwd.h>

#include <cstdlib>
#include <sstream>

#include "api/JobCommandTx.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "support/Semaphore.h"

// Gives common access to lists that sit in different classes. The code must belong to the real
// class of p, because the static casts do not check it. The pointers lead into p and are valid
// only while it lives; an unknown code leaves all four null.
JobCommandLists qd_job_command_lists(int code, CmdParms& p) {
    JobCommandLists l;
    switch (code) {
    case QD_CANCEL_JOBS_TX: {
        QdCancelParms& c = static_cast<QdCancelParms&>(p);
        l = {&c.user_list, &c.host_list, &c.step_list, &c.job_list};
        break;
    }
    case QD_HOLD_JOBS_TX: {
        QdHoldParms& h = static_cast<QdHoldParms&>(p);
        l = {&h.user_list, &h.host_list, &h.step_list, &h.job_list};
        break;
    }
    case QD_PRIO_JOBS_TX: {
        QdPrioParms& r = static_cast<QdPrioParms&>(p);
        l.steps = &r.step_list;
        l.jobs = &r.job_list;
        break;
    }
    case QD_FAVOR_JOBS_TX: {
        QdFavorjobParms& f = static_cast<QdFavorjobParms&>(p);
        l.steps = &f.step_list;
        l.jobs = &f.job_list;
        break;
    }
    case QD_FAVOR_USERS_TX:
        l.users = &static_cast<QdFavoruserParms&>(p).user_list;
        break;
    case QD_FORCE_HOSTS_DOWN_TX:
        l.hosts = &static_cast<QdCancelHostsParms&>(p).host_list;
        break;
    case QD_PREEMPT_JOBS_TX: {
        QdPreemptParms& e = static_cast<QdPreemptParms&>(p);
        l = {&e.user_list, &e.host_list, &e.step_list, &e.job_list};
        break;
    }
    case QD_MODIFY_JOBS_TX: {
        QdModifyParms& m = static_cast<QdModifyParms&>(p);
        l.steps = &m.step_list;
        l.jobs = &m.job_list;
        break;
    }
    case QD_MOVE_JOB_TX: {
        QdMoveJobParms& m = static_cast<QdMoveJobParms&>(p);
        l.steps = &m.step_list;
        l.jobs = &m.job_list;
        break;
    }
    case QD_BIND_JOBS_TX: {
        QdBindParms& b = static_cast<QdBindParms&>(p);
        l.steps = &b.step_list;
        l.jobs = &b.job_list;
        break;
    }
    default:
        break;
    }
    return l;
}

// A new command code needs a case here and, if its parameters have lists, in qd_job_command_lists
// too.
CmdParms* qd_new_job_command_parms(int code, const char* label) {
    CmdParms* p = nullptr;
    switch (code) {
    case QD_CANCEL_JOBS_TX:
        p = new QdCancelParms;
        break;
    case QD_HOLD_JOBS_TX:
        p = new QdHoldParms;
        break;
    case QD_PRIO_JOBS_TX:
        p = new QdPrioParms;
        break;
    case QD_FAVOR_JOBS_TX:
        p = new QdFavorjobParms;
        break;
    case QD_FAVOR_USERS_TX:
        p = new QdFavoruserParms;
        break;
    case QD_FORCE_HOSTS_DOWN_TX:
        p = new QdCancelHostsParms;
        break;
    case QD_PREEMPT_JOBS_TX:
        p = new QdPreemptParms;
        break;
    case QD_MODIFY_JOBS_TX:
        p = new QdModifyParms;
        break;
    case QD_MOVE_JOB_TX:
        p = new QdMoveJobParms;
        break;
    case QD_BIND_JOBS_TX:
        p = new QdBindParms;
        break;
    default:
        return nullptr;
    }
    // Taken for the caller, who gives it back with rel_ref and the same label.
    p->get_ref(label);
    return p;
}

// Copies by encoding parms into a memory buffer and decoding that into a new object of the same
// code, so the copy holds what the class's route method carries and nothing else.
CmdParms* qd_copy_job_command_parms(int code, CmdParms& parms, const char* label) {
    CmdParms* p = qd_new_job_command_parms(code, label);
    if (!p) return nullptr;
    datum d{nullptr, 0};
    int ok;
    {
        // The block ends the encoder's life before the decoder reads the buffer through the same
        // d.
        NetRecordStream enc(&d, XDR_ENCODE);
        ok = parms.route(enc) && enc.flush();
    }
    if (ok) {
        NetRecordStream dec(&d, XDR_DECODE);
        ok = dec.skiprecord() && p->route(dec);
    }
    // The buffer is freed on success and failure alike; d.dptr is still null if nothing was
    // allocated.
    std::free(d.dptr);
    if (ok) return p;
    // Gives up the partly decoded copy by dropping the reference taken when it was made.
    p->rel_ref(label);
    return nullptr;
}

static const char* const PARMS_REF = "ScheddJobCommandOut";

ScheddJobCommandOut::ScheddJobCommandOut(int command, CmdParms* parms, const PeerIdentity& who)
    : OutboundTransAction(QD_SCHEDD_JOB_COMMAND_TX, QD_STREAM_SOCKET), command_(command),
      parms_(parms), requester_(who) {
    // Keeps the parameters alive until the destructor, since the transaction may run after the
    // caller has dropped its own reference.
    if (parms_) parms_->get_ref(PARMS_REF);
}

ScheddJobCommandOut::~ScheddJobCommandOut() {
    if (parms_) parms_->rel_ref(PARMS_REF);
}

void ScheddJobCommandOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // The ids are those of the user who asked, not of this process, so that the schedd can judge
    // the requester's rights. They are copied into ints because the wire format has ints.
    int command = command_, uid = (int)requester_.uid, gid = (int)requester_.gid, answer = 0;
    string user = requester_.user;
    status = s && parms_ && s->route(command) && s->route(user) && s->route(uid) && s->route(gid) &&
                     parms_->route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
                 ? 1
                 : 0;
    // A failed exchange leaves the earlier answer, 0 at first, which also means failed.
    if (status) answer_ = answer;
}

// Root passes without a configuration. Otherwise the administrator's name is looked up and its uid
// compared; a missing setting or a failed lookup counts as no. The callers hold the configuration
// read lock, which covers the read of the setting.
static bool daemon_user(uid_t uid, const QdConfig* c) {
    if (uid == 0) return true;
    const char* admin = c && c->master() ? c->master()->value("QuendUserid") : nullptr;
    if (!admin) return false;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    return getpwnam_r(admin, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_uid == uid;
}

// Whether the credential's address is that of host.
static bool from_host(const PeerIdentity& who, QdMachine* from, const std::string& host) {
    // The name of the machine found by address is tried first. If it differs or from is null, the
    // host is looked up by name and its address compared, which still recognizes a host known
    // under another name.
    if (from && from->nameCompare(string(host.c_str())) == 0) return true;
    in_addr a;
    QdMachine* m = Machine::find_machine(host.c_str());
    return m && m->address(&a) && a.s_addr == who.addr.s_addr;
}

bool qd_sender_is_central_manager(const PeerIdentity& who) {
    if (!who.valid) return false;
    SemaphoreConfig::readLock("qd_sender_is_central_manager");
    QdConfig* c = QdNetProcess::theConfig;
    bool user = c && daemon_user(who.uid, c);
    // The names are copied under the lock so that the machine lookups below can run after it is
    // released.
    std::vector<std::string> cms =
        user ? c->cluster()->centralManagers() : std::vector<std::string>();
    SemaphoreConfig::unlock("qd_sender_is_central_manager");
    if (!user) return false;
    // The credential names the host by its address: the central manager's
    // own, or one of this host when the manager runs here.
    QdMachine* from = Machine::find_by_address(who.addr);
    for (const std::string& name : cms)
        if (from_host(who, from, name)) return true;
    return false;
}

bool qd_sender_is_cluster_peer(const PeerIdentity& who) {
    if (!who.valid) return false;
    std::vector<std::string> hosts;
    SemaphoreConfig::readLock("qd_sender_is_cluster_peer");
    QdConfig* c = QdNetProcess::theConfig;
    bool user = c && daemon_user(who.uid, c);
    QdMCluster* mc = user ? c->cluster()->getMCluster() : nullptr;
    // The host names are copied out before the reference is released, as the remotes belong to the
    // multicluster object. outbound_hosts is a list separated by blanks, so "a b" adds two hosts.
    if (mc) {
        for (const QdRemoteCluster& r : mc->remotes()) {
            std::istringstream in(r.outbound_hosts.data());
            for (std::string h; in >> h;)
                hosts.push_back(h);
        }
        mc->rel_ref("qd_sender_is_cluster_peer");
    }
    SemaphoreConfig::unlock("qd_sender_is_cluster_peer");
    // With no hosts to compare, as when the user check failed, the address lookup is skipped.
    QdMachine* from = hosts.empty() ? nullptr : Machine::find_by_address(who.addr);
    for (const std::string& h : hosts)
        if (from_host(who, from, h)) return true;
    return false;
}

bool qd_sender_is_schedd(const PeerIdentity& who) {
    if (!who.valid) return false;
    // Looked up before the lock is taken. The check for a running schedd stays under the lock
    // because it reads the cluster's configuration.
    QdMachine* from = Machine::find_by_address(who.addr);
    SemaphoreConfig::readLock("qd_sender_is_schedd");
    QdConfig* c = QdNetProcess::theConfig;
    bool ok = c && from && daemon_user(who.uid, c) &&
              qd_schedd_runs_on(c->cluster(), from->getName().data());
    SemaphoreConfig::unlock("qd_sender_is_schedd");
    return ok;
}
