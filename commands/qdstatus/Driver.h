#ifndef QD_STATUS_DRIVER_H
#define QD_STATUS_DRIVER_H

class QdQueryMachines;
struct StatusOptions;

// Builds the machine query with the standard-error printer as the default
// (a failure ends the command).
QdQueryMachines* qdstatus_new_query();
// One pass per cluster, then the end of the command.
[[noreturn]] void qdstatus_run(StatusOptions& o, QdQueryMachines* query);

#endif
