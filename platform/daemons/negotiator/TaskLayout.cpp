/*
 * Works out how many machines a parallel step asks for and, once hosts are chosen, which host runs
 * each task. Both functions read only the step's first node and test the blocking modes in the
 * same order, so that the layout fits the machine count asked for. The layout is a list indexed by
 * task id.
 */
#include "negotiator/TaskLayout.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "common/StepPlacement.h"
#include "model/Node.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "model/Task.h"
#include "negotiator/Scheduler.h"

namespace {

// Both public functions rely on this test before they take nodes.at(0); the layout also uses the
// parallel task without a null check.
bool has_tasks(const Step& st) {
    return (st.isParallel() || st.isPVM()) && st.nodes.count() > 0 &&
           StepPlacement::parallelTask(st);
}

// The group of each task id of a geometry "{(0,1) (2,3)}" (checked when the
// step was submitted).
std::map<int, int> geometry_groups(const char* text) {
    std::map<int, int> out;
    // The group rises at each "(", so the first is 0, and -1 in id means no number is being read.
    // A number is stored at the first character after its digits: "{(0,1) (2,3)}" gives 0 and 1
    // group 0, 2 and 3 group 1.
    int group = -1;
    long id = -1;
    for (const char* p = text; p && *p; p++) {
        if (*p == '(') group++;
        if (std::isdigit((unsigned char)*p)) {
            id = (id < 0 ? 0 : id * 10) + (*p - '0');
            // Capped at each digit, so that a long run of digits cannot overflow.
            if (id > 1 << 24) id = 1 << 24;
            continue;
        }
        if (id >= 0 && group >= 0) out[(int)id] = group;
        id = -1;
    }
    return out;
}

} // namespace

void qd_step_machines(const Step& st, SchedStep& out) {
    out.machinesMin = out.machinesMax = 1;
    out.tasksToPack = 0;
    if (!has_tasks(st)) return;
    const Node* n = st.nodes.at(0);
    const StepVars* v = st.stepVars();
    int total = n->totalTasks;
    if (v && v->blocking == StepVars::BLOCKING_FACTOR && v->blockingFactor > 0 && total > 0) {
        // Rounds up: 10 tasks in blocks of 4 need 3 machines, no more and no fewer.
        out.machinesMin = out.machinesMax = (total + v->blockingFactor - 1) / v->blockingFactor;
        return;
    }
    if (v && v->blocking == StepVars::BLOCKING_UNLIMITED && total > 0) {
        // The minimum stays 1; the maximum is one machine per task, since each host takes at least
        // one.
        out.machinesMax = total;
        out.tasksToPack = total;
        return;
    }
    out.machinesMin = std::max(1, n->minInstances);
    out.machinesMax = std::max(out.machinesMin, n->maxInstances);
}

std::vector<std::string> qd_task_layout(const Step& st, const std::vector<std::string>& hosts,
                                        const std::vector<int>& cpus) {
    std::vector<std::string> out;
    if (!has_tasks(st) || hosts.empty()) return out;
    const Node* n = st.nodes.at(0);
    const Task* par = StepPlacement::parallelTask(st);
    const StepVars* v = st.stepVars();
    size_t count = hosts.size();
    if (!st.taskGeometry.empty()) {
        for (const auto& [id, group] : geometry_groups(st.taskGeometry.data())) {
            // The map yields ids in ascending order, so they must run 0, 1, 2 without a gap; a gap
            // or a group beyond the hosts gives an empty layout.
            if ((size_t)id != out.size() || (size_t)group >= count) return {};
            out.push_back(hosts[group]);
        }
        return out;
    }
    int total = n->totalTasks;
    if (total > 0 && v && v->blocking == StepVars::BLOCKING_FACTOR && v->blockingFactor > 0) {
        // With 10 tasks, blocks of 4 and only 2 hosts, tasks 8 and 9 stay on the second host.
        for (int r = 0; r < total; r++)
            out.push_back(hosts[std::min(count - 1, (size_t)(r / v->blockingFactor))]);
        return out;
    }
    if (total > 0 && v && v->blocking == StepVars::BLOCKING_UNLIMITED) {
        for (size_t k = 0; k < count && (int)out.size() < total; k++) {
            // An absent or non-positive CPU count is taken as 1: 5 tasks over CPUs 2, 0 and 4 are
            // spread 2, 1, 2.
            int room = k < cpus.size() && cpus[k] > 0 ? cpus[k] : 1;
            for (int t = 0; t < room && (int)out.size() < total; t++)
                out.push_back(hosts[k]);
        }
        // What the CPUs do not hold goes to the last host.
        while ((int)out.size() < total)
            out.push_back(hosts[count - 1]);
        return out;
    }
    if (total > 0) {
        // 7 tasks on 3 hosts give 3, 2, 2; with fewer tasks than hosts, the later hosts get none.
        size_t each = (size_t)total / count, more = (size_t)total % count;
        for (size_t k = 0; k < count; k++)
            for (size_t t = 0; t < each + (k < more ? 1 : 0); t++)
                out.push_back(hosts[k]);
        return out;
    }
    int per = par->numTasks > 0 ? par->numTasks : 1;
    for (size_t k = 0; k < count; k++)
        for (int t = 0; t < per; t++)
            out.push_back(hosts[k]);
    return out;
}
