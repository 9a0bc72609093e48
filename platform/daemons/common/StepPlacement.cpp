/*
 * Writes a list of hosts, one per task, into a step's machines, node machines and task instances,
 * and reads it back from the instances. place() starts with clear(), so a second placement
 * replaces the first. Without a parallel task the machines are still recorded, but no instances
 * are made and taskHosts() returns an empty list.
 */
#include "common/StepPlacement.h"

#include <map>
#include <unordered_set>

#include "model/JobQueryRequest.h"
#include "model/Node.h"
#include "model/Step.h"
#include "model/Task.h"
#include "support/Hierarchical.h"

namespace StepPlacement {

// Stored as text in the step's machine entries. StepStates compares those by content, but the
// outcome passed to endPart by address, so pass these constants and not equal literals.
const char* const PART_RUNS = "RUNNING";
const char* const PART_ENDED = "COMPLETED";
const char* const PART_FAILED = "TERMINATED";
const char* const PART_VACATED = "VACATED";
const char* const PART_REJECTED = "REJECTED";

Task* parallelTask(const Step& st) {
    ContextList<Node>::Link* nc = nullptr;
    for (Node* n = st.nodes.first(nc); n; n = st.nodes.next(nc)) {
        ContextList<Task>::Link* tc = nullptr;
        for (Task* t = n->tasks.first(tc); t; t = n->tasks.next(tc))
            if (t->parallelType == Task::PARALLEL) return t;
    }
    return nullptr;
}

void clear(Step& st) {
    st.machines.clear();
    st.fanOut = 0;
    ContextList<Node>::Link* nc = nullptr;
    for (Node* n = st.nodes.first(nc); n; n = st.nodes.next(nc)) {
        n->machines.clear();
        ContextList<Task>::Link* tc = nullptr;
        for (Task* t = n->tasks.first(tc); t; t = n->tasks.next(tc))
            t->instances.clear();
    }
}

void place(Step& st, const std::vector<std::string>& taskHosts) {
    clear(st);
    // The step's machines pass messages on in a tree of the cluster's fan-out.
    st.fanOut = HierarchicalCommunique::global_fanout;
    Task* par = parallelTask(st);
    // The hosts go to the first node only, whichever node holds the parallel task.
    Node* node = st.nodes.count() ? st.nodes.at(0) : nullptr;
    // Distinct hosts in the order of their first task, a host known by its
    // short name in any case.
    std::vector<std::string> hosts;
    std::unordered_set<std::string> seen;
    // For hosts n1, n2, n1 this keeps n1 and n2, while the loop over ranks below puts instances 0
    // and 2 on n1 and 1 on n2.
    for (const std::string& h : taskHosts)
        if (seen.insert(JobQueryRequest::hostKey(h.c_str())).second) hosts.push_back(h);
    for (const std::string& h : hosts) {
        StepMachine m;
        m.name = h.c_str();
        m.state = PART_RUNS;
        st.machines.insert(m);
        if (node) {
            NodeMachine nm;
            nm.name = h.c_str();
            node->machines.insert(nm);
        }
    }
    if (!par) return;
    for (size_t rank = 0; rank < taskHosts.size(); rank++) {
        TaskInstance* ti = new TaskInstance;
        ti->taskId = (int)rank;
        ti->state = STEP_PENDING;
        ti->machineName = taskHosts[rank].c_str();
        par->instances.append(ti);
    }
}

std::vector<std::string> taskHosts(const Step& st) {
    std::vector<std::string> out;
    Task* par = parallelTask(st);
    if (!par) return out;
    // Orders by task id whatever the list's order; of two instances with one id the later wins. An
    // index in the result equals its rank only while the ids run from 0 without gaps, as place()
    // numbers them.
    std::map<int, std::string> byRank;
    ContextList<TaskInstance>::Link* c = nullptr;
    for (TaskInstance* ti = par->instances.first(c); ti; ti = par->instances.next(c))
        byRank[ti->taskId] = ti->machineName.data();
    for (const auto& [rank, host] : byRank)
        out.push_back(host);
    return out;
}

} // namespace StepPlacement
