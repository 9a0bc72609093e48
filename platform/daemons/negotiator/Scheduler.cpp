#include "negotiator/Scheduler.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <unordered_map>

#include "model/ResourceReq.h"
#include "model/Step.h"

namespace {

int clamp32(long v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

int priority_of(const std::map<std::string, int>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? 0 : it->second;
}

struct Counts {
    long queued = 0, running = 0;
};

std::string amount_text(const std::string& name, unsigned long v) {
    if (isMemoryResource(name.c_str())) return std::to_string(v >> 20) + " mb";
    return std::to_string(v);
}

bool counted(const SchedCluster& c, const std::string& name) {
    return c.scheduleBy.count(name) != 0;
}

unsigned long free_of(const QdAmounts& total, const QdAmounts& used, const std::string& name) {
    auto t = total.find(name);
    if (t == total.end()) return 0;
    auto u = used.find(name);
    unsigned long in_use = u == used.end() ? 0 : u->second;
    return in_use >= t->second ? 0 : t->second - in_use;
}

// Why no machine took a step: the best that any machine offered.
struct Misfit {
    bool reserved = false; // a machine was held for another reservation
    bool freeSlot = false, classSlot = false;
    std::string resource; // the first resource that did not fit
    unsigned long asked = 0, best = 0;
};

// 1 when the step fits on m; else what failed goes to why.
bool fits(const SchedMachine& m, const SchedStep& st, const SchedCluster& c, Misfit& why) {
    // A shared reservation leaves what its steps do not use to others.
    if (m.reservedFor != st.reservation && !(m.reservedShared && st.reservation.empty())) {
        if (!m.reservedFor.empty()) why.reserved = true;
        return false;
    }
    if (m.used >= m.slots) return false;
    why.freeSlot = true;
    if (m.classesConfigured) {
        auto s = m.classSlots.find(st.cls);
        if (s == m.classSlots.end()) return false;
        auto u = m.classUsed.find(st.cls);
        if ((u == m.classUsed.end() ? 0 : u->second) >= s->second) return false;
    }
    why.classSlot = true;
    for (const auto& [name, need] : st.needs) {
        if (!need || !counted(c, name) || c.floating.count(name)) continue;
        unsigned long f = free_of(m.resources, m.resourcesUsed, name);
        if (f >= need) continue;
        if (why.resource.empty() || why.resource == name) {
            why.resource = name;
            why.asked = need;
            why.best = std::max(why.best, f);
        }
        return false;
    }
    return true;
}

// What a step takes of one of its machines.
void take_machine(SchedMachine& m, const SchedStep& st, SchedCluster& c) {
    m.used++;
    m.classUsed[st.cls]++;
    for (const auto& [name, need] : st.needs)
        if (counted(c, name) && !c.floating.count(name)) m.resourcesUsed[name] += need;
}

void take(SchedMachine& m, const SchedStep& st, SchedCluster& c) {
    take_machine(m, st, c);
    for (const auto& [name, need] : st.needs)
        if (counted(c, name) && c.floating.count(name)) c.floatingUsed[name] += need;
    SchedClass& k = c.classes[st.cls];
    k.running++;
    k.userRunning[st.user]++;
    c.userRunning[st.user]++;
    c.groupRunning[st.group]++;
}

// The machines a step takes, in the order of mach: the first that fits;
// for a step of several machines as many as fit up to its maximum (or until
// their CPUs hold the tasks it packs), none when too few fit (fitting says
// how many did).
std::vector<size_t> choose(const std::vector<SchedMachine>& machines,
                           const std::vector<size_t>& mach, const SchedStep& st,
                           const SchedCluster& c, Misfit& why, size_t& fitting) {
    std::vector<size_t> out;
    long packed = 0;
    for (size_t m : mach) {
        if (!fits(machines[m], st, c, why)) continue;
        out.push_back(m);
        if (st.tasksToPack > 0) {
            packed += std::max(1, machines[m].cpus);
            if (packed >= st.tasksToPack) return out;
        } else if ((int)out.size() >= std::max(1, st.machinesMax)) {
            return out;
        }
    }
    fitting = out.size();
    if (st.tasksToPack > 0 || (int)out.size() < std::max(1, st.machinesMin)) out.clear();
    return out;
}

// The class rules that hold a step back, with their reason; 0 when none.
// 1 when the maxjobs of limits for name is reached by what runs.
bool at_limit(const std::map<std::string, long>& limits, const std::map<std::string, long>& running,
              const std::string& name, long& limit) {
    auto lim = limits.find(name);
    if (lim == limits.end() || lim->second < 0) return false;
    auto r = running.find(name);
    limit = lim->second;
    return (r == running.end() ? 0 : r->second) >= limit;
}

unsigned class_limit(const SchedStep& st, const SchedCluster& c, std::string& msg) {
    long limit = 0;
    if (at_limit(c.userMaxjobs, c.userRunning, st.user, limit)) {
        msg = "User " + st.user + " has reached the maxjobs limit of " + std::to_string(limit) +
              " running steps.";
        return Step::REASON_USER_MAX_RUNNING;
    }
    if (at_limit(c.groupMaxjobs, c.groupRunning, st.group, limit)) {
        msg = "Group " + st.group + " has reached the maxjobs limit of " + std::to_string(limit) +
              " running steps.";
        return Step::REASON_GROUP_MAX_RUNNING;
    }
    auto it = c.classes.find(st.cls);
    if (it == c.classes.end()) return 0;
    const SchedClass& k = it->second;
    if (k.maxjobs >= 0 && k.running >= k.maxjobs) {
        msg = "Class " + st.cls + " has reached its maxjobs limit of " + std::to_string(k.maxjobs) +
              " running steps.";
        return Step::REASON_CLASS_MAX_RUNNING;
    }
    auto um = k.userMaxjobs.find(st.user);
    if (um != k.userMaxjobs.end() && um->second >= 0) {
        auto ur = k.userRunning.find(st.user);
        long r = ur == k.userRunning.end() ? 0 : ur->second;
        if (r >= um->second) {
            msg = "User " + st.user + " has reached the maxjobs limit of " +
                  std::to_string(um->second) + " running steps in class " + st.cls + ".";
            return Step::REASON_USER_CLASS_MAX_RUNNING;
        }
    }
    return 0;
}

bool floating_fits(const SchedStep& st, const SchedCluster& c, std::string& msg) {
    for (const auto& [name, need] : st.needs) {
        if (!need || !counted(c, name) || !c.floating.count(name)) continue;
        unsigned long f = free_of(c.floating, c.floatingUsed, name);
        if (f >= need) continue;
        msg = "Floating resource " + name + ": " + amount_text(name, need) + " asked, " +
              amount_text(name, f) + " of " + amount_text(name, c.floating.at(name)) +
              " free in the cluster.";
        return false;
    }
    return true;
}

std::string misfit_text(const SchedStep& st, const Misfit& w) {
    if (!w.freeSlot && !st.reservation.empty())
        return "No machine of reservation " + st.reservation + " has a free slot.";
    if (!w.freeSlot && w.reserved)
        return "No machine that takes steps has a free slot: reservations hold the others.";
    if (!w.freeSlot) return "No machine that takes steps has a free slot.";
    if (!w.classSlot) return "No machine that takes steps has a free slot of class " + st.cls + ".";
    return "The resources of the step do not fit on any machine with a free slot of class " +
           st.cls + ": " + w.resource + " " + amount_text(w.resource, w.asked) + " asked, " +
           amount_text(w.resource, w.best) + " free at most.";
}

// What holds a waiting step back before a machine is looked for: its
// dependency, its reservation, a class rule or the floating resources; the
// note says which.
bool held_back(const SchedStep& st, const SchedCluster& c, SchedNote& n) {
    if (st.dependencyWaits) {
        n.reasons |= Step::REASON_DEPENDENCY;
        n.message = "The dependency of the step is not met yet.";
        return true;
    }
    if (!st.waitsForReservation.empty()) {
        n.message =
            "The step waits for reservation " + st.waitsForReservation + " to become active.";
        return true;
    }
    if (unsigned r = class_limit(st, c, n.message)) {
        n.reasons |= r;
        return true;
    }
    return !floating_fits(st, c, n.message);
}

SchedPlan schedule(std::vector<SchedMachine>& machines, const std::vector<SchedStep>& steps,
                   SchedCluster& c, bool all_notes);

} // namespace

void qd_set_system_priorities(std::vector<SchedStep>& steps, const SchedCluster& c,
                              const QdExpression& sysprio) {
    // The counts are what an expression may name.
    std::unordered_map<std::string, Counts> users, groups;
    if (!sysprio.empty())
        for (const SchedStep& st : steps) {
            Counts& u = users[st.user];
            Counts& g = groups[st.group];
            (st.idle ? u.queued : u.running)++;
            (st.idle ? g.queued : g.running)++;
        }
    QdValueContext ctx;
    Vector<Context*> contexts(1, 1);
    contexts.insert(&ctx);
    for (SchedStep& st : steps) {
        st.userSysprio = priority_of(c.userPriority, st.user);
        st.groupSysprio = priority_of(c.groupPriority, st.group);
        st.classSysprio = priority_of(c.classPriority, st.cls);
        double v = -(double)st.queued;
        if (!sysprio.empty()) {
            const Counts& u = users[st.user];
            const Counts& g = groups[st.group];
            ctx.set("ClassSysprio", (long)st.classSysprio);
            ctx.set("GroupSysprio", (long)st.groupSysprio);
            ctx.set("UserSysprio", (long)st.userSysprio);
            ctx.set("UserPrio", (long)st.userPrio);
            ctx.set("QDate", st.queued);
            ctx.set("UserQueuedJobs", u.queued);
            ctx.set("UserRunningJobs", u.running);
            ctx.set("UserTotalJobs", u.queued + u.running);
            ctx.set("GroupQueuedJobs", g.queued);
            ctx.set("GroupRunningJobs", g.running);
            ctx.set("GroupTotalJobs", g.queued + g.running);
            v = sysprio.value(contexts, 0);
        }
        st.sysprio = clamp32(v >= (double)LONG_MAX   ? LONG_MAX
                             : v <= (double)LONG_MIN ? LONG_MIN
                                                     : (long)v);
        st.qSysprio = st.sysprio;
    }
    // Each user's waiting steps take that user's system priorities in the
    // order of their user priorities.
    std::unordered_map<std::string, std::vector<size_t>> mine;
    for (size_t i = 0; i < steps.size(); i++)
        if (steps[i].idle) mine[steps[i].user].push_back(i);
    for (auto& [user, idx] : mine) {
        // Of one user priority the steps keep their own: each takes the
        // place of its system priority among the user's.
        if (std::all_of(idx.begin(), idx.end(),
                        [&](size_t i) { return steps[i].userPrio == steps[idx[0]].userPrio; }))
            continue;
        std::vector<long> prios;
        for (size_t i : idx)
            prios.push_back(steps[i].sysprio);
        std::sort(prios.begin(), prios.end(), std::greater<long>());
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) {
            if (steps[a].userPrio != steps[b].userPrio)
                return steps[a].userPrio > steps[b].userPrio;
            return steps[a].sysprio > steps[b].sysprio;
        });
        // A higher user priority stays ahead where the system priorities
        // tie, so that the listing's order is the order of the starts.
        for (size_t k = 0; k < idx.size(); k++) {
            long q = prios[k];
            if (k && steps[idx[k]].userPrio < steps[idx[k - 1]].userPrio &&
                q >= steps[idx[k - 1]].qSysprio)
                q = steps[idx[k - 1]].qSysprio - 1;
            steps[idx[k]].qSysprio = q < INT_MIN ? INT_MIN : q;
        }
    }
}

void qd_set_machine_priorities(std::vector<SchedMachine>& machines, const QdExpression& machprio) {
    QdValueContext ctx;
    Vector<Context*> contexts(1, 1);
    contexts.insert(&ctx);
    for (SchedMachine& m : machines) {
        if (machprio.empty()) {
            m.machprio = m.slots - m.used;
            continue;
        }
        ctx.set("Cpus", (long)m.cpus);
        ctx.set("LoadAvg", m.loadAvg);
        ctx.set("Memory", m.realMemoryMb);
        ctx.set("FreeRealMemory", m.freeMemoryMb);
        ctx.set("Speed", m.speed);
        ctx.set("CustomMetric", (long)m.customMetric);
        ctx.set("MaxStarters", (long)m.slots);
        ctx.set("FreeSlots", (long)(m.slots - m.used));
        ctx.set("RunningSteps", (long)m.used);
        for (const auto& [name, total] : m.resources) {
            unsigned long f = free_of(m.resources, m.resourcesUsed, name);
            ctx.set(name.c_str(), isMemoryResource(name.c_str()) ? (long)(f >> 20) : (long)f);
            (void)total;
        }
        m.machprio = machprio.value(contexts, 0);
    }
}

bool qd_schedules_before(const SchedStep& a, const SchedStep& b) {
    if (a.favored != b.favored) return a.favored;
    if (a.qSysprio != b.qSysprio) return a.qSysprio > b.qSysprio;
    if (a.queued != b.queued) return a.queued < b.queued;
    return a.id < b.id;
}

SchedNote qd_unreached_note(const SchedStep& st, const SchedCluster& c) {
    SchedNote n;
    // No slot is left: no machine is looked at.
    if (!held_back(st, c, n)) n.message = misfit_text(st, Misfit());
    return n;
}

SchedPlan qd_schedule(std::vector<SchedMachine>& machines, const std::vector<SchedStep>& steps,
                      SchedCluster& c) {
    return schedule(machines, steps, c, true);
}

SchedPlan qd_schedule_reached(std::vector<SchedMachine>& machines,
                              const std::vector<SchedStep>& steps, SchedCluster& c) {
    return schedule(machines, steps, c, false);
}

namespace {

SchedPlan schedule(std::vector<SchedMachine>& machines, const std::vector<SchedStep>& steps,
                   SchedCluster& c, bool all_notes) {
    SchedPlan plan;
    plan.notes.resize(steps.size());
    std::vector<size_t> order;
    for (size_t i = 0; i < steps.size(); i++)
        if (steps[i].idle) order.push_back(i);
    // Taken from a heap in their order only while the order matters: once
    // no slot is free and the top dog has its estimate, what the cycle says
    // of a step no longer depends on the steps before it.
    auto after = [&](size_t a, size_t b) { return qd_schedules_before(steps[b], steps[a]); };
    std::make_heap(order.begin(), order.end(), after);
    size_t heaped = order.size();
    std::vector<size_t> mach(machines.size());
    std::iota(mach.begin(), mach.end(), 0);
    std::stable_sort(mach.begin(), mach.end(), [&](size_t a, size_t b) {
        return machines[a].machprio > machines[b].machprio;
    });
    long free = 0;
    for (const SchedMachine& m : machines)
        free += m.slots > m.used ? m.slots - m.used : 0;
    // The soonest a running step ends by its wall-clock limit: when the top
    // dog, the first step that waits for a machine, may start.
    long soonest = 0;
    for (const SchedStep& st : steps)
        if (!st.idle && st.endsBy > c.now && (!soonest || st.endsBy < soonest)) soonest = st.endsBy;
    bool top_dog = true;

    auto consider = [&](size_t i) {
        const SchedStep& st = steps[i];
        SchedNote& n = plan.notes[i];
        if (held_back(st, c, n)) return;
        Misfit why;
        std::vector<size_t> chosen;
        size_t fitting = 0;
        if (free > 0) chosen = choose(machines, mach, st, c, why, fitting);
        if (chosen.empty()) {
            n.message = fitting ? "The step needs more machines than the " +
                                      std::to_string(fitting) + " free for it."
                                : misfit_text(st, why);
            if (top_dog && soonest) {
                n.estimate = soonest;
                n.estimateValid = 1;
            }
            top_dog = false;
            return;
        }
        take(machines[chosen[0]], st, c);
        for (size_t k = 1; k < chosen.size(); k++)
            take_machine(machines[chosen[k]], st, c);
        free -= (long)chosen.size();
        for (size_t m : chosen)
            plan.starts.push_back({i, m});
    };
    while (heaped > 0 && (free > 0 || top_dog)) {
        std::pop_heap(order.begin(), order.begin() + (long)heaped, after);
        consider(order[--heaped]);
    }
    // The rest no longer change what the cluster holds.
    if (!all_notes) plan.unreached.assign(steps.size(), 0);
    for (size_t k = 0; k < heaped; k++)
        if (all_notes)
            plan.notes[order[k]] = qd_unreached_note(steps[order[k]], c);
        else
            plan.unreached[order[k]] = 1;
    return plan;
}

} // namespace
