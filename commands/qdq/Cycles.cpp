/*
 * Runs the command's query once per cluster and then ends the process. qdq_run_cycles resets the
 * per-cycle globals, points the environment at the cluster, and hands the query object to the
 * schedd, workload or negotiator path by query type. Each path first sets filters on the object's
 * request, then fetches jobs, then prints them. The paths share the process-wide return code, the
 * step totals and the default printer. A used query object is replaced before the next request, so
 * pointers to its jobs must not outlive the cycle or schedd they came from.
 */
#include "Cycles.h"

#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "CmdUtil.h"
#include "Listings.h"
#include "Qdq.h"
#include "Standard.h"
#include "StepStatus.h"
#include "api/CommandObjects.h"
#include "api/QdApi.h"
#include "api/QdQueryJobs.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

QdQueryJobs* qdq_new_query() {
    Printer::setDefPrinter(severe_printer);
    QdQueryJobs* q = nullptr;
    try {
        q = new QdQueryJobs;
    } catch (QdError* e) {
        // The default printer is process-wide state. It has to be put back here as well, because
        // this path ends in qdq_exit and does not reach the reset below. The exception arrives as
        // a pointer, so the handler deletes it.
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        qdq_exit(1);
    }
    Printer::setDefPrinter(out_printer);
    if (!q) InternalErrors();
    return q;
}

namespace {

const char* name() {
    return MyName.data();
}

// Leaves the return code alone: an empty answer is not treated as a failure.
void no_job_status() {
    dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", name());
}

// query_all_jobs changes only the wording, "in queue" against "in query"; both branches print the
// same six process-wide totals.
void summary() {
    if (query_all_jobs)
        dprintfx(0x83, 14, 511,
                 "%1$d job step(s) in queue, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 TotalJobSteps_qdqx, WaitingJobSteps_qdqx, PendingJobSteps_qdqx,
                 RunningJobSteps_qdqx, HeldJobSteps_qdqx, PreemptedJobSteps_qdqx);
    else
        dprintfx(0x83, 14, 595,
                 "%1$d job step(s) in query, %2$d waiting, %3$d pending, %4$d running, %5$d "
                 "held, %6$d preempted\n",
                 TotalJobSteps_qdqx, WaitingJobSteps_qdqx, PendingJobSteps_qdqx,
                 RunningJobSteps_qdqx, HeldJobSteps_qdqx, PreemptedJobSteps_qdqx);
}

// The query's objects freed and the object replaced by a fresh one.
QdQueryJobs* renew(QdQueryJobs* query) {
    // The caller's old pointer is dead after this call, so the result must be assigned back, as
    // schedd_cycle does with its q.
    query->freeObjs();
    delete query;
    return qdq_new_query();
}

// Turns the options into filters on the request. A job list takes precedence, and hosts, users,
// classes and reservations are then not sent. Without one those four combine: -u with -c makes two
// setRequest calls and no QF_ALL. QF_ALL is sent only when no selection was given.
void standard_request(const QdqOptions& o, QdQueryJobs* q) {
    if (o.job_list) {
        if (o.has('s') && X_option) q->setRequest(QF_DIAGNOSIS, nullptr, 0, 0);
        if (o.job_count > 0) q->setRequest(QF_JOB_IDS, o.job_ids, 0, 0);
        if (o.step_count > 0) q->setRequest(QF_STEP_IDS, o.step_ids, 0, 0);
    } else if (o.has('h') || o.has('u') || o.has('c') || o.has('R')) {
        if (o.has('h')) q->setRequest(QF_HOSTS, o.hosts, 0, 0);
        if (o.has('u')) q->setRequest(QF_USERS, o.users, 0, 0);
        if (o.has('c')) q->setRequest(QF_CLASSES, o.classes, 0, 0);
        if (o.has('R')) q->setRequest(QF_RESERVATION_IDS, o.reservations, 0, 0);
    } else {
        q->setRequest(QF_ALL, nullptr, 0, 0);
    }
    // Only the standard display narrows the data it asks for; the other displays leave the
    // request's wantedData and form as they are.
    if (o.display_type != QDQ_DISPLAY_STANDARD) return;
    static const int codes[] = {22013, 22001, 22003, 22002, 22010, 22009, 6001,  40006,
                                40012, 23004, 42003, 40051, 40052, 40010, 40002, 40048,
                                40082, 40084, 40085, 40086, 40087, 40088, 40097, 40089,
                                40090, 42061, 42062, 42063, 42064, 42065, 42066, 42073};
    for (int c : codes)
        q->request().wantedData.insert(c);
    // The preemption query needs one more item and keeps the request's ordinary form. The short
    // form is left for the remaining standard queries, and not used when the diagnosis flag is
    // set.
    if (o.query_type == QDQ_QUERY_PREEMPT) q->request().wantedData.insert(40128);
    // The standard table reads only what the short form carries.
    else if (!(q->request().flags & QF_DIAGNOSIS))
        q->request().form = JobQueryRequest::LISTING;
}

// One cluster's standard request; false when the cycle ends without its
// clean-up (a receive error, or the diagnosis of another cluster).
bool negotiator_cycle(const QdqOptions& o, QdQueryJobs* q, int query_type) {
    // Without a central manager there is no one to ask, and no host to name.
    if (!activeCM || !*activeCM) {
        dprintfx(0x83, 15, 86,
                 "%1$s: 2512-294 The central manager is not defined in the Quendar "
                 "administration file.\n",
                 name());
        // Records the failure instead of exiting, so that the loop in qdq_run_cycles can still go
        // on to the next cluster.
        set_rc(1);
        return false;
    }
    standard_request(o, q);
    int count = 0, rc = 0;
    // The standard table takes the jobs as they arrive; the other listings
    // hold the answer.
    bool table = o.display_type == QDQ_DISPLAY_STANDARD && query_type != QDQ_QUERY_PREEMPT;
    StandardTable rows(query_type);
    // Stays null for the whole function in table mode, where the jobs go straight to rows. The
    // tests below therefore have to look at rc, count and table as well.
    Job* first = nullptr;
    if (table)
        rc = q->eachObj(QD_CENTRAL_MANAGER, activeCM, rows, &count);
    else
        first = q->getObjs(QD_CENTRAL_MANAGER, activeCM, &count, &rc);
    // QD_QUERY_NOTHING is let through, to end in the "no job status" message. In table mode a
    // negative rc returns from here even if some jobs had already arrived, and rows.finish() is
    // then not called.
    if (!first && rc < 0 && rc != QD_QUERY_NOTHING) {
        // The local cluster is reported by the host of its central manager, another cluster by its
        // name.
        if (!X_option || isThisMyLocalCluster(cluster_name)) {
            if (X_option) qd_error(nullptr, 1);
            dprintfx(0x83, 15, 112,
                     "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon "
                     "on host %3$s.\n",
                     name(), "Quend_negotiator", activeCM ? activeCM : "");
        } else {
            qd_error(nullptr, 1);
            dprintfx(0x83, 15, 154,
                     "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon "
                     "in cluster %3$s.\n",
                     name(), "Quend_negotiator", cluster_name.data());
        }
        set_rc(1);
        return false;
    }
    // Under -X, -s leaves here, before any listing is printed.
    if (o.has('s') && X_option) {
        qd_error(nullptr, 1);
        return false;
    }
    // The order of the tests matters. An empty table, with count 0 and first null, fails the first
    // test and falls into the second, so DisplayJobInfo is reached only with a real first job.
    if (table && count > 0)
        rows.finish();
    else if (!first || count == 0)
        no_job_status();
    else
        DisplayJobInfo(q, first, count, const_cast<int*>(o.format_bits), o.format_count,
                       o.display_type, query_type);
    return true;
}

// The hosts of the active schedds, each once, in their order.
char** active_schedd_hosts() {
    Vector<string> names(0, 5);
    if (getActiveScheddList(names) < 0 || names.size() == 0) {
        // A failed lookup and an empty list are handled alike: both end the command with code 0.
        no_job_status();
        qdq_exit(0);
    }
    // One slot per name plus the terminator, zeroed. Duplicates only leave spare null slots at the
    // end: for the names a, b, a there are four slots, two filled and two null. The caller frees
    // the list and its strings.
    char** hosts = static_cast<char**>(std::calloc((size_t)names.size() + 1, sizeof(char*)));
    if (!hosts) OutOfMemory();
    std::unordered_set<std::string> seen;
    int n = 0;
    for (const string& s : names)
        if (seen.insert(s.data()).second) hosts[n++] = strdupx(s.data());
    return hosts;
}

// Asks the schedds one after another, each with a fresh query object. The object passed in is
// deleted on the way, so the caller must go on with the returned one.
QdQueryJobs* schedd_cycle(const QdqOptions& o, QdQueryJobs* q) {
    SCHEDD_RECORD** records;
    if (o.job_list) {
        records = CreateScheddRecords(o.job_ids, o.step_ids);
    } else if (o.has('h')) {
        // A machine named twice, or with and without its domain, is asked
        // once.
        std::unordered_set<std::string> seen;
        std::vector<char*> hosts;
        // The vector only borrows the pointers in o.hosts. Of several spellings with the same key,
        // the first one given is kept.
        for (char** h = o.hosts; h && *h; h++)
            if (seen.insert(JobQueryRequest::hostKey(*h)).second) hosts.push_back(*h);
        hosts.push_back(nullptr);
        records = CreateScheddRecords(nullptr, nullptr, hosts.data());
    } else {
        char** hosts = active_schedd_hosts();
        records = CreateScheddRecords(nullptr, nullptr, hosts);
        QdGetOpt::freelist(&hosts);
    }
    for (SCHEDD_RECORD** r = records; r && *r; r++) {
        // Ids carried by the record decide its request alone; the user, class and reservation
        // filters apply only to a record without ids.
        if ((*r)->job_ids) {
            q->setRequest(QF_JOB_IDS, (*r)->job_ids, 0, 0);
            if ((*r)->step_ids) q->setRequest(QF_STEP_IDS, (*r)->step_ids, 0, 0);
        } else if ((*r)->step_ids) {
            q->setRequest(QF_STEP_IDS, (*r)->step_ids, 0, 0);
        } else {
            if (o.has('u')) q->setRequest(QF_USERS, o.users, 0, 0);
            if (o.has('c')) q->setRequest(QF_CLASSES, o.classes, 0, 0);
            if (o.has('R')) q->setRequest(QF_RESERVATION_IDS, o.reservations, 0, 0);
            if (!o.has('u') && !o.has('c') && !o.has('R')) q->setRequest(QF_ALL, nullptr, 0, 0);
        }
        int count = 0, rc = 0;
        // An active schedd that cannot answer is passed over in silence; one
        // the user named is reported.
        Printer::setDefPrinter(null_printer);
        Job* first = q->getObjs(QD_SCHEDD, (*r)->host, &count, &rc);
        Printer::setDefPrinter(out_printer);
        // A job list excludes the message even with -h, because the records were then built from
        // the ids and not from the named hosts.
        if (!first && rc < 0 && rc != QD_QUERY_NOTHING && o.has('h') && !o.job_list) {
            dprintfx(0x83, 15, 112,
                     "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon "
                     "on host %3$s.\n",
                     name(), "Quend_schedd", (*r)->host);
            set_rc(1);
        }
        // Must come before renew, which frees the jobs that first leads to.
        if (first && count)
            DisplayJobInfo(q, first, count, nullptr, 0, o.display_type, QDQ_QUERY_SCHEDD);
        q = renew(q);
    }
    FreeScheddRecords(records);
    // Looked at once, after the last schedd, so that one empty schedd does not print "no job
    // status" while others had jobs.
    if (TotalJobSteps_qdqx < 1) {
        no_job_status();
    } else if (o.display_type != QDQ_DISPLAY_JCF) {
        NewLine();
        summary();
    }
    return q;
}

// Ends the command itself, so with a cluster list only the first cluster is handled. It deletes q
// because the caller's own clean-up is not reached.
[[noreturn]] void workload(const QdqOptions& o, QdQueryJobs* q) {
    // 2512-023 has said why: without the configuration nothing can be told.
    if (!QdNetProcess::theConfig) qdq_exit(1);
    if (!ConsumableResourcesEnforced()) {
        dprintfx(3, "%1$s: Consumable resources are not being enforced for this cluster.\n",
                 name());
    } else if (o.job_list && o.has('h')) {
        if (o.step_count > 0) ProcessPgovStat(o.hosts, o.step_ids);
    } else if (o.job_list) {
        if (o.step_count > 0) q->setRequest(QF_STEP_IDS, o.step_ids, 0, 0);
        if (o.job_count > 0) q->setRequest(QF_JOB_IDS, o.job_ids, 0, 0);
        ProcessJobsForPgovStat(q);
    } else {
        q->setRequest(QF_ALL, nullptr, 0, 0);
        ProcessJobsForPgovStat(q);
    }
    delete q;
    qdq_exit(get_rc());
}

// The multicluster names of the local cluster.
void multicluster_names() {
    QdCluster* local = QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr;
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) return;
    local_cluster_name = mc->clusterName();
    cluster_name = mc->clusterName();
    // The configuration knows no main cluster of a scale-across setup.
    query_main = 0;
    // Released only after both names have been read from mc.
    mc->rel_ref(nullptr);
}

// The routing variable, cleared; putenv keeps the very text it is given.
char cleared_routing[] = "QD_CLUSTER_LIST=";

} // namespace

// Takes over query: each cycle deletes it, and a new one is made only if another cycle follows.
void qdq_run_cycles(QdqOptions& o, QdQueryJobs* query) {
    multicluster_names();
    if (o.has('s') && !X_option) {
        // The local diagnosis asks this cluster, whatever the environment
        // names.
        putenv(cleared_routing);
        Process_QDQDS_Query(o.job_ids, o.job_count, o.step_ids, o.step_count, o.has('l') ? 1 : 0);
        qdq_exit(0);
    }
    if (o.query_type == QDQ_QUERY_SCHEDD) schedd_query = 1;
    // A local copy, because -X turns a diagnosis into a standard query below while o keeps what
    // the user asked for.
    int query_type = o.query_type;
    while (keep_looping == 1) {
        init_default_disp_recs();
        first_trip = 1;
        // Also takes the environment off env_string's old text before that string is reassigned
        // below, since putenv stores the pointer and not a copy.
        putenv(cleared_routing);
        if (cluster_list.size() == 0) {
            keep_looping = 0;
        } else {
            // With two clusters, the first cycle moves the index to 1 and the loop goes on; the
            // second moves it to 2, which equals the size, and keep_looping is cleared.
            cluster_name = cluster_list[cluster_index++];
            // env_string is a global because its text must stay alive for as long as the
            // environment points at it.
            env_string = string("QD_CLUSTER_LIST=") + cluster_name;
            putenv(const_cast<char*>(env_string.data()));
            if (cluster_index >= cluster_list.size()) keep_looping = 0;
        }
        if (X_option) {
            dprintfx(0x83, 1, 135, "===== Cluster %1$s =====\n\n", cluster_name.data());
            if (query_type == QDQ_QUERY_DIAGNOSIS) query_type = QDQ_QUERY_STANDARD;
            query_main = 0;
        }
        bool cleaned = true;
        switch (query_type) {
        case QDQ_QUERY_SCHEDD:
            query = schedd_cycle(o, query);
            break;
        case QDQ_QUERY_WORKLOAD:
            // Needs no break, as workload does not return.
            workload(o, query);
        default:
            cleaned = negotiator_cycle(o, query, query_type);
        }
        FreeQueryStatusLines();
        // A fresh object for every cycle: no selection of one cluster's
        // request carries over into the next.
        query->freeObjs();
        delete query;
        query = nullptr;
        // After the last cycle query stays null, which makes the delete after the loop harmless.
        // The blank lines separate clusters only when the cycle ran to its end.
        if (keep_looping == 1) {
            query = qdq_new_query();
            if (cleaned) dprintfx(3, "\n\n");
        }
    }
    delete query;
    qdq_exit(get_rc());
}
