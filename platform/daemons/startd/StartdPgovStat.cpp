/*
 * Measures the requested steps that run here, one after another, and derives the answer code from
 * whether any result came.
 */
#include "startd/StartdPgovStat.h"

#include <atomic>

#include "api/PgovStatQueryTx.h"
#include "core/Config.h"
#include "core/Consumables.h"
#include "core/Process.h"
#include "startd/ProcessStats.h"

int qd_startd_pgov_answer(const Vector<string>& steps, RunningStepProcess running,
                          std::vector<PgovStat>& stats) {
    QdConfig* config = QdNetProcess::theConfig;
    if (!qd_consumables_enforced(config ? config->cluster() : nullptr))
        return QD_PGOV_STAT_NOT_ENFORCED;
    for (const string& id : steps) {
        pid_t root = running ? running(id.data()) : 0;
        PgovStat st;
        // A step that ended meanwhile is no longer running here.
        if (root > 0 && qd_measure_pgov_stat(root, QD_PGOV_SAMPLE_MS, st)) stats.push_back(st);
    }
    // Skipped steps leave no entry and are no error: three ids with one measured give one entry
    // and QD_PGOV_STAT_DONE.
    return stats.empty() ? QD_PGOV_STAT_NOT_RUNNING : QD_PGOV_STAT_DONE;
}
