#ifndef QD_TRANSACTIONCODES_H
#define QD_TRANSACTIONCODES_H

// Every transaction code, grouped by the port that serves it. A code is the
// first word of a request on the wire: once given, its value never changes,
// and a code that is no longer used is not given again. Codes are unique on
// one port; two ports may use the same value (45 and 46).
//
// Each daemon serves its codes from one table (the daemon's
// initCommandTable); the request and answer of a code are described beside
// its transaction classes (the header named after each group).

// The negotiator's stream port (QD_NEGOTIATOR_PORT), on the central manager.
enum QdJobCommandCode { // the job commands (JobCommandTx.h)
    QD_CANCEL_JOBS_TX = 41,
    QD_HOLD_JOBS_TX = 42,
    QD_PRIO_JOBS_TX = 43,
    QD_FAVOR_JOBS_TX = 44,
    QD_FAVOR_USERS_TX = 45,
    QD_FORCE_HOSTS_DOWN_TX = 46,
    QD_PREEMPT_JOBS_TX = 82,
    QD_MODIFY_JOBS_TX = 48,
    QD_MOVE_JOB_TX = 49,
    QD_BIND_JOBS_TX = 81,
};
enum QdNegotiatorCode {
    QD_NAME_SCHEDD_TX = 53,      // a schedd names the jobs it keeps (SubmitTx.h)
    QD_QUERY_MACHINES_TX = 60,   // the machines and their schedds (MachineQueryTx.h)
    QD_QUERY_CLASSES_TX = 62,    // the job classes and their slots (ClassQueryTx.h)
    QD_FAIR_SHARE_TX = 63,       // fair-share statistics (FairShareTx.h)
    QD_FAIR_SHARE_USAGE_TX = 64, // the usage of a step that ended (FairShareTx.h)
    QD_QUERY_CLUSTER_TX = 65,    // the cluster (QdQueryCluster.h)
    QD_RUN_SCHEDULER_TX = 90,    // run the scheduling cycle now (RunScheduler.h)
    QD_QUERY_CORE_SPAN_TX = 131, // the Core Span system (QdQueryCoreSpan.h)
    QD_CYCLE_NOTICE_TX = 195,    // a slot or a step changed (common/CycleNotice.h)
    QD_REGION_REPORT_TX = 160,   // which startds of a region answer (common/RegionTx.h)
    QD_DOWN_MACHINES_TX = 161,   // the machines held down (common/RegionTx.h)
};
enum QdReservationTransactionCode { // the reservation requests (ReservationTx.h)
    QD_MAKE_RESERVATION_TX = 140,
    QD_CHANGE_RESERVATION_TX = 141,
    QD_REMOVE_RESERVATION_TX = 142,
    QD_QUERY_RESERVATIONS_TX = 143,
};

// The negotiator's and the schedd's stream ports: a JobQueryRequest,
// answered by the jobs it selects (JobQueryTx.h).
enum { QD_QUERY_JOBS_TX = 50 };

// The schedd's stream port (QD_SCHEDD_PORT).
enum QdScheddCode {
    QD_SUBMIT_JOB_TX = 51,         // a job to queue (SubmitTx.h)
    QD_SCHEDD_JOB_COMMAND_TX = 52, // a job command from the central manager (ScheddCommand.h)
    QD_STEP_UPDATE_TX = 56,        // what became of a step (StepTx.h)
    QD_STEP_UPDATES_TX = 196,      // what became of several steps (StepTx.h)
    QD_QUEUE_CHANGES_TX = 197,     // what changed since (common/QueueChanges.h)
    QD_MOVED_JOB_TX = 80,          // a job handed over by another cluster's schedd (SubmitTx.h)
    QD_SCHEDD_STATE_TX = 73,       // its state as machine queries show it, one integer (CtlParms.h)
    QD_QUERY_MULTICLUSTER_TX = 130, // the multicluster definitions (QdQueryMulticlusters.h)
    QD_CKPT_REQUEST_TX = 175,       // a checkpoint asked by qd_ckpt (CkptTx.h)
    QD_CKPT_RESULT_TX = 177,        // what a checkpoint came to, from the startd (CkptTx.h)
    QD_JOB_COUNTS_TX = 225, // its jobs counted for the machine listings (common/JobCounts.h)
};

// The startd's stream port (QD_STARTD_PORT).
enum QdStartdCode {
    QD_STARTD_STATE_TX = 54,    // what the startd holds (StepTx.h)
    QD_START_STEP_TX = 55,      // run a step (StepTx.h)
    QD_START_STEPS_TX = 198,    // run several steps (StepTx.h)
    QD_TERMINATE_STEP_TX = 57,  // end a step (StepTx.h)
    QD_SIGNAL_STEP_TX = 58,     // suspend or continue a step (StepTx.h)
    QD_KEYBOARD_IDLE_TX = 59,   // the keyboard daemon's idle time (KbddTx.h)
    QD_QUERY_PGOV_STAT_TX = 72, // the workload of steps (PgovStatQueryTx.h)
    QD_CKPT_UPDATE_TX = 93,     // the master's report of a checkpoint order (CkptTx.h)
    QD_CKPT_STEP_TX = 176,      // checkpoint a step, from its schedd (CkptTx.h)
};

// The resource manager's stream port (QD_RESMGR_PORT): the active schedds,
// answered by their names as elements up to an integer element
// (resourcemgr/ResourceMgr.h). The region manager's port
// (QD_REGMGR_PORT) serves the master's orders only.
enum { QD_ACTIVE_SCHEDDS_TX = 14 };

// The orders a master gives the daemons of its machine (and, for a flush
// or a log dump, the central manager), on the daemons' stream ports
// (common/MasterOrders.h). The code alone carries the order, except where
// noted.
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
    // Forget what is known of a machine's protocol: an int 0, an int 3,
    // the protocol value and the machine's name; no answer.
    QD_PROTOCOL_RESET_TX = 36,
};

// The master's stream port (QD_MASTER_STREAM_PORT): a control request (CtlParms),
// answered 0 or -1 (master/ControlTx.h).
enum { QD_CONTROL_TX = 71 };
// The master's stream port: a checkpoint order of the startd of its machine
// (HoldfastCkptParms, api/CkptTx.h), reported on with QD_CKPT_UPDATE_TX.
enum { QD_CKPT_ORDER_TX = 94 };

// The failover of the three manager kinds between the masters of their
// candidate hosts (the heartbeat also on the master's datagram port), and
// between a master and the daemons of its machine: the notify also on every
// daemon's stream port (core/ManagerTx.h). No answers.
enum QdFailoverCode {
    QD_CM_TIMEOUT_TX = 66, // a daemon lost its central manager: its name
    QD_CM_NOTIFY_TX = 67,  // the active central manager's name (none from the manager itself)
    QD_CM_HEARTBEAT_TX = 68,
    QD_CM_REQUEST_TX = 69,  // who is the central manager?
    QD_CM_RETIRING_TX = 70, // an alternate gives the role back
    QD_REGMGR_NOTIFY_TX = 189,
    QD_RESD_TIMEOUT_TX = 192,
    QD_RESD_NOTIFY_TX = 193,
    QD_RESD_HEARTBEAT_TX = 194,
    QD_RESD_REQUEST_TX = 195,
    QD_RESD_RETIRING_TX = 196,
    QD_REGMGR_TIMEOUT_TX = 197,
    QD_REGMGR_HEARTBEAT_TX = 198,
    QD_REGMGR_REQUEST_TX = 199,
    QD_REGMGR_RETIRING_TX = 200,
};

// The master's configuration port (QD_MASTER_CONFIG_PORT), on a
// configuration host; the configurator asks (ConfigTx.h). The master's
// stream port has 13, 15, 36, 66-71, 94, 102, 103, 111-113, 121, 145,
// 169, 189 and 192-200.
enum QdConfigTransactionCode {
    // Asks for the raw configuration: answered by 0, the count 8 and eight
    // buffers (-1: no database, -2: no statistics).
    QD_RAW_CONFIG_TX = 79,
    // This host no longer uses the configuration; no body, no answer.
    QD_DEREGISTER_HOST_TX = 224,
};

#endif
