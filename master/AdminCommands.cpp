// The orders the master passes on to the daemons of its machine.
#include "AdminCommands.h"

#include "DaemonProcess.h"
#include "Master.h"
#include "api/CtlParms.h"
#include "api/ProtocolResetTx.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "support/Dprintf.h"
#include "support/Element.h"
#include "support/Printer.h"

// Tag passed with both the get_ref() and the rel_ref() of an order, so that the two can be
// matched.
static const char* const HELD = "CtlParmsOrderOut";

// Closes the record and sends it at once, as TRUE asks. A stream that is not a NetStream, a null
// one included, gives 0, which callers treat as a failed send.
static int end_record(QdStream* stream) {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    if (!s) return 0;
    int rc = s->endofrecord(TRUE);
    dprintfx(64, "%s, fd = %d.\n", "xdrrec_endofrecord", s->get_fd());
    return rc;
}

void MasterOrderOut::do_command() {
    end_record(stream);
}

CtlParmsOrderOut::CtlParmsOrderOut(int code, CtlParms* parms)
    : OutboundTransAction(code, QD_STREAM_SOCKET), parms_(parms) {
    // The order sits in a queue and may run after the sender has released the parameters; this
    // reference keeps them alive until the destructor.
    if (parms_) parms_->get_ref(HELD);
}

CtlParmsOrderOut::~CtlParmsOrderOut() {
    if (parms_) parms_->rel_ref(HELD);
}

void CtlParmsOrderOut::do_command() {
    // The whole && chain is the condition of the ?:, so the parameters are routed only with a
    // stream that could be switched to encoding. The record is closed only if that worked.
    status = stream && parms_ && stream->encode() && parms_->route(*stream) ? 1 : 0;
    if (status) status = end_record(stream) ? 1 : 0;
}

// Whether the daemon of a kind runs here; under daemon_list_lock.
bool Master::runsHere(int index) {
    // The range is tested before the array is read, so an index outside it counts as not running.
    return index >= 0 && index < DAEMON_KINDS && daemons[index] != nullptr;
}

// Queues an order for a daemon on this machine and gives the order away: the caller must not use t
// afterwards.
static void to_local(QD_PortKind port, OutboundTransAction* t) {
    QdMachine* m = Machine::local();
    if (m)
        m->queueTransaction(port, t);
    else {
        // With no local machine nobody takes the order. Taking one reference and dropping it
        // brings the count back to zero, which destroys the order instead of leaking it.
        t->get_ref(nullptr);
        t->rel_ref(nullptr);
    }
}

// which selects the target: 4 is the startd, 1 the schedd and 5 both; another number sends
// nothing. A nonzero no_start_count suppresses the order altogether.
void Master::sendDrainCommand(int which) {
    static const char* fn = "void Master::sendDrainCommand(int)";
    if (no_start_count) return;
    // Held for reading over both the runsHere() tests and the queueing, so that the daemon list
    // cannot change between them. The other senders here follow the same pattern, and each path
    // must reach the unlock.
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    if ((which == 4 || which == 5) && runsHere(STARTD_INDEX))
        to_local(QD_STARTD_PORT, new DrainCommand);
    if ((which == 5 || which == 1) && runsHere(SCHEDD_INDEX))
        to_local(QD_SCHEDD_PORT, new DrainCommand);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Counterpart of sendDrainCommand(), with the same numbers for which and the same early return.
void Master::sendResumeCommand(int which) {
    static const char* fn = "void Master::sendResumeCommand(int)";
    if (no_start_count) return;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    if ((which == 4 || which == 5) && runsHere(STARTD_INDEX))
        to_local(QD_STARTD_PORT, new ResumeCommand);
    if ((which == 5 || which == 1) && runsHere(SCHEDD_INDEX))
        to_local(QD_SCHEDD_PORT, new ResumeCommand);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Common body of the drain and resume class orders. Only destination 4, the startd, is accepted;
// another number is logged and nothing is queued.
void Master::sendClassCommand(int which, CtlParms* parms, bool drain) {
    static const char* fn = "void Master::sendClassCommand(int, CtlParms*)";
    // Holds the parameters for the length of the call. An order made below takes its own
    // reference, so the release at the end does not pull them from under it.
    parms->get_ref(fn);
    // The size is tested first, because args[0] does not exist in an empty list. Only the first
    // entry is looked at: a list that starts with an empty string counts as empty.
    if (parms->args.size() == 0 || parms->args[0].empty()) {
        if (drain)
            dprintfx(1, "Class list for DrainClassCommand is empty, not sending DrainClassCommand "
                        "to CM\n");
        else
            dprintfx(1, "Class list for ResumeClassCommand is empty, not sending "
                        "ResumeClassCommand to StartD\n");
    } else {
        qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
        if (which != 4)
            dprintfx(0x20000, "Unknown destination for the %s command \n",
                     drain ? "DRAINCLASS" : "RESUMECLASS");
        else if (runsHere(STARTD_INDEX))
            to_local(QD_STARTD_PORT, drain ? (OutboundTransAction*)new DrainClassCommand(parms)
                                           : new ResumeClassCommand(parms));
        qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    }
    parms->rel_ref(fn);
}

void Master::sendDrainClassCommand(int which, CtlParms* parms) {
    sendClassCommand(which, parms, true);
}

void Master::sendResumeClassCommand(int which, CtlParms* parms) {
    sendClassCommand(which, parms, false);
}

// Queued for the negotiator without a runsHere() test, unlike the orders to local daemons, and
// regardless of no_start_count.
void Master::sendFlushCommand() {
    static const char* fn = "void Master::sendFlushCommand()";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    queueNegotiator(new FlushCommand);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Goes to the startd only, and does not look at no_start_count as drain and resume do.
void Master::sendSuspendCommand() {
    static const char* fn = "void Master::sendSuspendCommand()";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    if (runsHere(STARTD_INDEX)) to_local(QD_STARTD_PORT, new SuspendCommand);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

void Master::sendAcctEventCommand(CtlParms* parms) {
    static const char* fn = "void Master::sendAcctEventCommand(CtlParms*)";
    parms->get_ref(fn);
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    // The order adds its own reference to parms, so it stays valid in the queue after the release
    // below.
    if (runsHere(STARTD_INDEX)) to_local(QD_STARTD_PORT, new AcctEventCommand(parms));
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    parms->rel_ref(fn);
}

void Master::sendDumplogsCommand() {
    static const char* fn = "void Master::sendDumplogsCommand()";
    if (no_start_count) return;
    // The master keeps no log buffer: its lines go to the log as written.
    dprintfx(1, "%s: The logging buffer is disabled.\n", fn);
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    // Each daemon gets an order object of its own, since an order is given away when queued. The
    // startd and schedd are reached through the local machine, the other three through the
    // master's own queues.
    if (runsHere(CM_INDEX)) queueNegotiator(new DumplogsCommand);
    if (runsHere(SCHEDD_INDEX)) to_local(QD_SCHEDD_PORT, new DumplogsCommand);
    if (runsHere(STARTD_INDEX)) to_local(QD_STARTD_PORT, new DumplogsCommand);
    if (runsHere(REGMGR_INDEX)) queueRegionalManager(new DumplogsCommand);
    if (runsHere(RESMGR_INDEX)) queueResourceManager(new DumplogsCommand);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Builds one ProtocolReset from the machine name and value and makes a separate command from it
// for each of the five daemon kinds found running here.
void Master::reset_protocol(const string& machine, int value) {
    static const char* fn = "void Master::reset_protocol(string&, int)";
    ProtocolReset r;
    r.value = value;
    r.machine = machine;
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    if (runsHere(CM_INDEX)) queueNegotiator(new OutProtocolResetCommand(r));
    if (runsHere(STARTD_INDEX)) to_local(QD_STARTD_PORT, new OutProtocolResetCommand(r));
    if (runsHere(SCHEDD_INDEX)) to_local(QD_SCHEDD_PORT, new OutProtocolResetCommand(r));
    if (runsHere(RESMGR_INDEX)) queueResourceManager(new OutProtocolResetCommand(r));
    if (runsHere(REGMGR_INDEX)) queueRegionalManager(new OutProtocolResetCommand(r));
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

// Gives the name used in log lines only; what is sent is the code itself. A code not listed is
// reported as reservation accounting.
static const char* switch_name(int code) {
    switch (code) {
    case QD_LOGS_SWITCH_TX:
        return "EnableLogs";
    case QD_SAVELOGS_SWITCH_TX:
        return "EnableSavelogs";
    case QD_ACCOUNTING_SWITCH_TX:
        return "EnableAccounting";
    default:
        return "EnableReservationAccounting";
    }
}

// Sends the switch and waits for the daemon's answer in one exchange. With the default of 3
// retries, reInit() agrees three times and refuses the fourth.
void BinaryControlCommand::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* name = switch_name(code);
    dprintfx(0x20000, "Turning %s %s.\n", name, value_ == 1 ? "on" : "off");
    // This return comes before the element is allocated, so there is nothing to free on this path.
    if (!s) {
        status = 0;
        return;
    }
    // Only 1 means on: a value of 2 is logged as "off" and sent as 0. The element is kept in a
    // variable because route_element() takes a reference to the pointer, and because it has to be
    // deallocated at the end.
    Element* e = Element::allocate_int(value_ == 1 ? 1 : 0);
    if (!(s->encode() && Element::route_element(*s, e)))
        dprintfx(1, "Error sending control value for %s command\n", name);
    status = end_record(stream);
    if (!status) dprintfx(1, "Unable to send endofrecord for %s command\n", name);
    int reply = -1;
    // The answer is read only if the record went out. The integer must arrive and its record be
    // skipped to the end for status 1; its value is not examined.
    if (status) status = s->decode() && s->route(reply) && s->skiprecord() ? 1 : 0;
    e->deallocate();
}

// The switch of code to the daemons that run here; under daemon_list_lock.
static void send_switch(Master* m, int code, int on, bool all) {
    if (m->runsHere(Master::STARTD_INDEX) && all)
        to_local(QD_STARTD_PORT, new BinaryControlCommand(code, on));
    if (m->runsHere(Master::SCHEDD_INDEX))
        to_local(QD_SCHEDD_PORT, new BinaryControlCommand(code, on));
    if (m->runsHere(Master::CM_INDEX) && all)
        m->queueNegotiator(new BinaryControlCommand(code, on));
    if (m->runsHere(Master::REGMGR_INDEX) && all)
        m->queueRegionalManager(new BinaryControlCommand(code, on));
}

int Master::enableLogs(int on) {
    static const char* fn = "int Master::enableLogs(int)";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    // Returns 1 whether or not a daemon was running to take the order, so the result does not tell
    // that logging was switched anywhere.
    send_switch(this, QD_LOGS_SWITCH_TX, on, true);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    // The master's own log goes on: it records what the thresholds do.
    return 1;
}

void Master::enableSavelogs(int on) {
    static const char* fn = "void Master::enableSavelogs(int)";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    send_switch(this, QD_SAVELOGS_SWITCH_TX, on, true);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
    dprintfx(1, on ? "Request received to resume save logs\n"
                   : "Request received to disable save logs\n");
}

void Master::enableAccounting(int on) {
    static const char* fn = "void Master::enableAccounting(int)";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    // The false limits this to the schedd; a running startd or negotiator is not told.
    send_switch(this, QD_ACCOUNTING_SWITCH_TX, on, false);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}

void Master::enableReservationAccounting(int on) {
    static const char* fn = "void Master::enableReservationAccounting(int)";
    qd_lock_read(daemon_list_lock, fn, "daemon_list_lock");
    send_switch(this, QD_RES_ACCOUNTING_SWITCH_TX, on, false);
    qd_unlock(daemon_list_lock, fn, "daemon_list_lock");
}
