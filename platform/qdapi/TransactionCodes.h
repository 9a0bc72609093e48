#ifndef QD_TRANSACTIONCODES_H
#define QD_TRANSACTIONCODES_H

// Transaction codes of the library's queries. Codes taken elsewhere: the
// master's (13, 15, 36, 66-71, 79, 93, 94, 102, 103, 111-113, 121, 145, 169,
// 189, 192-200, 224), the job commands' 41-46 (CommandObjects.h), 54-57, the
// running of steps (StepTx.h), and 90, the scheduler run (RunScheduler.h).
// 63 and 64: the fair-share request and the usage of finished steps
// (FairShareTx.h).
enum QdQueryTransactionCode {
    // A JobQueryRequest to a negotiator or a schedd, answered by the jobs it
    // selects (JobQuery.h).
    QD_QUERY_JOBS_TX = 50,
    // A MachineQueryRequest to a negotiator, answered by the machines of the
    // cluster with the state of their schedds (MachineQuery.h).
    QD_QUERY_MACHINES_TX = 60,
    // Step ids to a startd, answered by the workload statistics of the
    // step's processes there (QueryPgovStatTx.h).
    QD_QUERY_PGOV_STAT_TX = 61,
};

#endif
