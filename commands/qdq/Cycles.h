#ifndef QDQ_CYCLES_H
#define QDQ_CYCLES_H

#include "Options.h"

class QdQueryJobs;

// A new job query object, built under the standard error printer; a QdError
// thrown meanwhile is explained and ends the command.
QdQueryJobs* qdq_new_query();

// The query after the options: the multicluster names, then one cycle per
// cluster (one without -X) by query type, and the end of the command with
// the process-wide return code.
[[noreturn]] void qdq_run_cycles(QdqOptions& o, QdQueryJobs* query);

#endif
