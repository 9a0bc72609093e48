/*
 * Carries out the command cluster by cluster. qdstatus_new_query makes the query object from the
 * raw arguments, and qdstatus_run then makes one pass per requested cluster, or a single pass when
 * none was named. Unless -C is given, a pass fetches the cluster object first and then goes to the
 * cluster resource, Core Span or machine listing. Pass and StatusQuery live across passes, so old
 * results are released before new ones are fetched. An error that spoils one pass sets the return
 * code, which finish turns into the exit status.
 */
#include "Driver.h"

#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "CoreSpanListing.h"
#include "Options.h"
#include "QdStatus.h"
#include "api/CmdParms.h"
#include "api/CommandObjects.h"
#include "api/QdApi.h"
#include "api/QdQueryCluster.h"
#include "api/QdQueryCoreSpan.h"
#include "api/QdQueryJobs.h"
#include "api/QdQueryMachines.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/Printer.h"
#include "support/QdError.h"

namespace {

// err_printer is the default printer only while the constructor runs, so that what it reports goes
// to standard error; both ways out put out_printer back. A QdError is thrown as a pointer, so the
// handler deletes it before the command ends with status 1.
template <class Q> Q* new_query() {
    Printer::setDefPrinter(err_printer);
    Q* q = nullptr;
    try {
        q = new Q;
    } catch (QdError* e) {
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        qdstatus_exit(1);
    }
    Printer::setDefPrinter(out_printer);
    if (!q) InternalErrors();
    return q;
}

} // namespace

StatusQuery qdstatus_new_query(int argc, char** argv) {
    StatusQuery q;
    bool core_span = false;
    // Only the first two characters of an argument count, so -bogus selects the Core Span query
    // just as -b does. strchr also matches the null that ends "BbP", hence the extra test: without
    // it a lone "-" would count as a match.
    for (int i = 1; i < argc; i++)
        core_span =
            core_span || (argv[i][0] == '-' && std::strchr("BbP", argv[i][1]) && argv[i][1] != 0);
    if (core_span)
        q.coreSpan = new_query<QdQueryCoreSpan>();
    else
        q.machines = new_query<QdQueryMachines>();
    return q;
}

namespace {

// What one pass keeps until the next.
struct Pass {
    // The query behind the cluster object of the pass. It stays set after a failed fetch too, and
    // release_cluster clears it before the next one.
    QdQuery* cluster_query = nullptr;
    MACH_STATUS_SUMMARY** machine_list = nullptr;
    ARCH_OPSYS_SUMMARY** arch_table = nullptr;
    Vector<string> not_on_list{0, 5};
};

// putenv stores the pointer it is given and does not copy the text, so this buffer and env_string
// sit at namespace scope, where they outlive the pass that installs them.
char env_clear[] = "QD_CLUSTER_LIST=";
string env_string;

// Does nothing without a query, so it can run before the first fetch and again in finish. The
// objects are freed while their query still exists.
void release_cluster(Pass& p) {
    if (!p.cluster_query) return;
    qd_free_objs(p.cluster_query);
    qd_deallocate(p.cluster_query);
    p.cluster_query = nullptr;
}

void receive_error(const char* host) {
    dprintfx(0x83, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
             "%3$s.\n",
             MyName.data(), "Quend_negotiator", host);
}

void not_authorized() {
    dprintfx(0x83, 1, 158, "%1$s: 2512-716 You are not authorized to issue the %2$s command.\n",
             MyName.data(), MyName.data());
}

// The cluster object of the pass, or NULL when the pass ends here; *fatal
// when the whole command ends.
QdClusterInfo* cluster_object(Pass& p, const StatusOptions& o, const string& name,
                              const string& local, bool* fatal) {
    *fatal = false;
    p.cluster_query = qd_query(QD_QUERY_CLUSTERS);
    if (!p.cluster_query) InternalErrors();
    if (qd_set_request(p.cluster_query, 1, nullptr, 0) != 0) InternalErrors();
    int count = 0, err = 0;
    QdDataObject* obj = qd_get_objs(p.cluster_query, 2, nullptr, &count, &err);
    if (!obj) {
        // A refusal gets its own message. With -X and a name other than the local one the message
        // names the cluster; otherwise it names the host given by qd_last_central_manager.
        if (err == QD_QUERY_REFUSED)
            not_authorized();
        else if (o.has('X') && strcmpx(name.data(), local.data()))
            dprintfx(0x83, 15, 154,
                     "%1$s: 2512-304 An error occurred while receiving data from the %2$s daemon "
                     "in cluster %3$s.\n",
                     MyName.data(), "Quend_negotiator", name.data());
        else
            receive_error(qd_last_central_manager().data());
        set_rc(1);
        qd_error(nullptr, 1);
        return nullptr;
    }
    // Exactly one object is expected. Any other count sets *fatal and ends the loop over the
    // clusters, while a missing object above costs just its own pass.
    if (count != 1) {
        dprintfx(0x83, 15, 109,
                 "%1$s: 2512-300 Program encountered an error while processing data received "
                 "from the central manager.\n",
                 MyName.data());
        set_rc(1);
        qd_error(nullptr, 1);
        *fatal = true;
        return nullptr;
    }
    return static_cast<QdClusterInfo*>(obj);
}

// Drops the results but keeps the query objects, which the next pass uses again. Both can be set
// at once, since machines() may add a machine query beside the Core Span one.
void free_objs(StatusQuery& q) {
    if (q.machines) q.machines->freeObjs();
    if (q.coreSpan) q.coreSpan->freeObjs();
}

// Ends in std::exit, which does not unwind the caller's stack, so what Pass and StatusQuery point
// to is released by hand here. The status is the one left by set_rc, so a failure in an early pass
// still shows after later passes succeed.
[[noreturn]] void finish(Pass& p, StatusQuery& query) {
    FreeMachStatusSummary(p.machine_list);
    FreeArchOpsysSummary(&p.arch_table);
    release_cluster(p);
    free_objs(query);
    delete query.machines;
    delete query.coreSpan;
    qdstatus_exit(get_rc());
}

void corespan(QdClusterInfo* cluster, const StatusOptions& o, StatusQuery& q) {
    if (!cluster->coreSpanSupport) {
        dprintfx(0x83, 15, 155, "%1$s: 2512-305 Support for Core Span is not enabled.\n",
                 MyName.data());
    } else if (!cluster->coreSpanActive) {
        dprintfx(0x83, 15, 156, "%1$s: 2512-306 The Core Span system is not active.\n",
                 MyName.data());
    } else {
        // Puts the column widths back to their defaults, as a listing in an earlier pass may have
        // resized them.
        init_default_disp_recs();
        ProcessCoreSpanResourceInfo(q.coreSpan, o.corespan_names, o.corespan_flags,
                                    o.has('l') ? 1 : 0);
    }
}

void machines(Pass& p, const StatusOptions& o, StatusQuery& q, QdClusterInfo* cluster,
              const string& name) {
    // An option word that merely began with -b, -B or -P made the Core Span
    // query; the machines need their own.
    if (!q.machines) q.machines = new_query<QdQueryMachines>();
    QdQueryMachines* query = q.machines;
    char** hosts = o.hosts;
    // Totals are kept just for modes 0 and 2 without a host list. The same flag guards the
    // creation, the update and the display of the summary, so machine_list is used only after it
    // has been created for this cluster.
    bool summary = (o.mode == 0 || o.mode == 2) && !hosts;
    GetScheduleByResourcesList(nullptr);
    if (summary) {
        FreeMachStatusSummary(p.machine_list);
        p.machine_list = CreateMachStatusSummary(cluster);
    }
    bool full = o.has('a') || o.has('R') || o.has('l');
    if (full) GetScheduleByResourcesList(cluster);
    int r = hosts ? query->setRequest(QF_HOSTS, hosts, full ? 0 : 1, 0)
                  : query->setRequest(QF_ALL, nullptr, full ? 0 : 1, 0);
    if (r < 0) {
        if (Cmd_Debug) dprintfx(3, "QdQueryMachines::setRequest() failed. error code = %d\n", r);
        InternalErrors();
    }
    int count = 0, err = 0;
    QdMachine* m = query->getObjs(2, nullptr, &count, &err);
    // QD_QUERY_NOTHING is not a failure: it falls through to the "no machine status" message below
    // and leaves the return code alone.
    if (!m && err < 0 && err != QD_QUERY_NOTHING) {
        if (err == QD_QUERY_REFUSED)
            not_authorized();
        else
            receive_error(activeCM ? activeCM : "");
        set_rc(1);
        qd_error(nullptr, 1);
        return;
    }
    if (!m || count == 0) {
        dprintfx(0x83, 15, 5, "%1$s: There is currently no machine status to report.\n",
                 MyName.data());
        return;
    }
    MACH_STATUS_SHORT** records = nullptr;
    if (o.mode != 1 && o.mode != 4) {
        // Modes 1 and 4 print each machine as it arrives; the others collect records so that they
        // can be sorted first. calloc with one spare slot leaves a NULL after the last record.
        records = static_cast<MACH_STATUS_SHORT**>(std::calloc(count + 1, sizeof(void*)));
        if (!records) OutOfMemory();
    }
    Printer::setDefPrinter(out_printer);
    MACH_STATUS_LONG* long_record = o.mode == 1 ? NewMachStatusLong() : nullptr;
    ADAPTER_STATUS_LONG* adapter_record = o.mode == 4 ? NewAdapterStatusLong() : nullptr;
    int n = 0;
    // Ends at the first NULL object even if count promised more, so n, not count, tells how many
    // records were filled.
    for (int i = 0; i < count && m; i++, m = query->nextObj()) {
        switch (o.mode) {
        case 0:
        case 2:
        case 3:
        case 5:
        case 6: {
            auto rec = static_cast<MACH_STATUS_SHORT*>(std::calloc(1, sizeof(MACH_STATUS_SHORT)));
            if (!rec) OutOfMemory();
            CreateMachStatusShort(m, rec, name);
            records[n++] = rec;
            if (summary) {
                UpdateMachStatusSummary(rec, p.machine_list, p.not_on_list);
                AppendToArchOpsysSummary(m, &p.arch_table);
            }
            break;
        }
        // One long_record serves for the whole loop: it is filled and printed for one machine
        // before the next is read.
        case 1:
            DisplayLongFormat(nullptr);
            CreateMachStatusLong(m, long_record, name, cluster);
            DisplayLongFormat(long_record);
            break;
        case 4:
            DisplayAdapterLongFormat(nullptr);
            CreateAdapterStatusLong(m, adapter_record);
            DisplayAdapterLongFormat(adapter_record);
            break;
        default:
            InternalErrors();
        }
    }
    // Modes 0, 2 and 3 go to qdstatus_list, 5 and 6 to their own listings. The records are freed
    // once printed; the summary below works from the tallies made in the loop.
    if (records) {
        std::qsort(records, n, sizeof(void*), Name_Comp);
        if (o.mode <= 3) qdstatus_list(o.mode, records, n, const_cast<int*>(o.bits), o.nbits);
        if (o.mode == 5) DisplayMachineResources(records, n);
        if (o.mode == 6) DisplayMCMs(records, n);
        FreeMachStatusShort(records, n);
    }
    if (summary) {
        NewLine();
        string cname = name;
        DisplaySummary(p.machine_list, p.arch_table, p.not_on_list, cname, cluster);
    }
}

} // namespace

// The first matching choice wins: -C, then mode 7, then the Core Span flags, and the machine
// listing if none of them applies. -C is handled before any cluster object is fetched.
void qdstatus_run(StatusOptions& o, StatusQuery& query) {
    if (o.has('X')) {
        // Names of another cluster are not completed locally.
        std::swap(o.hosts, o.typed_hosts);
    }
    QdCluster* local = QdNetProcess::theConfig->cluster();
    string local_name;
    // The name is copied before rel_ref gives back the reference got from getMCluster. Without
    // multicluster support it stays empty.
    if (QdMCluster* mc = local->multiclusterFlag() ? local->getMCluster() : nullptr) {
        local_name = mc->clusterName();
        mc->rel_ref(nullptr);
    }
    string name = local_name;
    Pass p;
    int passes = o.clusters.size() > 0 ? o.clusters.size() : 1;
    for (int pass = 0; pass < passes; pass++) {
        // The environment may still point into env_string from the previous pass. Installing
        // env_clear first means that the assignment below cannot change or free text the
        // environment is using.
        putenv(env_clear);
        if (o.clusters.size() > 0) {
            name = o.clusters[pass];
            env_string = string("QD_CLUSTER_LIST=") + name;
            putenv(const_cast<char*>(env_string.data()));
            cluster_is_remote = 1;
        } else {
            cluster_is_remote = 0;
        }
        if (o.has('X'))
            dprintfx(0x83, 1, 135,
                     "=================== Cluster %1$s ====================================\n\n",
                     name.data());
        // The summary tables start afresh, so that one cluster's totals are not added to the next
        // one's.
        FreeArchOpsysSummary(&p.arch_table);
        p.not_on_list.clear();
        if (o.has('C')) {
            ProcessClusterInfo(o.hosts);
            continue;
        }
        free_objs(query);
        release_cluster(p);
        bool fatal = false;
        QdClusterInfo* cluster = cluster_object(p, o, name, local_name, &fatal);
        if (fatal) break;
        if (!cluster) continue;
        // An interval of 0 or less counts as disabled, 1 or more as enabled.
        negotiatorIntervalDisabled = cluster->negotiatorInterval < 1;
        // activeCM gets its own copy, because the cluster object is released in the next pass. If
        // neither source has a name, the earlier value stays.
        if (cluster->activeCentralManager.length() > 0) {
            if (cluster->centralManagers.size() > 0) CentralManager = cluster->centralManagers[0];
            std::free(activeCM);
            activeCM = strdupx(cluster->activeCentralManager.data());
        } else if (qd_last_central_manager().length() > 0) {
            std::free(activeCM);
            activeCM = strdupx(qd_last_central_manager().data());
        }
        if (o.mode == 7) {
            if (o.hosts) {
                dprintfx(0x83, 15, 108,
                         "%1$s: 2512-299 If -F option is specified then a host list can not be "
                         "specified.\n",
                         MyName.data());
                usage(1);
            }
            ProcessClusterResourceInfo(cluster);
            continue;
        }
        if (o.has('b') || o.has('B') || o.has('P')) {
            corespan(cluster, o, query);
            continue;
        }
        machines(p, o, query, cluster, name);
    }
    finish(p, query);
}
