/*
 * Delivers a transaction to a central manager, chosen from the local configuration, a remote
 * cluster's stanza or a host named by the caller. Where several managers are listed they are tried
 * one after another with the same transaction, until one send succeeds. qd_send_to_negotiator is
 * the entry that picks among these ways, and QD_CLUSTER_LIST can redirect it to another cluster.
 * All return 1 or 0 in the manner of sendTransaction, with the reason in err.
 */
#include "core/CentralManager.h"

#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"
#include "core/Process.h"
#include "core/TransAction.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

// Guards last_cm, which each attempt on a local manager rewrites.
static std::mutex cm_lock;
static string last_cm;

const string& qd_last_central_manager() {
    std::lock_guard<std::mutex> g(cm_lock);
    return last_cm;
}

int qd_send_to_central_manager(OutboundTransAction* t, string& err) {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) {
        err = "no configuration";
        return 0;
    }
    const std::vector<std::string>& cms = c->cluster()->centralManagers();
    if (cms.empty()) {
        err = "the configuration names no central manager (CENTRAL_MANAGER_LIST)";
        return 0;
    }
    err.clear();
    // The manager last announced, else the one the record of the log
    // directory names (a command's), comes first.
    std::vector<std::string> order;
    string now = qd_current_manager(QD_KIND_CENTRAL_MANAGER);
    if (now.empty())
        now = qd_read_manager_record(QD_KIND_CENTRAL_MANAGER, c->cluster()->logDirectory().data());
    // Example: with the list "a b c" and b current, this loop yields b and the next adds a and c.
    // A current manager that is not listed is ignored, and the list's own order stands.
    for (const std::string& name : cms) // only a listed one
        if (!now.empty() && Machine::nameCompare(name.c_str(), now.data()) == 0)
            order.push_back(name);
    for (const std::string& name : cms)
        if (order.empty() || Machine::nameCompare(name.c_str(), order[0].c_str()) != 0)
            order.push_back(name);
    for (const std::string& name : order) {
        QdMachine* m = Machine::find_machine(name.c_str());
        {
            std::lock_guard<std::mutex> g(cm_lock);
            // Noted before the attempt, so after a total failure it names the last manager tried.
            last_cm = name.c_str();
        }
        if (!m) {
            err = string("the central manager ") + name.c_str() +
                  " is no machine of the configuration";
            continue;
        }
        string why;
        if (m->sendTransaction(QD_NEGOTIATOR_PORT, t, why)) return 1;
        // Each failure replaces the one before, so the caller sees the reason of the last manager
        // in the order.
        err = why;
    }
    return 0;
}

int qd_send_to_cluster_manager(OutboundTransAction* t, const string& cluster, string& err) {
    QdConfig* c = QdNetProcess::theConfig;
    const Stanza* st = c ? c->cluster()->stanza("cluster", cluster.data()) : nullptr;
    const char* list = st ? st->value("central_manager_list") : nullptr;
    // One test covers a missing configuration, an unknown cluster and a stanza without the
    // keyword.
    if (!list) {
        err = string("the configuration names no central manager of cluster ") + cluster;
        return 0;
    }
    std::istringstream in(list);
    for (std::string host; in >> host;) {
        // A temporary machine is configured from the remote stanza for each host, so the local
        // cluster's machine objects are not consulted.
        QdMachine m(host.c_str());
        m.configure(c->cluster(), st);
        if (m.sendTransaction(QD_NEGOTIATOR_PORT, t, err)) return 1;
    }
    return 0;
}

int qd_send_to_host(OutboundTransAction* t, const char* host, QD_PortKind kind, string& err) {
    if (!host || !*host) {
        err = "no host was named";
        return 0;
    }
    // A machine known to the configuration keeps its own settings; another host gets a temporary
    // object with the cluster's.
    if (QdMachine* m = Machine::find_machine(host)) return m->sendTransaction(kind, t, err);
    QdConfig* c = QdNetProcess::theConfig;
    QdMachine m(host);
    m.configure(c ? c->cluster() : nullptr, nullptr);
    return m.sendTransaction(kind, t, err);
}

string qd_routed_cluster() {
    const char* v = std::getenv("QD_CLUSTER_LIST");
    std::istringstream in(v ? v : "");
    std::string first;
    in >> first;
    string cluster(first.c_str());
    // Only the first word counts: "west north" routes to west. An unset variable or the local
    // cluster's name gives "", meaning no routing.
    return !cluster.empty() && !isThisMyLocalCluster(cluster) ? cluster : string();
}

int qd_send_to_negotiator(OutboundTransAction* t, const char* host, string& err) {
    string cluster = qd_routed_cluster();
    // Routing comes before host: when another cluster is selected, a host passed by the caller is
    // not used.
    if (!cluster.empty()) return qd_send_to_cluster_manager(t, cluster, err);
    return host ? qd_send_to_host(t, host, QD_NEGOTIATOR_PORT, err)
                : qd_send_to_central_manager(t, err);
}
