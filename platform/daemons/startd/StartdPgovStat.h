#ifndef QD_STARTDPGOVSTAT_H
#define QD_STARTDPGOVSTAT_H

#include <sys/types.h>

#include <vector>

#include "core/Identity.h"
#include "model/PgovStat.h"
#include "support/Vector.h"

// The first process of a step that runs on this machine ("host.jobid.stepid"),
// the root of the step's process tree; 0 when the step does not run here.
typedef pid_t (*RunningStepProcess)(const char* step_id);

// How long a startd watches a step's processes for their CPU use now.
enum { QD_PGOV_SAMPLE_MS = 250 };

// A startd's answer to a statistics request: QD_PGOV_STAT_NOT_ENFORCED when
// the cluster does not enforce consumable resources, else the statistics
// of each step asked for that runs here, measured from its processes
// (QD_PGOV_STAT_DONE), or QD_PGOV_STAT_NOT_RUNNING when none does.
int qd_startd_pgov_answer(const Vector<string>& steps, RunningStepProcess running,
                          std::vector<PgovStat>& stats);

#endif
