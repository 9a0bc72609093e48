/*
 * Receives the orders, switches and manager notifications that reach a daemon, one template per
 * shape of message, instantiated for each transaction code. Each do_command reads what the sender
 * put on the stream, then checks which machine's daemon sent it, and only then acts. Orders go on
 * to the answerer of the daemon's table row, notifications to the network process, and switches
 * return an integer to the sender. A status of 0 marks a failed exchange on the stream, not a
 * refusal.
 */
#include "common/MasterOrders.h"

#include "api/CtlParms.h"
#include "api/ProtocolResetTx.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/Element.h"
#include "support/QdStream.h"

namespace {

// The default stands for QD_DUMPLOGS_TX, the one remaining code MasterOrderIn is instantiated for;
// a new order code needs a case here or its messages will call it a log dump.
const char* order_name(int code) {
    switch (code) {
    case QD_DRAIN_TX:
        return "drain";
    case QD_RESUME_TX:
        return "resume";
    case QD_FLUSH_TX:
        return "flush";
    case QD_SUSPEND_TX:
        return "suspend";
    case QD_ACCT_EVENT_TX:
        return "accounting event";
    case QD_DRAIN_CLASS_TX:
        return "class drain";
    case QD_RESUME_CLASS_TX:
        return "class resume";
    default:
        return "log dump";
    }
}

QdMachine* daemon_machine(const PeerIdentity& who) {
    return qd_daemon_machine(who);
}

} // namespace

template <int CODE> void MasterOrderIn<CODE>::do_command() {
    const char* what = order_name(CODE);
    QdMachine* from = daemon_machine(peer());
    // A flush may come from a daemon of any machine that daemon_machine can name, the other orders
    // only from this machine's own. The machines are compared by pointer, so a null sender has to
    // be ruled out first: it would otherwise equal a null Machine::local().
    bool accepted = CODE == QD_FLUSH_TX ? from != nullptr : from && from == Machine::local();
    CtlParms parms;
    bool with_parms =
        CODE == QD_ACCT_EVENT_TX || CODE == QD_DRAIN_CLASS_TX || CODE == QD_RESUME_CLASS_TX;
    // The parameters are read even if the order is about to be refused, so the sender's data is
    // taken off the stream in both cases. Only these three codes carry any; reading them for
    // another code would wait for data that is not part of its message.
    if (with_parms && !parms.route(*stream)) {
        dprintfx(1, "%s: Cannot receive the parameters of a %s order.\n", dprintf_command(), what);
        status = 0;
        return;
    }
    if (!accepted) {
        dprintfx(1, "%s: Refused a %s order from uid %d.\n", dprintf_command(), what,
                 (int)peer().uid);
        return;
    }
    std::vector<std::string> words;
    for (const string& w : parms.args)
        words.emplace_back(w.data());
    // The branches are chosen at compile time because Answerer is a different function type for
    // each code: a call with another code's arguments would not compile.
    if constexpr (CODE == QD_DUMPLOGS_TX) {
        // The lines of this daemon go to its log as they are written: no
        // buffer holds any.
        dprintfx(1, "%s: Log dump asked: the logging buffer is disabled, the log is complete.\n",
                 dprintf_command());
        return;
    } else {
        // Null when the table row names no answerer; control then falls through to the message at
        // the end.
        Answerer act = answerer<Answerer>();
        if (act) {
            // Drain and resume share one answerer type and differ in its flag: true for
            // QD_DRAIN_TX, false for QD_RESUME_TX. The class orders below do the same.
            if constexpr (CODE == QD_DRAIN_TX || CODE == QD_RESUME_TX)
                act(CODE == QD_DRAIN_TX);
            else if constexpr (CODE == QD_FLUSH_TX)
                act(from->getName().data());
            else if constexpr (CODE == QD_SUSPEND_TX)
                act();
            else if constexpr (CODE == QD_DRAIN_CLASS_TX || CODE == QD_RESUME_CLASS_TX)
                act(CODE == QD_DRAIN_CLASS_TX, words);
            else
                act(words.empty() ? "" : words[0]);
            return;
        }
    }
    dprintfx(1, "%s: A %s order is not served here.\n", dprintf_command(), what);
}

template <int CODE> void SwitchOrderIn<CODE>::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    Element* e = nullptr;
    if (!s || !Element::route_decode(*s, e) || !e) {
        // A failed decode may still have left an element, which has to be released on this path
        // too.
        if (e) e->deallocate();
        status = 0;
        return;
    }
    int on = 0;
    e->to_int(on);
    e->deallocate();
    QdMachine* from = daemon_machine(peer());
    // Unlike the other orders, a refused switch is answered: 0 when the sender is this machine's
    // daemon, else -1. The status set at the end tells only whether that answer was sent.
    int answer = from && from == Machine::local() ? 0 : -1;
    const char* what = CODE == QD_LOGS_SWITCH_TX         ? "logs"
                       : CODE == QD_SAVELOGS_SWITCH_TX   ? "saving of logs"
                       : CODE == QD_ACCOUNTING_SWITCH_TX ? "accounting"
                                                         : "reservation accounting";
    if (answer == 0)
        dprintfx(1, "%s: The master turns the %s %s.\n", dprintf_command(), what,
                 on ? "on" : "off");
    else
        dprintfx(1, "%s: Refused a switch of the %s from uid %d.\n", dprintf_command(), what,
                 (int)peer().uid);
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}

template <int CODE> void ManagerNotifyIn<CODE>::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string name;
    if (!s || !s->route(name)) {
        dprintfx(1, "%s: Cannot receive the name of a manager.\n", dprintf_command());
        status = 0;
        return;
    }
    // Only this machine's master says who the manager is: a notification
    // from anywhere else would redirect this daemon.
    QdMachine* from = daemon_machine(peer());
    // An empty name is refused like a foreign sender, so the process is not pointed at a manager
    // without a host.
    if (!from || from != Machine::local() || name.empty()) {
        dprintfx(1, "%s: Refused a manager notification from uid %d.\n", dprintf_command(),
                 (int)peer().uid);
        return;
    }
    QdNetProcess* p = dynamic_cast<QdNetProcess*>(NetProcess::theNetProcess);
    const char* kind = CODE == QD_CM_NOTIFY_TX     ? "central manager"
                       : CODE == QD_RESD_NOTIFY_TX ? "resource manager"
                                                   : "region manager";
    dprintfx(1, "%s: The %s is %s.\n", dprintf_command(), kind, name.data());
    // The name is passed on only if the running process is a QdNetProcess; for another kind the
    // notification ends with the log line.
    if (!p) return;
    if (CODE == QD_CM_NOTIFY_TX)
        p->cmChange(name);
    else if (CODE == QD_RESD_NOTIFY_TX)
        p->resdChange(name);
    else
        p->regmgrChange(name);
}

// The template bodies are in this source file and the header declares these instantiations extern,
// so a new code needs a line in both places or its users will not link.
template class ManagerNotifyIn<QD_CM_NOTIFY_TX>;
template class ManagerNotifyIn<QD_RESD_NOTIFY_TX>;
template class ManagerNotifyIn<QD_REGMGR_NOTIFY_TX>;
template class MasterOrderIn<QD_DRAIN_TX>;
template class MasterOrderIn<QD_RESUME_TX>;
template class MasterOrderIn<QD_FLUSH_TX>;
template class MasterOrderIn<QD_SUSPEND_TX>;
template class MasterOrderIn<QD_ACCT_EVENT_TX>;
template class MasterOrderIn<QD_DRAIN_CLASS_TX>;
template class MasterOrderIn<QD_RESUME_CLASS_TX>;
template class MasterOrderIn<QD_DUMPLOGS_TX>;
template class SwitchOrderIn<QD_LOGS_SWITCH_TX>;
template class SwitchOrderIn<QD_SAVELOGS_SWITCH_TX>;
template class SwitchOrderIn<QD_ACCOUNTING_SWITCH_TX>;
template class SwitchOrderIn<QD_RES_ACCOUNTING_SWITCH_TX>;
// These rows name no answerer, as their commands do all their work themselves. Orders such as
// drain or flush are left out because each daemon has to supply its own function for them.
std::vector<ServedCommand> qd_every_daemon_orders() {
    return {
        qd_served<MasterOrderIn<QD_DUMPLOGS_TX>>(QD_DUMPLOGS_TX, "DumplogsCommand"),
        qd_served<InProtocolResetCommand>(QD_PROTOCOL_RESET_TX, "ProtocolReset"),
        qd_served<SwitchOrderIn<QD_LOGS_SWITCH_TX>>(QD_LOGS_SWITCH_TX, "EnableLogs"),
        qd_served<SwitchOrderIn<QD_SAVELOGS_SWITCH_TX>>(QD_SAVELOGS_SWITCH_TX, "EnableSavelogs"),
        qd_served<SwitchOrderIn<QD_ACCOUNTING_SWITCH_TX>>(QD_ACCOUNTING_SWITCH_TX,
                                                          "EnableAccounting"),
        qd_served<SwitchOrderIn<QD_RES_ACCOUNTING_SWITCH_TX>>(QD_RES_ACCOUNTING_SWITCH_TX,
                                                              "EnableReservationAccounting"),
        qd_served<ManagerNotifyIn<QD_CM_NOTIFY_TX>>(QD_CM_NOTIFY_TX, "CMnotify"),
        qd_served<ManagerNotifyIn<QD_RESD_NOTIFY_TX>>(QD_RESD_NOTIFY_TX, "RESDnotify"),
        qd_served<ManagerNotifyIn<QD_REGMGR_NOTIFY_TX>>(QD_REGMGR_NOTIFY_TX, "RegMgrnotify"),
    };
}
