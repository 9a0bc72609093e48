#ifndef QD_TRANSACTIONCODES_H
#define QD_TRANSACTIONCODES_H

// Transaction codes of the library's queries. Codes taken elsewhere: the
// master's (13, 15, 36, 66-71, 93, 94, 102, 103, 111-113, 121, 145, 169,
// 189, 192-200), the configuration transactions below (79, 224), the job
// commands' 41-46, 48, 49, 81 and 82 (JobCommandTx.h), the submissions 51,
// 53 and 80 (SubmitTx.h), 54-58, the running of steps (StepTx.h), and 90,
// the scheduler run (RunScheduler.h). 63 and 64: the fair-share request and
// the usage of finished steps (FairShareTx.h). The master's orders to the
// daemons: 45-48, 61, 85, 86 and 170 (MasterOrderTx.h).
enum QdQueryTransactionCode {
    // A JobQueryRequest to a negotiator or a schedd, answered by the jobs it
    // selects (model/JobQueryRequest.h).
    QD_QUERY_JOBS_TX = 50,
    // A MachineQueryRequest to a negotiator, answered by the machines of the
    // cluster with the state of their schedds (model/MachineQueryRequest.h).
    QD_QUERY_MACHINES_TX = 60,
    // Step ids to a startd, answered by the workload statistics of the
    // step's processes there (api/PgovStatQueryTx.h).
    QD_QUERY_PGOV_STAT_TX = 72,
    // A ClassQueryRequest to a negotiator, answered by the job classes of
    // the cluster with their slots now (api/ClassQueryTx.h).
    QD_QUERY_CLASSES_TX = 62,
};

// Transactions of the configurator to the master daemon of a configuration
// host (ConfigTx.h).
enum QdConfigTransactionCode {
    // Asks for the raw configuration: answered by 0, the count 8 and eight
    // buffers (-1: no database, -2: no statistics).
    QD_RAW_CONFIG_TX = 79,
    // This host no longer uses the configuration; no body, no answer.
    QD_DEREGISTER_HOST_TX = 224,
};

#endif
