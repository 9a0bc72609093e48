/*
 * Receives one control request, checks that its sender is an administrator, answers, and passes
 * the operation to the master. do_command() drives this: it reads the parameters, lets
 * senderIsAdministrator() compare them with the connection's credential, sends 0 or -1, and calls
 * dispatch() only for a 0. The parameters are reference counted, so orders queued by dispatch()
 * can outlive this transaction.
 */
#include "ControlTx.h"

#include <strings.h>

#include "Master.h"
#include "api/CtlParms.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

static const char* const HELD = "ControlCommand::do_command";

ControlCommand::ControlCommand(QdStream& s, Machine* m) : InboundTransAction(QD_CONTROL_TX, s, m) {}

// The membership lookup uses the credential's name, not the one in the request. A request that
// claims uid 0 over a connection whose credential says 500 is refused before any list is
// consulted.
bool ControlCommand::senderIsAdministrator(const CtlParms& parms) const {
    const PeerIdentity& who = peer();
    // The name the request carries must be the credential's, and so must
    // its uid.
    if (!claimIsSender(parms.user.data()) || (uid_t)parms.uid != who.uid) return false;
    QdConfig* config = QdNetProcess::theConfig;
    const QdCluster* cluster = config ? config->cluster() : nullptr;
    // The mechanism decides which list counts: "ZEKAR", in any letter case, selects the security
    // administrator group. Another value, a missing setting or a missing configuration leads to
    // the ordinary administrator list.
    const char* mech = cluster ? cluster->value("SECURITY_MECHANISM") : nullptr;
    if (mech && strcasecmp(mech, "ZEKAR") == 0)
        return qd_user_in_sec_admin_group(cluster, who.user.data()) != 0;
    return qd_user_in_admin_list(cluster, who.user.data()) != 0;
}

void ControlCommand::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    CtlParms* parms = new CtlParms;
    // This reference is ours: both ways out of the function must release it.
    parms->get_ref(HELD);
    dprintfx(0x20000000000L, "@@@ Control\n");
    // A stream that is not a NetStream also ends in status 0, so s is known to be non-null after
    // the check below.
    status = s && parms->route(*s) ? 1 : 0;
    if (!status) {
        dprintfx(1, "Master: Cannot receive command parameters, command not executed.\n");
        parms->rel_ref(HELD);
        return;
    }
    dprintfx(0x20000, "Received Control command \n");
    int reply = 0;
    if (!senderIsAdministrator(*parms)) {
        dprintfx(1, "Only the Quendar administrator is permitted to issue control commands.\n");
        reply = -1;
    }
    // The answer goes out before the operation starts, since a shutdown or restart may leave no
    // chance to send it later. It therefore tells the sender whether the request was permitted,
    // not how it turned out.
    status = s->encode() && s->route(reply) ? 1 : 0;
    if (status) {
        status = s->endofrecord(TRUE) ? 1 : 0;
        dprintfx(64, "%s, fd = %d.\n", "xdrrec_endofrecord", s->get_fd());
    }
    // Depends on the permission alone: a permitted operation is carried out even if the answer
    // could not be delivered.
    if (reply == 0) dispatch(parms);
    parms->rel_ref(HELD);
}

// Adapts the member function to the plain function pointer a thread start takes; the argument must
// be a Master.
static void reconfig_body(void* m) {
    static_cast<Master*>(m)->reconfigCmd();
}

void ControlCommand::dispatch(CtlParms* p) {
    // Indexed by the operation code, so positions must match the CTL_ values: entry 7 is
    // DRAINCLASS. A null entry marks a code that is not accepted here. A new operation needs both
    // a word here and a case below.
    static const char* const words[] = {
        nullptr,       "SHUTDOWN", "RECYCLE", "RECONFIG", "DRAIN",  "DRAINSTARTD",  "DRAINSCHEDD",
        "DRAINCLASS",  "FLUSH",    nullptr,   "SUSPEND",  "RESUME", "RESUMESTARTD", "RESUMESCHEDD",
        "RESUMECLASS", "CAPTURE",  nullptr,   nullptr,    nullptr,  "DUMPLOGS"};
    int op = p->operation;
    // The range test keeps a number from the network from reading outside the table; it needs an
    // entry for each code up to CTL_DUMPLOGS.
    const char* word = op >= 0 && op <= CTL_DUMPLOGS ? words[op] : nullptr;
    const char* from = sender ? sender->getName().data() : "?";
    if (!word) {
        dprintfx(1, "Got unknown command from \"%s\" with uid = %d on machine \"%s\"\n",
                 p->user.data(), p->uid, from);
        return;
    }
    dprintfx(1, "Got %s command from \"%s\" with uid = %d on machine \"%s\"\n", word,
             p->user.data(), p->uid, from);
    Master* m = Master::theMaster;
    if (!m) return;
    switch (op) {
    case CTL_STOP:
        m->shutdownCmd();
        break;
    case CTL_RECYCLE:
        m->restart_master();
        break;
    case CTL_RECONFIG:
        // It waits for the listeners, this one among them: on a thread of
        // its own, as a SIGHUP's.
        if (int rc =
                Thread::origin_thread->start(Thread::default_attrs, reconfig_body, m, 1, nullptr);
            rc < 0) {
            dprintfx(1, "Cannot start new %s thread. rc = %d\n", "reconfiguration", rc);
            m->exit(1);
        }
        break;
    case CTL_DRAIN:
    case CTL_DRAIN_STARTD:
        // 4 addresses the startd and 1 the schedd. Plain DRAIN shares the startd case, so it does
        // not reach the schedd; RESUME below works likewise.
        m->sendDrainCommand(4);
        break;
    case CTL_DRAIN_SCHEDD:
        m->sendDrainCommand(1);
        break;
    case CTL_DRAIN_CLASS:
        // p is still held by do_command() here; the queued order takes its own reference before
        // that one is released.
        m->sendDrainClassCommand(4, p);
        break;
    case CTL_FLUSH:
        m->sendFlushCommand();
        break;
    case CTL_SUSPEND:
        m->sendSuspendCommand();
        break;
    case CTL_RESUME:
    case CTL_RESUME_STARTD:
        m->sendResumeCommand(4);
        break;
    case CTL_RESUME_SCHEDD:
        m->sendResumeCommand(1);
        break;
    case CTL_RESUME_CLASS:
        m->sendResumeClassCommand(4, p);
        break;
    case CTL_CAPTURE:
        m->sendAcctEventCommand(p);
        break;
    case CTL_DUMPLOGS:
        m->sendDumplogsCommand();
        break;
    }
}
