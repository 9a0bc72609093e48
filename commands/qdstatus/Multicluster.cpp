/*
 * Asks one or more Schedds for the multicluster definitions and prints what they return. The
 * Schedds come from the caller's host list, from the cluster named in QD_CLUSTER_LIST, or from the
 * local cluster's outbound list, in that order of preference. Named hosts are all asked, while a
 * looked-up list is tried in order only until one answers. A single query object is reused for all
 * requests and its objects are cleared between them.
 */
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "QdStatus.h"
#include "api/QdApi.h"
#include "api/QdQuery.h"
#include "api/QdQueryCluster.h"
#include "api/QdQueryJobs.h"
#include "api/QdQueryMulticlusters.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"

namespace {

// The lines of one definition, in the order of the data codes; a datum that
// cannot be read is left out.
void print_definition(QdDataObject* o) {
    // Both variables are shared by the lambdas below through reference capture, so text must be
    // reset before each read and freed after it.
    char* text = nullptr;
    int n = 0;
    if (qd_get_data(o, QD_MClusterName, &text) == 0 && text) {
        dprintfx(0x83, 15, 138, "%1$s: type = cluster\n", text);
        std::free(text);
    }
    auto flag = [&](int spec, int number, const char* fmt) {
        // gencatalog: forwards the text its caller holds
        if (qd_get_data(o, spec, &n) == 0) dprintfx(0x83, 15, number, fmt, n ? "True" : "False");
    };
    auto num = [&](int spec, int number, const char* fmt) {
        // gencatalog: forwards the text its caller holds
        if (qd_get_data(o, spec, &n) == 0) dprintfx(0x83, 15, number, fmt, n);
    };
    // With always set, a null text still prints its label with an empty value; otherwise the line
    // is dropped. The security and cipher settings use the first form, the host, user, group and
    // class lists the second.
    auto txt = [&](int spec, int number, const char* fmt, bool always) {
        text = nullptr;
        if (qd_get_data(o, spec, &text) != 0) return;
        // gencatalog: forwards the text its caller holds
        if (text || always) dprintfx(0x83, 15, number, fmt, text ? text : "");
        std::free(text);
    };
    flag(QD_MClusterLocal, 148, "\tLocal = %1$s\n");
    num(QD_MClusterInboundScheddPort, 139, "\tinbound_schedd_port = %1$d\n");
    num(QD_MClusterSecureScheddPort, 158, "\tsecure_schedd_port = %1$d\n");
    txt(QD_MClusterSecurity, 159, "\tmulticluster_security = %1$s\n", true);
    txt(QD_MClusterSslCipherList, 160, "\tssl_cipher_list = %1$s\n", true);
    txt(QD_MClusterInboundHosts, 140, "\tinbound_hosts = %1$s\n", false);
    txt(QD_MClusterOutboundHosts, 141, "\toutbound_hosts = %1$s\n", false);
    txt(QD_MClusterIncludeUsers, 142, "\tinclude_users = %1$s\n", false);
    txt(QD_MClusterExcludeUsers, 143, "\texclude_users = %1$s\n", false);
    txt(QD_MClusterIncludeGroups, 144, "\tinclude_groups = %1$s\n", false);
    txt(QD_MClusterExcludeGroups, 145, "\texclude_groups = %1$s\n", false);
    txt(QD_MClusterIncludeClasses, 146, "\tinclude_classes = %1$s\n", false);
    txt(QD_MClusterExcludeClasses, 147, "\texclude_classes = %1$s\n", false);
    flag(QD_MClusterMainScaleAcross, 243, "\tmain_scale_across_cluster  = %1$s\n");
    flag(QD_MClusterAllowScaleAcrossJobs, 244, "\tallow_scale_across_jobs = %1$s\n");
    dprintfx(3, "\n");
}

void no_multicluster() {
    dprintfx(0x83, 15, 137, "%1$s: No multicluster environment found.\n", MyName.data());
}

} // namespace

void ProcessClusterInfo(char** hosts) {
    QdCluster* local = QdNetProcess::theConfig ? QdNetProcess::theConfig->cluster() : nullptr;
    // getMCluster() hands over a reference that has to be given back with rel_ref(). A missing
    // configuration, a cleared flag and a null result all end as "no environment".
    QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
    if (!mc) {
        no_multicluster();
        return;
    }
    // An unset variable and an empty one are treated alike: both mean the local cluster.
    const char* routed = std::getenv("QD_CLUSTER_LIST");
    string requested = routed ? routed : "";
    string cluster = requested.length() > 0 ? requested : mc->clusterName();
    // Released only after the cluster name has been copied, because mc must not be used from here
    // on.
    mc->rel_ref(nullptr);
    QdQuery* query = qd_query(QD_QUERY_MCLUSTERS);
    if (!query) InternalErrors();

    Vector<string> schedds(0, 5);
    // A list holding just its null terminator counts as no hosts given.
    bool named = hosts && hosts[0];
    if (named) {
        for (char** h = hosts; *h; h++)
            schedds.insert(string(*h));
    } else if (requested.length() > 0) {
        string why;
        getRemoteInboundScheddList(requested, schedds, why);
    } else if (getLocalOutboundScheddList(cluster, schedds) && MyMachine) {
        schedds.insert(MyMachine->getName());
    }
    for (const string& schedd : schedds) {
        dprintfx(0x83, 15, 151, "%1$s: Sending request to Schedd \"%2$s\" in cluster \"%3$s\"\n\n",
                 MyName.data(), schedd.data(), cluster.data());
        // Needed at the top as well as the bottom, since the continue paths below skip the later
        // call and the next request would start with old objects.
        qd_free_objs(query);
        if (qd_set_request(query, 1, nullptr, 0) != 0) InternalErrors();
        int count = 0, err = 0;
        QdDataObject* o = qd_get_objs(query, 1, const_cast<char*>(schedd.data()), &count, &err);
        // A failed request is not an answer, so the next Schedd is tried even in a looked-up list.
        // QD_QUERY_NOTHING is kept out of this branch and handled as an empty reply.
        if (!o && err < 0 && err != QD_QUERY_NOTHING) {
            dprintfx(0x83, 15, 135,
                     "%1$s: 2512-302 Unable to retrieve multicluster information from Schedd "
                     "\"%2$s\" in cluster \"%3$s\".\n",
                     MyName.data(), schedd.data(), cluster.data());
            set_rc(1);
            qd_error(nullptr, 1);
            continue;
        }
        if (!o || count < 1) {
            no_multicluster();
            qd_error(nullptr, 1);
            // An empty reply does count as an answer: it ends a looked-up search, but named hosts
            // continue.
            if (!named) break;
            continue;
        }
        bool elsewhere = false;
        if (requested.length() > 0) {
            char* name = nullptr;
            int is_local = 0;
            qd_get_data(o, QD_MClusterName, &name);
            qd_get_data(o, QD_MClusterLocal, &is_local);
            // Only the first object is examined. If "east" was requested and the Schedd reports
            // "west" as its local cluster, the mismatch is printed and its definitions are
            // suppressed.
            if (is_local && strcmpx(name, requested.data())) {
                dprintfx(0x83, 15, 157,
                         "%1$s: The requested schedd \"%2$s\" is in cluster \"%3$s\" not in "
                         "cluster \"%4$s\".\n\n",
                         MyName.data(), schedd.data(), name ? name : "", requested.data());
                elsewhere = true;
            }
            std::free(name);
        }
        if (!elsewhere) {
            for (; o; o = qd_next_obj(query))
                print_definition(o);
            // Fetched and printed before the query's objects are freed below, and shown only for a
            // requested cluster.
            const char* version = qd_query_version(query);
            if (requested.length() > 0 && version && *version) {
                dprintfx(0x83, 15, 234, "\n%1$s schedd gateway Version:\n", cluster.data());
                dprintfx(0x83, 15, 235, "%1$s:   %2$s\n", schedd.data(), version);
            }
        }
        qd_free_objs(query);
        // Found schedds: the first that answers ends the search.
        if (!named) break;
    }
    // Reached only by the two lookups, as named hosts always put at least one entry in the list.
    if (schedds.size() == 0)
        dprintfx(0x83, 15, 152, "%1$s: No Schedd host found for cluster \"%2$s\"\n\n",
                 MyName.data(), cluster.data());
    qd_deallocate(query);
}
