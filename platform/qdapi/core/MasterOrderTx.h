#ifndef QD_MASTERORDERTX_H
#define QD_MASTERORDERTX_H

// The orders a master gives the daemons of its machine (and, for a flush
// or a log dump, the central manager). The code alone carries the order,
// except where noted.
enum QdMasterOrderCode {
    QD_DRAIN_TX = 45,        // startd: take no step; schedd: take no job
    QD_RESUME_TX = 46,       // the reverse; a startd also continues its steps
    QD_FLUSH_TX = 47,        // central manager: vacate the steps of the sender's machine
    QD_SUSPEND_TX = 48,      // startd: stop every step it runs
    QD_ACCT_EVENT_TX = 61,   // startd, with the control parameters
    QD_DRAIN_CLASS_TX = 85,  // startd, with the control parameters (the classes)
    QD_RESUME_CLASS_TX = 86, // startd, with the control parameters
    QD_DUMPLOGS_TX = 170,    // every daemon
    // On/off switches (an integer element, answered by one integer).
    QD_LOGS_SWITCH_TX = 111,
    QD_SAVELOGS_SWITCH_TX = 112,
    QD_ACCOUNTING_SWITCH_TX = 113,
    QD_RES_ACCOUNTING_SWITCH_TX = 145,
    // To a schedd: its state as machine queries show it (QdScheddState),
    // answered by one integer.
    QD_SCHEDD_STATE_TX = 73,
    // To a master: a control request (CtlParms), answered 0 or -1.
    QD_CONTROL_TX = 71,
};

#endif
