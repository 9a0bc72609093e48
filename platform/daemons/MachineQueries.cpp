/*
 * Answers machine queries from the configuration and from live probes of the schedd ports. Names
 * are collected first, each selected one gets a report that says down, and the probes then raise
 * to available those that took a connection. Registration ties this answer to the negotiator's
 * command table.
 */
#include "MachineQueries.h"

#include <strings.h>

#include "Config.h"
#include "Machine.h"
#include "PortProbe.h"
#include "Process.h"
#include "QueryMachinesTx.h"
#include "ScheddMachines.h"

// A schedd that takes no connection within this time counts as down.
static const int SCHEDD_PROBE_MS = 2000;

int negotiator_answer_machines(const MachineQueryRequest& request, const PeerIdentity&,
                               std::vector<QdMachineReport>& machines, string&) {
    // The listener holds the configuration lock while the answer is made.
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    QdCluster* cluster = config->cluster();
    std::vector<std::string> names;
    for (const Stanza& s : cluster->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine")) names.push_back(s.name());
    // A central manager that has its own machine stanza is in the list already and must not appear
    // twice.
    for (const std::string& cm : cluster->centralManagers())
        if (!cluster->stanza("machine", cm.c_str())) names.push_back(cm);

    std::vector<sockaddr_in> probes;
    std::vector<size_t> probed; // index in machines of each probe
    for (const std::string& name : names) {
        if (!request.selects(name.c_str())) continue;
        QdMachineReport r;
        r.name = name.c_str();
        r.scheddState = QD_SCHEDD_DOWN;
        QdMachine* m = Machine::find_machine(name.c_str());
        sockaddr_in a{};
        if (m && qd_schedd_runs_on(cluster, name.c_str()) && m->address(&a.sin_addr)) {
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)m->port(QD_SCHEDD_PORT));
            probes.push_back(a);
            // Taken before the push below, so it is the index this report will get. If a, b and c
            // are selected and b runs no schedd, probed is 0, 2 and the second probe result
            // belongs to c.
            probed.push_back(machines.size());
        }
        machines.push_back(r);
    }
    // The ports are probed in one call, after the reports are complete; results come in the order
    // of probes.
    std::vector<int> up = qd_probe_stream_ports(probes, SCHEDD_PROBE_MS);
    for (size_t i = 0; i < probed.size(); i++)
        if (up[i]) machines[probed[i]].scheddState = QD_SCHEDD_AVAIL;
    return (int)machines.size();
}

void negotiator_serve_machine_queries(CommandTable* table) {
    qd_register_machine_queries(table);
    qd_set_machine_query_answerer(negotiator_answer_machines);
}
