// -w: the workload statistics of running steps, from the startds of the
// machines they run on.
#include <string>

#include "CmdUtil.h"
#include "Listings.h"
#include "Qdq.h"
#include "api/PgovStatQueryTx.h"
#include "api/QdQueryJobs.h"
#include "api/QdQueryPgovStat.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Consumables.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

namespace {

const char* name() {
    return MyName.data();
}

void no_job_status() {
    dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", name());
}

// The host goes through a message, while the colon and newline are plain text that the catalogue
// cannot change.
void host_header(const char* host) {
    dprintfx(0x83, 14, 408, "%1$s", host);
    dprintfx(3, ":\n");
}

void not_enforced(const char* host) {
    host_header(host);
    dprintfx(0x83, 14, 442, "\tConsumable Resources are not being enforced.\n");
}

void receive_error(const char* daemon, const char* host) {
    // The host may be null and is then printed as an empty name.
    dprintfx(0x83, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
             "%3$s.\n",
             name(), daemon, host ? host : "");
}

void step_banner(const char* id) {
    dprintfx(0x83, 14, 444, "===== Job Step %1$s =====\n", id);
}

// The statistics query, or NULL when none can be made: the reason is
// printed and the command fails.
QdQueryPgovStat* new_stat_query() {
    try {
        // QdError is thrown as a pointer, so the handler owns it and must delete it after it has
        // explained itself. Callers only need to test for null, as the message and the exit code
        // are already taken care of.
        return new QdQueryPgovStat;
    } catch (QdError* e) {
        e->explain(1);
        delete e;
        set_rc(1);
        return nullptr;
    }
}

} // namespace

int ConsumableResourcesEnforced() {
    QdConfig* c = QdNetProcess::theConfig;
    // Without a configuration the question is asked with a null cluster, not skipped.
    return qd_consumables_enforced(c ? c->cluster() : nullptr);
}

int DisplayPgovStatInfo(char* host, PgovStat* stat) {
    // Nothing is printed without statistics, so the host's header never stands alone. The caller
    // tells the two cases apart by -1 and 0.
    if (!stat) return -1;
    host_header(host);
    dprintfx(0x83, 14, 445, "\tResource: CPU\n");
    dprintfx(0x83, 14, 446, "\t\tsnapshot: %1$d\n", stat->cpuSnapshot);
    // The cast makes the argument match %lld whatever the width of the field's type.
    dprintfx(0x83, 14, 447, "\t\ttotal: %1$lld\n", (long long)stat->cpuTotal);
    dprintfx(0x83, 14, 448, "\tResource: Real Memory\n");
    dprintfx(0x83, 14, 446, "\t\tsnapshot: %1$d\n", stat->realMemorySnapshot);
    dprintfx(0x83, 14, 449, "\t\thigh water: %1$lld\n", (long long)stat->realMemoryHighWater);
    dprintfx(0x83, 14, 802, "\tResource: Virtual Memory\n");
    dprintfx(0x83, 14, 803, "\t\tsnapshot: %1$lld\n", (long long)stat->virtualMemorySnapshot);
    dprintfx(0x83, 14, 449, "\t\thigh water: %1$lld\n", (long long)stat->virtualMemoryHighWater);
    dprintfx(0x83, 14, 805, "\tResource: Large Page Memory\n");
    dprintfx(0x83, 14, 446, "\t\tsnapshot: %1$d\n", stat->largePageSnapshot);
    return 0;
}

// Asks one startd about one step: only hosts[0] is contacted, and the messages name only
// step_ids[0], although the whole list goes into the request. The result is -1 when no query could
// be made or receiving failed, and otherwise 0 or what DisplayPgovStatInfo returns.
int ProcessPgovStat(char** hosts, char** step_ids) {
    QdQueryPgovStat* query = new_stat_query();
    if (!query) return -1;
    char* host = hosts[0];
    query->setRequest(QF_STEP_IDS, step_ids, 0, 0);
    int count = 0, rc = 0;
    PgovStat* stat = query->getObjs(QD_DAEMON_STARTD, host, &count, &rc);
    int result = 0;
    // An object can come back without usable figures, so rc decides what it means; only
    // QD_PGOV_STAT_DONE leads to the statistics.
    if (stat) {
        if (count == 0 && rc == QD_QUERY_NOTHING) {
            no_job_status();
        } else if (rc == QD_PGOV_STAT_NOT_ENFORCED) {
            not_enforced(host);
        } else if (rc == QD_PGOV_STAT_NOT_RUNNING) {
            host_header(host);
            dprintfx(0x83, 14, 443, "\tStep %1$s is not currently running.\n", step_ids[0]);
        } else if (rc == QD_PGOV_STAT_DONE) {
            step_banner(step_ids[0]);
            result = DisplayPgovStatInfo(host, stat);
        }
    } else if (rc < 0 && rc != QD_QUERY_NOTHING) {
        receive_error("Quend_startd", host);
        set_rc(1);
        result = -1;
    } else {
        no_job_status();
    }
    // Only the query is deleted, and only after the last use of stat, which came from it.
    delete query;
    return result;
}

// One running step on each of its machines.
static void step_statistics(QdQueryPgovStat* stats, Step* step) {
    // ids points into this string, so it has to live until the last machine has been asked.
    string id = step->id();
    step_banner(id.data());
    char* ids[] = {const_cast<char*>(id.data()), nullptr};
    // The request is set once and serves for each machine in the loop; only the host passed to
    // getObjs changes.
    stats->setRequest(QF_STEP_IDS, ids, 0, 0);
    int pos = 0;
    // A machine with an empty name ends the walk just as a null one does.
    for (StepMachine* m = step->getFirstMachine(pos); m && !m->name.empty();
         m = step->getNextMachine(pos)) {
        char* host = const_cast<char*>(m->name.data());
        // Both are reset for each machine, so a code left by the previous startd cannot decide
        // this one's message.
        int count = 0, rc = 0;
        PgovStat* stat = stats->getObjs(QD_DAEMON_STARTD, host, &count, &rc);
        if (stat && rc == QD_PGOV_STAT_DONE) {
            DisplayPgovStatInfo(host, stat);
        } else if (!stat && count == 0 && rc == QD_QUERY_NOTHING) {
            no_job_status();
        } else if (rc == QD_PGOV_STAT_NOT_ENFORCED) {
            not_enforced(host);
        } else {
            // A failing machine sets the exit code but does not stop the loop, so the other
            // machines of the step are still shown.
            receive_error("Quend_startd", host);
            set_rc(1);
        }
        // The objects of this machine are released before the same query asks the next one. stat
        // must not be used after this.
        stats->freeObjs();
    }
}

int ProcessJobsForPgovStat(QdQueryJobs* query) {
    if (!query) {
        set_rc(1);
        return -1;
    }
    QdQueryPgovStat* stats = new_stat_query();
    if (!stats) return -1;
    int count = 0, rc = 0;
    // Two queries are at work: the caller's yields the jobs from the negotiator, while stats asks
    // the startds for each running step found.
    Job* job = query->getObjs(QD_DAEMON_CENTRAL_MANAGER, nullptr, &count, &rc);
    if (!job) {
        // A negotiator that could not be asked is an error, not an empty
        // queue.
        if (rc < 0 && rc != QD_QUERY_NOTHING) {
            receive_error("Quend_negotiator", qd_last_central_manager().data());
            set_rc(1);
        } else {
            no_job_status();
        }
        delete stats;
        // The result is 0 on this path even after a receive error, which is reported through
        // set_rc alone.
        return 0;
    }
    bool reported = false;
    for (; job; job = query->nextObj()) {
        ContextList<Step>::Link* c;
        StepList* list = job->stepList();
        for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c)) {
            // Jobs can be present without a running step, so reported is kept apart from the job
            // test above. Three idle steps, for example, end in the message that there is no
            // status.
            if (st->state != STEP_RUNNING) continue;
            reported = true;
            step_statistics(stats, st);
        }
    }
    if (!reported) no_job_status();
    // Only the statistics query was made here; the job query stays with the caller.
    delete stats;
    return 0;
}
