// qdclass: lists the job classes of one or more clusters.
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Lists.h"
#include "Qdclass.h"
#include "api/QdApi.h"
#include "api/QdQuery.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

namespace {

// Collects class names and clusters from the options, then queries and displays the classes once
// for each requested cluster. Selected_Classes, the printers and queryObject are shared with the
// display code through variables declared elsewhere, while cluster_list and multicluster carry the
// -X choice from parsing to the loop in main. Each query is steered by an environment variable, so
// the route has to be set before query_cluster runs.
SimpleVector<string> cluster_list(0, 5);
int multicluster = 0;

// Takes a reference on the new printer, so the pointer kept here holds a claim of its own.
Printer* bind(Printer* p) {
    p->catalog("quend.cat", MyName, 0);
    p->get_ref();
    return p;
}

// Must run before the options are read, since parsing switches to out_printer for help and version
// output. The catalog handle is taken from out_printer once its catalog has been bound.
void open_printers() {
    null_printer =
        bind(new Printer(new PrinterToFile(std::fopen("/dev/null", "a"), nullptr, 1), 1));
    out_printer = bind(new QdPrinter(new PrinterToStdout, 1));
    Printer::setDefPrinter(out_printer);
    catd = out_printer->catalogHandle();
}

// The process object and the configuration; a missing configuration is
// reported and the command goes on.
void make_process() {
    // Does nothing on a second call. -X needs the configuration while options are still being
    // parsed, and main calls this again for runs without -X.
    if (ApiProcess::theApiProcess) return;
    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        Printer::setDefPrinter(out_printer);
        e->explain(1);
        delete e;
        qdclass_exit(1);
    }
    if (!QdNetProcess::theConfig) {
        dprintfx(0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
        dprintfx(1, "%s", ApiProcess::configErrorLine(MyName).data());
    }
}

QdCluster* local_cluster() {
    return QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr;
}

// The multicluster's name for the local cluster, or "".
string mcluster_name() {
    // getMCluster hands out a reference that is given back below, after the name has been taken.
    QdCluster* local = local_cluster();
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) return string();
    string name = mc->clusterName();
    mc->rel_ref(nullptr);
    return name;
}

// The process is made first because local_cluster reads the configuration it loads. A null list is
// replaced by an empty one. When there is no multicluster, the command prints a message and ends
// with status 0.
void take_clusters(char** words) {
    make_process();
    char* none[] = {nullptr};
    char** cursor = words ? words : none;
    GetClusters(&cursor, local_cluster(), cluster_list);
    QdCluster* local = local_cluster();
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) {
        dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName);
        qdclass_exit(0);
    }
    mc->rel_ref(nullptr);
    multicluster = 1;
}

// GetStrings gets the address of a local cursor, so the caller's pointer stays at the head of its
// list and can still be freed.
char** copy_words(char** words) {
    char* none[] = {nullptr};
    char** cursor = words ? words : none;
    return GetStrings(&cursor);
}

void parse_options(int argc, char** argv) {
    SimpleVector<string> words;
    QdGetOpt opt(argc, argv, "?HvlDc^X^W", ' ', words, 0, 1, 1);
    opt.check_valid_optlist();
    int c_given = 0;
    char c;
    while (opt.next(&c) != -1) {
        char** list = opt.list();
        switch (c) {
        case '?':
            Printer::setDefPrinter(out_printer);
            usage(0);
        case 'H':
            Printer::setDefPrinter(out_printer);
            extended_usage();
        case 'v':
            Printer::setDefPrinter(out_printer);
            print_version_line(MyName);
            qdclass_exit(0);
        case 'W':
            W_option = 1;
            break;
        case 'l':
            Verbose = 1;
            break;
        case 'D':
            Cmd_Debug = 1;
            break;
        case 'c':
            // A later -c replaces the classes chosen so far, so the old list is freed first.
            QdGetOpt::freelist(&Selected_Classes);
            Selected_Classes = copy_words(list);
            c_given = 1;
            break;
        case '@':
            // -c wins over plain words wherever it stands: words after it are skipped here, and
            // words before it are replaced above. A second group of plain words without -c is a
            // usage error.
            if (c_given) break;
            if (Selected_Classes) usage(1);
            Selected_Classes = copy_words(list);
            break;
        case 'X':
            take_clusters(list);
            break;
        default:
            usage(1);
        }
        // Selected_Classes was filled by copy_words, so the option's own list can go.
        QdGetOpt::freelist(&list);
    }
}

// The cluster the library routes the next request to ("" for the local one).
void route_to(const char* cluster) {
    // The last argument makes setenv overwrite, which is needed because the loop in main changes
    // the route for each cluster.
    setenv("QD_CLUSTER_LIST", cluster, 1);
}

void query_cluster() {
    queryObject = qd_query(6);
    if (!queryObject) InternalErrors();
    // With classes selected the request carries their list; otherwise it passes a null list.
    int rc = Selected_Classes ? qd_set_request(queryObject, 32, Selected_Classes, 0)
                              : qd_set_request(queryObject, 1, nullptr, 0);
    if (rc != 0) {
        qd_error(nullptr, 1);
        InternalErrors();
    }
    init_default_disp_recs();
    DisplayClassInformation();
}

} // namespace

int main(int argc, char** argv) {
    open_printers();
    if (arguments_not_ascii(argc, argv, MyName)) qdclass_exit(1);
    parse_options(argc, argv);
    classes_with_maxvalue_limited_by_max_starters = new Vector<string>(0, 5);
    classes_with_freevalue_limited_by_max_starters = new Vector<string>(0, 5);
    classes_with_freevalue_limited_by_max_jobs = new Vector<string>(0, 5);
    make_process();
    Printer::setDefPrinter(out_printer);

    // Without -X, or with -X and no clusters, last stays true and one pass is made. With two
    // clusters, the first pass moves i to 1 and leaves last false, then the second moves it to 2,
    // sets last and breaks before the separating blank lines are printed.
    for (int i = 0;;) {
        bool last = true;
        if (multicluster) {
            // Clears the route left by the previous pass; the branch for an empty list relies on
            // it, as it sets none itself.
            route_to("");
            string name;
            if (cluster_list.size() == 0) {
                name = mcluster_name();
            } else {
                name = cluster_list[i];
                route_to(name.data());
                i++;
                last = i >= cluster_list.size();
            }
            dprintfx(0x83, 1, 135,
                     "=================== Cluster %1$s ====================================\n\n",
                     name.data());
        }
        query_cluster();
        if (last) break;
        dprintfx(3, "\n\n");
    }
    qdclass_exit(0);
}
