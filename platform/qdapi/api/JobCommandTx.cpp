/*
 * Moves job commands between a client and the central manager and decides who may issue them. The
 * sending side writes the parameters and reads one int; the receiving side decodes the parameters,
 * checks the sender, passes an allowed command to the installed answerer and writes the int back.
 * Both sides hold a reference on the parameter object from construction to destruction.
 */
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
    // The chain stops at the first failing step, and answer_ changes only when an int was really
    // read. Status 1 therefore means that an answer arrived, which may still be a refusal.
    status =
        s && parms_ && parms_->route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
            ? 1
            : 0;
    if (status) answer_ = answer;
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
    // The casts below rely on the parameter object having the class that belongs to the code; a
    // new pairing must keep to this.
    switch (code) {
    case QD_FORCE_HOSTS_DOWN_TX:
    case QD_FAVOR_JOBS_TX:
    case QD_FAVOR_USERS_TX:
        return true;
    case QD_HOLD_JOBS_TX:
        return static_cast<QdHoldParms&>(parms).hold_type == QD_SYSTEM_HOLD;
    // The system priority orders every user's steps: like favoring, it is
    // not an owner's to set.
    case QD_MODIFY_JOBS_TX:
        return static_cast<QdModifyParms&>(parms).kind == ModifyKind::SYSPRIO;
    case QD_PREEMPT_JOBS_TX: {
        QdPreemptParms& p = static_cast<QdPreemptParms&>(parms);
        // Both conditions count: resuming, or preempting by another method, does not need an
        // administrator at this point.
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
    // The lock is held while the configuration is read. Without a configuration nobody counts as
    // an administrator, so the command is refused.
    SemaphoreConfig::readLock("JobCommandIn::check");
    QdConfig* c = QdNetProcess::theConfig;
    int admin = c ? qd_user_is_administrator(c->cluster(), who.user.data()) : 0;
    SemaphoreConfig::unlock("JobCommandIn::check");
    return admin ? 0 : -1;
}

void JobCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    // The parameters have to be decoded first, because the check looks into their fields.
    if (!s || !parms_->route(*s)) {
        dprintfx(1, "%s: Cannot receive the parameters of job command %d from %s.\n",
                 dprintf_command(), code, from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer = check(code, *parms_, who);
    if (answer == 0) {
        Answerer a = answerer<Answerer>();
        // The answerer runs only when the check gave 0; otherwise -1 goes back as it is.
        answer = a ? a(code, *parms_, who, sender) : 1;
    }
    dprintfx(1, "%s: Job command %d of %s (uid %d) on %s %s.\n", dprintf_command(), code,
             who.user.data(), (int)who.uid, from, answer == 1 ? "taken" : "refused");
    // A refusal is sent like any other answer, so status tells whether the reply went out, not
    // whether the command was taken.
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
