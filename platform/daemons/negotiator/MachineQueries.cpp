/*
 * Answers two queries from the negotiator's configuration: which machines there are and how they
 * stand, and what the cluster as a whole looks like. For a machine query the selected names become
 * reports first. Then the startds, the schedds and the schedd ports are asked over the network
 * under one shared deadline, and the answers are merged back through index vectors that point into
 * the report list. The reports must therefore keep their positions until the merging is done. What
 * is remembered of silent startds outlives a single query and is guarded by its own mutex.
 */
#include "negotiator/MachineQueries.h"

#include <arpa/inet.h>
#include <strings.h>

#include <ctime>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "api/CtlParms.h"
#include "api/MachineQueryTx.h"
#include "api/QdQueryCluster.h"
#include "api/StepTx.h"
#include "common/JobCounts.h"
#include "common/StartdMachines.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "model/CsMachine.h"
#include "model/JobQueryRequest.h"
#include "negotiator/CoreSpanService.h"
#include "negotiator/Dispatch.h"
#include "negotiator/PortProbe.h"
#include "negotiator/RegionReports.h"
#include "negotiator/ScheduleInput.h"

static const char* const ASKED = "negotiator_answer_machines";

namespace {

// The order of the tests decides the word: a drained startd says Drain even while steps still run,
// and one without steps is Idle before its slots are looked at. With 4 slots, 0 steps give Idle, 3
// give Running and 4 give Busy.
const char* startd_state_text(const StartdState& s) {
    int used = s.steps.size();
    if (s.drained) return "Drain";
    if (used == 0) return "Idle";
    return used >= s.slots ? "Busy" : "Running";
}

// What the central manager remembers of each startd that ever reported:
// since when it does not answer (0 while it does). A startd that never
// reported is not listed at all, so nothing is made up for it.
std::mutex seen_lock;
// Keyed by JobQueryRequest::hostKey and guarded by seen_lock. An entry is made only when a startd
// answers, so a missing key means it has not answered since this process began.
std::unordered_map<std::string, int> down_since;

// The startd questions of the selected machines; stanzas[i] is the stanza
// of machines[i] (NULL for none). asked[k] is the machine of items[k].
std::vector<FanoutItem> startd_asks(const QdCluster* cluster,
                                    std::vector<QdMachineReport>& machines,
                                    const std::vector<const Stanza*>& stanzas,
                                    std::vector<size_t>& asked) {
    std::vector<FanoutItem> items;
    for (size_t i = 0; i < machines.size(); i++) {
        QdMachineStatus& st = machines[i].status;
        int slots = qd_startd_slots(cluster, stanzas[i]);
        QdMachine* m = Machine::find_machine(machines[i].name.data());
        // A machine without slots runs no startd.
        if (slots == 0 || !m) {
            st.startdState = "None";
            // No slots is reported as -1. A machine that has slots but is not found by name keeps
            // its slot count.
            st.maxStarters = slots ? slots : -1;
            continue;
        }
        st.maxStarters = slots;
        // Held down by its region manager: not waited for.
        if (int since = negotiator_down_since(machines[i].name.data(), time(nullptr))) {
            // No item is made for this machine, so startd_answers leaves the state set here alone
            // and cannot mark the machine absent.
            st.startdState = "Down";
            st.enteredState = since;
            continue;
        }
        FanoutItem it;
        it.machine = m;
        it.port = QD_STARTD_PORT;
        it.t = new StartdStateOut;
        // This reference is given back in startd_answers under the same label, after the answer
        // has been read.
        it.t->get_ref(ASKED);
        items.push_back(it);
        // Pushed together with the item, so that items and asked stay parallel although some
        // machines are skipped.
        asked.push_back(i);
    }
    return items;
}

// The startds' answers into the machines' status; a startd that did not
// answer is Down since it first failed to, or, when it never reported,
// its machine is marked in absent.
void startd_answers(std::vector<FanoutItem>& items, const std::vector<size_t>& asked,
                    std::vector<QdMachineReport>& machines, std::vector<char>& absent, int now) {
    // The network waits are over when this runs, so the lock covers only the merging of answers.
    std::lock_guard<std::mutex> g(seen_lock);
    for (size_t k = 0; k < items.size(); k++) {
        QdMachineReport& r = machines[asked[k]];
        QdMachineStatus& st = r.status;
        std::string key = JobQueryRequest::hostKey(r.name.data());
        if (items[k].sent) {
            const StartdState& s = static_cast<StartdStateOut*>(items[k].t)->state();
            st.startdState = startd_state_text(s);
            st.runningTasks = s.steps.size();
            // The slot count the startd itself reports replaces the configured one set in
            // startd_asks.
            st.maxStarters = s.slots;
            st.runningSteps = s.steps;
            st.enteredState = s.since;
            st.configTime = s.configured;
            st.measures = s.measures;
            st.keyboardIdle = s.measures.keyboardIdle;
            // Makes the entry on a first answer, and ends a down period so that the next failure
            // gets a new start time.
            down_since[key] = 0;
        } else {
            auto it = down_since.find(key);
            if (it == down_since.end()) {
                absent[asked[k]] = 1;
            } else {
                // Only the first failure after an answer sets the time. If queries at 1060 and
                // 1120 both fail after an answer at 1000, both report Down since 1060.
                if (it->second == 0) it->second = now;
                st.startdState = "Down";
                st.enteredState = it->second;
            }
        }
        // The state read above lives in the transaction, so the release has to follow the copying.
        items[k].t->rel_ref(ASKED);
    }
}

// The job counts of every schedd, one question each.
std::vector<FanoutItem> count_asks() {
    return qd_fanout_items(qd_schedd_machines(), QD_SCHEDD_PORT, ASKED,
                           [] { return new JobCountsOut; });
}

// The schedds' counts into the selected machines, by the host of their
// jobs, and the steps that hold a machine into holding; the items'
// transactions are released.
void count_answers(std::vector<FanoutItem>& items, std::vector<QdMachineReport>& machines,
                   QdHoldingSteps& holding) {
    // Maps each host key to a position in machines. If two names give the same key, emplace keeps
    // the first, and the counts go to that report.
    std::unordered_map<std::string, size_t> by_host;
    for (size_t i = 0; i < machines.size(); i++)
        by_host.emplace(JobQueryRequest::hostKey(machines[i].name.data()), i);
    for (FanoutItem& it : items) {
        auto* q = static_cast<JobCountsOut*>(it.t);
        if (it.sent && q->answered()) {
            const ScheddJobCounts& c = q->counts();
            for (const auto& [host, counts] : c.hosts) {
                // A schedd's counts may name hosts that the request did not select; those are
                // passed over.
                auto at = by_host.find(host);
                if (at != by_host.end()) counts.addTo(machines[at->second].status);
            }
            // Holding steps are collected whatever machines were selected. An entry for a step
            // already present replaces the earlier one.
            for (const ScheddJobCounts::Holding& h : c.holding)
                holding[h.step] = {h.jobClass, h.needs};
        }
        // Released for schedds that did not answer too, since each item has its transaction either
        // way.
        it.t->rel_ref(ASKED);
        it.t = nullptr;
    }
}

} // namespace

// Returns the number of reports, or 0 when there is no configuration or nothing is selected. The
// vectors probed, asked and of hold positions in machines, so nothing may be removed from it or
// reordered before the final compaction.
int negotiator_answer_machines(const MachineQueryRequest& request, const PeerIdentity&,
                               std::vector<QdMachineReport>& machines, string&) {
    // The listener holds the configuration lock while the answer is made.
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    // Whatever the answer asks of other daemons, it is due by this time.
    QdDeadline deadline = qd_query_deadline();
    QdCluster* cluster = config->cluster();
    std::vector<std::string> names;
    std::vector<const Stanza*> stanzas_of; // of names[i]
    // Names that have a machine stanza, so that a central manager with a stanza of its own is not
    // listed a second time below.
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
            // The null keeps stanzas_of parallel to names; later steps take it to mean that the
            // machine has no stanza.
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
        // Down is the starting value; only a successful port probe below raises it.
        r.scheddState = QD_SCHEDD_DOWN;
        QdMachine* m = Machine::find_machine(name.c_str());
        sockaddr_in a{};
        bool has_addr = m && m->address(&a.sin_addr);
        const Stanza* st = stanzas_of[n];
        // A central manager without a stanza, or a machine without an address, is not probed and
        // so stays down.
        if (has_addr && st &&
            qd_machine_runs(cluster, *st, "schedd_runs_here", "SCHEDD_RUNS_HERE")) {
            a.sin_family = AF_INET;
            a.sin_port = htons((uint16_t)m->port(QD_SCHEDD_PORT));
            probes.push_back(a);
            // The report is pushed further below, so the present size is the index it will get.
            probed.push_back(machines.size());
        }
        if (status) {
            qd_configured_status(stanzas_of[n], r.status);
            r.status.timeStamp = now;
            // Only the first central manager in the list counts as the master machine; the others
            // are not marked.
            r.status.masterMachine =
                !cluster->centralManagers().empty() &&
                Machine::nameCompare(cluster->centralManagers()[0].c_str(), name.c_str()) == 0;
            if (has_addr) r.status.subnet = inet_ntoa(a.sin_addr);
        }
        machines.push_back(r);
        stanzas.push_back(stanzas_of[n]);
    }
    if (machines.empty()) return 0;

    // The startds, the schedds' jobs and the schedd probes all at once.
    std::vector<size_t> asked;
    std::vector<FanoutItem> startds, schedds;
    std::shared_ptr<FanoutRound> startd_round, schedd_round;
    if (status) {
        startds = startd_asks(cluster, machines, stanzas, asked);
        schedds = count_asks();
        // Both rounds are started before the probe, which blocks, so their answers can come in
        // while the ports are being tried. They are collected with qd_wait_all further down.
        startd_round = qd_start_all(startds);
        schedd_round = qd_start_all(schedds);
    }
    std::vector<int> up = qd_probe_stream_ports(probes, qd_ms_left(deadline));
    // The schedds that answer say whether their master drained them.
    std::vector<FanoutItem> states;
    std::vector<size_t> of;
    for (size_t i = 0; i < probed.size(); i++) {
        if (!up[i]) continue;
        QdMachineReport& r = machines[probed[i]];
        // An open port is enough for available. The schedd's own answer may refine this below, and
        // if it sends none the value stands.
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
    // This has to follow the probe, since only schedds whose port took a connection are asked, and
    // it uses up the same deadline.
    qd_send_all(states, deadline);
    for (size_t k = 0; k < states.size(); k++) {
        if (states[k].sent)
            machines[of[k]].scheddState = static_cast<ScheddStateOut*>(states[k].t)->state();
        states[k].t->rel_ref(ASKED);
    }
    if (status) {
        qd_wait_all(*startd_round, startds, deadline);
        qd_wait_all(*schedd_round, schedds, deadline);
        // One mark for each report, set by startd_answers for a startd that neither answers now
        // nor has answered before.
        std::vector<char> absent(machines.size(), 0);
        startd_answers(startds, asked, machines, absent, now);
        QdHoldingSteps holding;
        count_answers(schedds, machines, holding);
        // Closes the gaps in place and keeps the order. With A, B, C and B absent, A stays, C
        // moves to index 1 and the list shrinks to 2. The positions in asked, probed and stanzas
        // no longer fit after this.
        size_t kept = 0;
        for (size_t i = 0; i < machines.size(); i++)
            if (!absent[i]) {
                if (kept != i) machines[kept] = std::move(machines[i]);
                kept++;
            }
        machines.resize(kept);
        // Comes last, because it needs the merged job counts, the holding steps and the final list
        // of machines.
        qd_scheduling_status(cluster, machines, holding, std::time(nullptr));
    }
    return (int)machines.size();
}

// Returns 1 with out filled in, or 0 with out untouched when there is no configuration.
int negotiator_answer_cluster(const PeerIdentity&, QdClusterInfo& out) {
    QdConfig* config = QdNetProcess::theConfig;
    if (!config) return 0;
    QdCluster* c = config->cluster();
    if (QdMCluster* mc = c->getMCluster()) {
        out.name = mc->clusterName();
        out.multiclusterFlag = 1;
        // Gives back the reference that came with getMCluster, after the last use of mc.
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
    // An unset keyword becomes an empty string, because a stream cannot be built from a null
    // pointer. Words are split at white space, and an empty value inserts none.
    std::istringstream in(c->value("SCHEDULE_BY_RESOURCES") ? c->value("SCHEDULE_BY_RESOURCES")
                                                            : "");
    for (std::string w; in >> w;)
        out.scheduleByResources.insert(string(w.c_str()));
    const char* type = c->value("SCHEDULER_TYPE");
    // Unset and empty both read as DEFAULT.
    out.schedulerType = type && *type ? type : "DEFAULT";
    out.coreSpanSupport = c->coreSpanSupport();
    CsMachine system;
    string why;
    // The core span service is asked only when the configuration supports it; otherwise the answer
    // is 0 without a call.
    out.coreSpanActive = out.coreSpanSupport && negotiator_core_span(c, system, why) ? 1 : 0;
    if (const char* v = c->value("SYSPRIO")) out.sysprio = v;
    if (const char* v = c->value("MACHPRIO")) out.machprio = v;
    QdAmounts total, used;
    qd_floating_resources(c, total, used);
    for (const auto& [name, n] : total) {
        // Looked up with count first, so that a resource nobody uses reads as 0 without an entry
        // being added to used.
        unsigned long u = used.count(name) ? used[name] : 0;
        out.floatingNames.insert(string(name.c_str()));
        out.floatingTotal.insert((long)n);
        // Clamped at 0 because the unsigned subtraction would wrap: a total of 4 with 1 used gives
        // 3, with 6 used it gives 0. One insertion into each of the three lists per resource keeps
        // name, total and available in step.
        out.floatingAvailable.insert(u >= n ? 0L : (long)(n - u));
    }
    return 1;
}
