#include "negotiator/MachineQueries.h"

#include <arpa/inet.h>
#include <strings.h>

#include <ctime>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "api/CtlParms.h"
#include "api/JobQueryTx.h"
#include "api/MachineQueryTx.h"
#include "api/QdQueryCluster.h"
#include "api/StepTx.h"
#include "common/StartdMachines.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "model/Job.h"
#include "model/Step.h"
#include "negotiator/Dispatch.h"
#include "negotiator/JobView.h"
#include "negotiator/PortProbe.h"

// A schedd that takes no connection within this time counts as down.
static const int SCHEDD_PROBE_MS = 2000;
static const char* const ASKED = "negotiator_answer_machines";

namespace {

const char* startd_state_text(const StartdState& s) {
    int used = s.steps.size();
    if (s.drained) return "Drain";
    if (used == 0) return "Idle";
    return used >= s.slots ? "Busy" : "Running";
}

// What the startds of the selected machines report, asked all at once;
// stanzas[i] is the stanza of machines[i] (NULL for none).
void ask_startds(const QdCluster* cluster, std::vector<QdMachineReport>& machines,
                 const std::vector<const Stanza*>& stanzas) {
    std::vector<FanoutItem> items;
    std::vector<size_t> asked;
    for (size_t i = 0; i < machines.size(); i++) {
        QdMachineStatus& st = machines[i].status;
        int slots = qd_startd_slots(cluster, stanzas[i]);
        QdMachine* m = Machine::find_machine(machines[i].name.data());
        // A machine without slots runs no startd.
        if (slots == 0 || !m) {
            st.startdState = "None";
            st.maxStarters = slots ? slots : -1;
            continue;
        }
        st.maxStarters = slots;
        FanoutItem it;
        it.machine = m;
        it.port = QD_STARTD_PORT;
        it.t = new StartdStateOut;
        it.t->get_ref(ASKED);
        items.push_back(it);
        asked.push_back(i);
    }
    qd_send_all(items);
    for (size_t k = 0; k < items.size(); k++) {
        QdMachineStatus& st = machines[asked[k]].status;
        if (items[k].sent) {
            const StartdState& s = static_cast<StartdStateOut*>(items[k].t)->state();
            st.startdState = startd_state_text(s);
            st.runningTasks = s.steps.size();
            st.maxStarters = s.slots;
            st.runningSteps = s.steps;
            st.enteredState = s.since;
            st.configTime = s.configured;
            st.measures = s.measures;
            st.keyboardIdle = s.measures.keyboardIdle;
        }
        items[k].t->rel_ref(ASKED);
    }
}

// The jobs of each selected machine's schedd, by the states of their steps.
void count_jobs(std::vector<QdMachineReport>& machines) {
    std::unordered_map<std::string, size_t> by_host;
    for (size_t i = 0; i < machines.size(); i++)
        by_host.emplace(JobQueryRequest::hostKey(machines[i].name.data()), i);
    std::vector<Job*> jobs = qd_schedd_jobs();
    for (Job* j : jobs) {
        auto at = by_host.find(JobQueryRequest::hostKey(j->scheddHost.data()));
        if (at != by_host.end()) {
            QdMachineStatus& st = machines[at->second].status;
            st.totalJobs++;
            ContextList<Step>::Link* c;
            StepList* l = j->stepList();
            for (Step* s = l->getFirstJobStep(c); s; s = l->getNextJobStep(c)) {
                switch (s->state) {
                case STEP_RUNNING:
                    st.running++;
                    break;
                case STEP_PENDING:
                    st.pending++;
                    break;
                case STEP_STARTING:
                    st.starting++;
                    break;
                case STEP_IDLE:
                case STEP_IDLE2:
                    st.idle++;
                    break;
                case STEP_HOLD:
                    st.held++;
                    break;
                case STEP_REMOVED:
                    st.removed++;
                    break;
                case STEP_REMOVE_PENDING:
                    st.removePending++;
                    break;
                case STEP_COMPLETED:
                    st.completed++;
                    break;
                default:
                    break;
                }
            }
        }
        j->rel_ref(qd_job_query_reference);
    }
}

} // namespace

int negotiator_answer_machines(const MachineQueryRequest& request, const PeerIdentity&,
                               std::vector<QdMachineReport>& machines, string&) {
    // The listener holds the configuration lock while the answer is made.
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    QdCluster* cluster = config->cluster();
    std::vector<std::string> names;
    std::vector<const Stanza*> stanzas_of; // of names[i]
    std::unordered_set<std::string> named;
    for (const Stanza& s : cluster->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine")) {
            names.push_back(s.name());
            stanzas_of.push_back(&s);
            named.insert(s.name());
        }
    for (const std::string& cm : cluster->centralManagers())
        if (!named.count(cm)) {
            names.push_back(cm);
            stanzas_of.push_back(nullptr);
        }

    std::vector<sockaddr_in> probes;
    std::vector<size_t> probed; // index in machines of each probe
    bool status = request.flags & QF_MACHINE_STATUS;
    int now = (int)time(nullptr);
    std::vector<const Stanza*> stanzas; // of machines[i]
    for (size_t n = 0; n < names.size(); n++) {
        const std::string& name = names[n];
        if (!request.selects(name.c_str())) continue;
        QdMachineReport r;
        r.name = name.c_str();
        r.scheddState = QD_SCHEDD_DOWN;
        QdMachine* m = Machine::find_machine(name.c_str());
        sockaddr_in a{};
        bool has_addr = m && m->address(&a.sin_addr);
        const Stanza* st = stanzas_of[n];
        if (has_addr && st &&
            qd_machine_runs(cluster, *st, "schedd_runs_here", "SCHEDD_RUNS_HERE")) {
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)m->port(QD_SCHEDD_PORT));
            probes.push_back(a);
            probed.push_back(machines.size());
        }
        if (status) {
            qd_configured_status(stanzas_of[n], r.status);
            r.status.timeStamp = now;
            r.status.masterMachine =
                !cluster->centralManagers().empty() &&
                Machine::nameCompare(cluster->centralManagers()[0].c_str(), name.c_str()) == 0;
            if (has_addr) r.status.subnet = inet_ntoa(a.sin_addr);
        }
        machines.push_back(r);
        stanzas.push_back(stanzas_of[n]);
    }
    std::vector<int> up = qd_probe_stream_ports(probes, SCHEDD_PROBE_MS);
    // The schedds that answer say whether their master drained them.
    std::vector<FanoutItem> states;
    std::vector<size_t> of;
    for (size_t i = 0; i < probed.size(); i++) {
        if (!up[i]) continue;
        QdMachineReport& r = machines[probed[i]];
        r.scheddState = QD_SCHEDD_AVAIL;
        FanoutItem it;
        it.machine = Machine::find_machine(r.name.data());
        if (!it.machine) continue;
        it.port = QD_SCHEDD_PORT;
        it.t = new ScheddStateOut;
        it.t->get_ref(ASKED);
        states.push_back(it);
        of.push_back(probed[i]);
    }
    qd_send_all(states);
    for (size_t k = 0; k < states.size(); k++) {
        if (states[k].sent)
            machines[of[k]].scheddState = static_cast<ScheddStateOut*>(states[k].t)->state();
        states[k].t->rel_ref(ASKED);
    }
    if (status && !machines.empty()) {
        ask_startds(cluster, machines, stanzas);
        count_jobs(machines);
    }
    return (int)machines.size();
}

int negotiator_answer_cluster(const PeerIdentity&, QdClusterInfo& out) {
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    QdCluster* c = config->cluster();
    if (QdMCluster* mc = c->getMCluster()) {
        out.name = mc->clusterName();
        out.multiclusterFlag = 1;
        mc->rel_ref(nullptr);
    }
    for (const std::string& cm : c->centralManagers())
        out.centralManagers.insert(string(cm.c_str()));
    QdMachine* self = Machine::local();
    out.activeCentralManager = self ? self->getName() : string();
    out.negotiatorInterval = qd_negotiator_interval(c);
    for (const Stanza& s : c->stanzas()) {
        if (strcasecmp(s.type().c_str(), "machine")) continue;
        out.machineList.insert(string(s.name().c_str()));
        QdMachineStatus st;
        qd_configured_status(&s, st);
        if (st.submitOnly) out.submitOnly.insert(string(s.name().c_str()));
    }
    std::istringstream in(c->value("SCHEDULE_BY_RESOURCES") ? c->value("SCHEDULE_BY_RESOURCES")
                                                            : "");
    for (std::string w; in >> w;)
        out.scheduleByResources.insert(string(w.c_str()));
    const char* type = c->value("SCHEDULER_TYPE");
    out.schedulerType = type && *type ? type : "DEFAULT";
    return 1;
}

void negotiator_serve_machine_queries(CommandTable* table) {
    qd_register_machine_queries(table);
    qd_set_machine_query_answerer(negotiator_answer_machines);
    qd_serve_cluster_queries(table, negotiator_answer_cluster);
}
