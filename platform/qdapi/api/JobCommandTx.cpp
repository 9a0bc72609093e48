#include "api/JobCommandTx.h"

#include <atomic>

#include "core/Admin.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

JobCommandOut::JobCommandOut(int code, CmdParms* parms)
    : OutboundTransAction(code, QD_STREAM_SOCKET), parms_(parms) {
    if (parms_) parms_->get_ref("JobCommandOut");
}

JobCommandOut::~JobCommandOut() {
    if (parms_) parms_->rel_ref("JobCommandOut");
}

void JobCommandOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 0;
    status =
        s && parms_ && parms_->route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
            ? 1
            : 0;
    if (status) answer_ = answer;
}

static std::atomic<JobCommandApplier> applier{nullptr};

void qd_set_job_command_applier(JobCommandApplier a) {
    applier = a;
}

JobCommandIn::JobCommandIn(int code, QdStream& s, Machine* sender, CmdParms* parms)
    : InboundTransAction(code, s, sender), parms_(parms) {
    parms_->get_ref("JobCommandIn");
}

JobCommandIn::~JobCommandIn() {
    parms_->rel_ref("JobCommandIn");
}

// Whether the request needs an administrator whatever jobs it names.
static bool for_administrators(int code, CmdParms& parms) {
    switch (code) {
    case QD_FORCE_HOSTS_DOWN_TX:
    case QD_FAVOR_JOBS_TX:
    case QD_FAVOR_USERS_TX:
        return true;
    case QD_HOLD_JOBS_TX:
        return static_cast<QdHoldParms&>(parms).hold_type == QD_SYSTEM_HOLD;
    case QD_PREEMPT_JOBS_TX: {
        QdPreemptParms& p = static_cast<QdPreemptParms&>(parms);
        return p.preempt_type == QD_PREEMPT_STEP && p.method == QD_PREEMPT_SYSTEM_HOLD;
    }
    default:
        return false;
    }
}

int JobCommandIn::check(int code, CmdParms& parms, const PeerIdentity& who) {
    if (!who.valid || who.user.empty()) return -1;
    // A cancel names its requester: it must be the sender.
    if (code == QD_CANCEL_JOBS_TX && !(static_cast<QdCancelParms&>(parms).requester == who.user))
        return -1;
    if (!for_administrators(code, parms)) return 0;
    SemaphoreConfig::readLock("JobCommandIn::check");
    QdConfig* c = QdNetProcess::theConfig;
    int admin = c ? qd_user_is_administrator(c->cluster(), who.user.data()) : 0;
    SemaphoreConfig::unlock("JobCommandIn::check");
    return admin ? 0 : -1;
}

void JobCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    if (!s || !parms_->route(*s)) {
        dprintfx(1, "%s: Cannot receive the parameters of job command %d from %s.\n",
                 dprintf_command(), code, from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer = check(code, *parms_, who);
    if (answer == 0) {
        JobCommandApplier a = applier;
        answer = a ? a(code, *parms_, who, sender) : 1;
    }
    dprintfx(1, "%s: Job command %d of %s (uid %d) on %s %s.\n", dprintf_command(), code,
             who.user.data(), (int)who.uid, from, answer == 1 ? "taken" : "refused");
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}

void qd_register_job_commands(CommandTable* t) {
    if (!t) return;
    t->set(QD_CANCEL_JOBS_TX, "CancelJobs",
           CommandDriver<JobCommandInOf<QD_CANCEL_JOBS_TX, QdCancelParms>>::run);
    t->set(QD_HOLD_JOBS_TX, "HoldJobs",
           CommandDriver<JobCommandInOf<QD_HOLD_JOBS_TX, QdHoldParms>>::run);
    t->set(QD_PRIO_JOBS_TX, "PrioJobs",
           CommandDriver<JobCommandInOf<QD_PRIO_JOBS_TX, QdPrioParms>>::run);
    t->set(QD_FAVOR_JOBS_TX, "FavorJobs",
           CommandDriver<JobCommandInOf<QD_FAVOR_JOBS_TX, QdFavorjobParms>>::run);
    t->set(QD_FAVOR_USERS_TX, "FavorUsers",
           CommandDriver<JobCommandInOf<QD_FAVOR_USERS_TX, QdFavoruserParms>>::run);
    t->set(QD_FORCE_HOSTS_DOWN_TX, "ForceHostsDown",
           CommandDriver<JobCommandInOf<QD_FORCE_HOSTS_DOWN_TX, QdCancelHostsParms>>::run);
    t->set(QD_PREEMPT_JOBS_TX, "PreemptJobs",
           CommandDriver<JobCommandInOf<QD_PREEMPT_JOBS_TX, QdPreemptParms>>::run);
    t->set(QD_MODIFY_JOBS_TX, "ModifyJobs",
           CommandDriver<JobCommandInOf<QD_MODIFY_JOBS_TX, QdModifyParms>>::run);
    t->set(QD_MOVE_JOB_TX, "MoveJob",
           CommandDriver<JobCommandInOf<QD_MOVE_JOB_TX, QdMoveJobParms>>::run);
    t->set(QD_BIND_JOBS_TX, "BindJobs",
           CommandDriver<JobCommandInOf<QD_BIND_JOBS_TX, QdBindParms>>::run);
}
