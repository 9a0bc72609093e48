#ifndef QD_STATUS_DRIVER_H
#define QD_STATUS_DRIVER_H

class QdQueryCoreSpan;
class QdQueryMachines;
struct StatusOptions;

// The query object of the command: the Core Span query when an argument
// begins with -b, -B or -P, else the machine query.
struct StatusQuery {
    QdQueryMachines* machines = nullptr;
    QdQueryCoreSpan* coreSpan = nullptr;
};

// Builds the query object with the standard-error printer as the default
// (a failure ends the command).
StatusQuery qdstatus_new_query(int argc, char** argv);
// One pass per cluster, then the end of the command.
[[noreturn]] void qdstatus_run(StatusOptions& o, StatusQuery& query);

#endif
