// -l, the end of the listing: the clusters of a step that spans clusters,
// one block per node with its allocated hosts (parallel steps also with
// their tasks) and the allocated-host tree.
#include <cstdlib>
#include <string>

#include "CmdUtil.h"
#include "LongListing.h"
#include "Qdq.h"
#include "RecordAlloc.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/Hierarchical.h"

namespace {

// Decides from step type and query how the listing ends, and prints that end. qdq_long_end drives
// it: node blocks first, then for a parallel step a tree of hosts. The two are tied by the shared
// step_all_machines list, which node_hosts fills while it prints and local_tree then reads, so the
// blocks must come before the tree. cluster_trees instead refills the list for each cluster with
// records it creates and releases itself. Null texts are turned into empty ones by the function
// below.
const char* text(const char* s) {
    return s ? s : "";
}

void separator() {
    dprintfx(0x83, 14, 366,
             "--------------------------------------------------------------------------------\n");
}

bool blocking_in_force(const QDQ_STEP* s) {
    // Made a string so that the characters are compared, not the pointers. No blocking at all
    // counts the same as "UNSPECIFIED".
    return s->blocking && std::string(s->blocking) != "UNSPECIFIED";
}

void node_head(const QDQ_STEP* s, const _qdq_node* n) {
    dprintfx(0x83, 14, 129, "Node\n");
    dprintfx(0x83, 14, 130, "----\n");
    NewLine();
    dprintfx(0x83, 14, 131, "   Name            : %1$s\n", text(n->name));
    dprintfx(0x83, 14, 132, "   Requirements    : %1$s\n", text(n->requirements));
    dprintfx(0x83, 14, 133, "   Preferences     : %1$s\n", text(n->preferences));
    if (blocking_in_force(s)) {
        dprintfx(0x83, 14, 363, "   Blocking        : %1$s\n", s->blocking);
        // With blocking in force node_max is shown as the total of tasks, and the minimum and
        // maximum lines are left out.
        dprintfx(0x83, 14, 364, "   Total Tasks     : %1$d\n", n->node_max);
    } else {
        dprintfx(0x83, 14, 134, "   Node minimum    : %1$d\n", n->node_min);
        dprintfx(0x83, 14, 135, "   Node maximum    : %1$d\n", n->node_max);
    }
    dprintfx(0x83, 14, 136, "   Node actual     : %1$d\n", n->machine_count);
}

// The state of a host line: only a schedd knows it.
const char* host_state(const _qdq_mach* m) {
    return schedd_query ? qdq_shown_state(m->state_name) : "";
}

// The allocated hosts of a node: name, state and a third value per host.
// Parallel steps show the CPUs there and collect the hosts for the tree.
void node_hosts(const QDQ_STEP* s, const _qdq_node* n, bool parallel) {
    if (!n->machines) {
        dprintfx(0x83, 14, 139, "   Allocated Hosts :\n");
        return;
    }
    for (int i = 0; i < n->machine_count; i++) {
        _qdq_mach* m = n->machines[i];
        if (!m) continue;
        // The -1 stays for steps that aren't parallel. A parallel step replaces it with its CPU
        // list, such as ",0,1", or with nothing when the host has no CPU records.
        std::string name = text(m->name), third = "-1";
        if (parallel) {
            // Host n1 with vip v1 then reads "n1(VIP=v1)".
            if (schedd_query && m->vip && *m->vip && s->holdfast_job)
                name += std::string("(VIP=") + m->vip + ")";
            string cpus;
            if (m->cpus) FormatCpuList(m->cpus, m->cpu_count, cpus);
            third = cpus.data();
            // Just the pointer is stored; the node record still owns the machine. Without a schedd
            // query nothing is collected, and local_tree prints its separator alone.
            if (schedd_query) step_all_machines.insert(m);
        }
        if (i == 0)
            dprintfx(0x83, 14, 137, "   Allocated Hosts : %1$s:%2$s:%3$s\n", name.c_str(),
                     host_state(m), third.c_str());
        else
            dprintfx(0x83, 14, 138, "                   + %1$s:%2$s:%3$s\n", name.c_str(),
                     host_state(m), third.c_str());
    }
}

void node_tasks(const QDQ_STEP* s, const _qdq_node* n) {
    if (!n->tasks) return;
    // A schedd shows where the master task's virtual address is.
    std::string address;
    for (int i = 0; i < n->task_count; i++) {
        const _qdq_task* t = n->tasks[i];
        if (!t) continue;
        NewLine();
        bool master = t->task_type == 1;
        if (master) {
            dprintfx(0x83, 14, 308, "   Master Task\n");
            dprintfx(0x83, 14, 309, "   -----------\n");
            NewLine();
            dprintfx(0x83, 14, 143, "      Executable   : %1$s\n", text(t->executable));
            dprintfx(0x83, 14, 144, "      Exec Args    : %1$s\n", text(t->exec_args));
            if (schedd_query && s->vip && *s->vip && s->holdfast_job)
                address = std::string("VIP=") + s->vip;
        } else {
            dprintfx(0x83, 14, 140, "   Task\n");
            dprintfx(0x83, 14, 141, "   ----\n");
            NewLine();
        }
        dprintfx(0x83, 14, 145, "      Num Task Inst: %1$s\n",
                 std::to_string(t->instance_count).c_str());
        // Without an instance array the label is still printed, and the loop goes on to the next
        // task.
        if (!t->instances) {
            dprintfx(0x83, 14, 146, "      Task Instance: %1$s\n", "");
            continue;
        }
        for (int k = 0; k < t->instance_count; k++) {
            // Copied out of the static text FormatTaskInstance returns, which its next call
            // overwrites and which must not be appended to.
            std::string line = FormatTaskInstance(t->instances[k]);
            // With address "VIP=v1" the instance "n1:0:" becomes "n1:0:VIP=v1,". Without a vip
            // just the comma is added.
            if (master && schedd_query && s->holdfast_job) line += address + ",";
            dprintfx(0x83, 14, 146, "      Task Instance: %1$s\n", line.c_str());
        }
    }
}

// The tree of the hosts collected from the node blocks.
void local_tree(const QDQ_STEP* s) {
    separator();
    // The walk takes its fan-out from this global, so it is set before the call; a fan-out of 0
    // means no tree here.
    hic_fan_out = s->fan_out;
    if (hic_fan_out > 0 && step_all_machines.size() > 0) DisplayStepHTreePreorder(0, 0, 1, nullptr);
}

// One tree per cluster of a step that spans clusters, from the machine
// lists the clusters sent; the clusters that sent none are named after.
void cluster_trees(const QDQ_STEP* s) {
    Step* st = s->step;
    separator();
    // Unlike in local_tree, a step without a fan-out of its own falls back to the global one.
    hic_fan_out = s->fan_out ? s->fan_out : HierarchicalCommunique::global_fanout;
    // Drops the hosts node_hosts collected. Left in, they would show up in the first cluster's
    // tree and be freed below, though the node records own them.
    step_all_machines.clear();
    std::string missing;
    // Names and machine lists are matched by index, so the shorter length bounds the loop: 3 names
    // and 2 lists give 2 rounds.
    int n = st->clusterList.size() < st->clusterMachines.size() ? st->clusterList.size()
                                                                : st->clusterMachines.size();
    for (int c = 0; c < n; c++) {
        const string& cluster = st->clusterList[c];
        const SimpleVector<StepMachine>& machines = st->clusterMachines[c];
        if (machines.size() < 1) {
            if (!missing.empty()) missing += ", ";
            missing += cluster.data();
            continue;
        }
        for (const StepMachine& m : machines) {
            _qdq_mach* r = Create_QDQ_MACH(m.name.data(), nullptr, nullptr, 0);
            if (!r) continue;
            // A machine that came without a state is shown as "IDLE".
            r->state_name = strdupx(m.state.empty() ? "IDLE" : m.stateName());
            step_all_machines.insert(r);
        }
        // The tree takes a char* it could write to, so it gets a copy, freed right after the call.
        char* name = strdupx(cluster.data());
        DisplayStepHTreePreorder(0, 0, 1, name);
        std::free(name);
        // These records were made in this round and belong to no node, so they are released here,
        // before clear() drops the last pointers to them.
        for (_qdq_mach* r : step_all_machines) {
            Free_QDQ_MACH(r);
            std::free(r);
        }
        step_all_machines.clear();
    }
    if (!missing.empty())
        dprintfx(0x83, 14, 820, "\nNo hosts received from the following clusters: %1$s\n",
                 missing.c_str());
}

} // namespace

void qdq_long_end(QDQ_STEP* s, int cross_cluster) {
    bool spans = cross_cluster && query_main;
    if (spans) {
        std::string names;
        for (const string& c : s->step->clusterList)
            names += std::string(c.data()) + " ";
        dprintfx(0x83, 14, 811, "       Cluster List: %1$s\n", names.c_str());
        // Other queries end with the cluster names; node blocks and trees of a spanning step are
        // for a schedd query.
        if (!schedd_query) return;
    }
    bool parallel = s->step_type == Step::PARALLEL;
    // Other step types, serial ones among them, end without even a separator.
    if (!parallel && s->step_type != Step::PVM) return;
    separator();
    if (s->node_count == 0 || !s->nodes) return;
    for (int i = 0; i < s->node_count; i++) {
        const _qdq_node* n = s->nodes[i];
        if (!n) continue;
        node_head(s, n);
        node_hosts(s, n, parallel);
        // Tests cross_cluster, not spans, so a step that crosses clusters lists no tasks even when
        // query_main is unset.
        if (parallel && !cross_cluster) node_tasks(s, n);
    }
    // PVM steps stop after their node blocks; node_hosts collected no hosts for them.
    if (!parallel) return;
    if (spans)
        cluster_trees(s);
    else
        local_tree(s);
    // The records belong to the node records.
    step_all_machines.clear();
}
