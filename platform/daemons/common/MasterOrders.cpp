#include "common/MasterOrders.h"

#include "api/CtlParms.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/MasterOrderTx.h"
#include "core/NetStream.h"
#include "core/TransAction.h"
#include "support/Dprintf.h"
#include "support/Element.h"
#include "support/QdStream.h"

namespace {

MasterOrders served;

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

// The machine of an authenticated daemon (NULL when the sender is none).
QdMachine* daemon_machine(const PeerIdentity& who) {
    if (!who.valid || !QdCredential::acceptableDaemon(who)) return nullptr;
    return Machine::find_by_address(who.addr);
}

template <int CODE> class MasterOrderIn : public InboundTransAction {
  public:
    MasterOrderIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override;
};

template <int CODE> void MasterOrderIn<CODE>::do_command() {
    const char* what = order_name(CODE);
    QdMachine* from = daemon_machine(peer());
    bool accepted = CODE == QD_FLUSH_TX ? from != nullptr : from && from == Machine::local();
    CtlParms parms;
    bool with_parms =
        CODE == QD_ACCT_EVENT_TX || CODE == QD_DRAIN_CLASS_TX || CODE == QD_RESUME_CLASS_TX;
    if (with_parms && !(stream->decode() && parms.route(*stream))) {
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
    switch (CODE) {
    case QD_DRAIN_TX:
    case QD_RESUME_TX:
        if (served.drain) return served.drain(CODE == QD_DRAIN_TX);
        break;
    case QD_FLUSH_TX:
        if (served.flush) return served.flush(from->getName().data());
        break;
    case QD_SUSPEND_TX:
        if (served.suspend) return served.suspend();
        break;
    case QD_DRAIN_CLASS_TX:
    case QD_RESUME_CLASS_TX:
        if (served.drainClasses) return served.drainClasses(CODE == QD_DRAIN_CLASS_TX, words);
        break;
    case QD_ACCT_EVENT_TX:
        if (served.acctEvent) return served.acctEvent(words.empty() ? "" : words[0]);
        break;
    case QD_DUMPLOGS_TX:
        // The lines of this daemon go to its log as they are written: no
        // buffer holds any.
        dprintfx(1, "%s: Log dump asked: the logging buffer is disabled, the log is complete.\n",
                 dprintf_command());
        return;
    }
    dprintfx(1, "%s: A %s order is not served here.\n", dprintf_command(), what);
}

// An on/off switch of a function: the value as an element, answered by one
// integer (0 taken, -1 refused).
template <int CODE> class SwitchIn : public InboundTransAction {
  public:
    SwitchIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        Element* e = nullptr;
        if (!s || !Element::route_decode(*s, e) || !e) {
            if (e) e->deallocate();
            status = 0;
            return;
        }
        int on = 0;
        e->to_int(on);
        e->deallocate();
        QdMachine* from = daemon_machine(peer());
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
};

template <int CODE> void serve(CommandTable* t, const char* name) {
    t->set(CODE, name, CommandDriver<MasterOrderIn<CODE>>::run);
}

} // namespace

void qd_serve_master_orders(CommandTable* t, const MasterOrders& orders) {
    served = orders;
    if (orders.drain) {
        serve<QD_DRAIN_TX>(t, "DrainCommand");
        serve<QD_RESUME_TX>(t, "ResumeCommand");
    }
    if (orders.flush) serve<QD_FLUSH_TX>(t, "FlushCommand");
    if (orders.suspend) serve<QD_SUSPEND_TX>(t, "SuspendCommand");
    if (orders.drainClasses) {
        serve<QD_DRAIN_CLASS_TX>(t, "DrainClassCommand");
        serve<QD_RESUME_CLASS_TX>(t, "ResumeClassCommand");
    }
    if (orders.acctEvent) serve<QD_ACCT_EVENT_TX>(t, "AcctEventCommand");
    serve<QD_DUMPLOGS_TX>(t, "DumplogsCommand");
    t->set(QD_LOGS_SWITCH_TX, "EnableLogs", CommandDriver<SwitchIn<QD_LOGS_SWITCH_TX>>::run);
    t->set(QD_SAVELOGS_SWITCH_TX, "EnableSavelogs",
           CommandDriver<SwitchIn<QD_SAVELOGS_SWITCH_TX>>::run);
    t->set(QD_ACCOUNTING_SWITCH_TX, "EnableAccounting",
           CommandDriver<SwitchIn<QD_ACCOUNTING_SWITCH_TX>>::run);
    t->set(QD_RES_ACCOUNTING_SWITCH_TX, "EnableReservationAccounting",
           CommandDriver<SwitchIn<QD_RES_ACCOUNTING_SWITCH_TX>>::run);
}
