// One scheduling cycle over a queue of waiting steps and a set of machines:
// the system and machine priorities, then the plan. Prints the time of the
// best of five cycles.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "negotiator/Scheduler.h"
#include "support/Expression.h"

namespace {

// Machines of four slots, two classes, cpus and memory; steps of three
// classes (one that no machine offers, so each of those is tried on every
// machine), some asking for more than any machine has.
void fixture(int nsteps, int nmachines, std::vector<SchedMachine>& machines,
             std::vector<SchedStep>& steps, SchedCluster& c) {
    for (int i = 0; i < nmachines; i++) {
        SchedMachine m;
        m.name = "node" + std::to_string(i);
        m.slots = 4;
        m.classesConfigured = true;
        m.classSlots["short"] = 2;
        m.classSlots["long"] = 4;
        m.resources["ConsumableCpus"] = 16;
        m.resources["ConsumableMemory"] = 64ul << 30;
        m.cpus = 16;
        m.loadAvg = (i % 7) * 0.5;
        machines.push_back(m);
    }
    const char* classes[] = {"short", "long", "gpu"};
    for (int i = 0; i < nsteps; i++) {
        SchedStep s;
        s.id = "host.1." + std::to_string(i);
        s.user = "user" + std::to_string(i % 50);
        s.group = "group" + std::to_string(i % 5);
        s.cls = classes[i % 3];
        s.queued = 1700000000 + i;
        s.userPrio = i % 100;
        s.needs["ConsumableCpus"] = 1 + i % 8;
        s.needs["ConsumableMemory"] = (i % 10 == 0 ? 128ul : 2ul) << 30;
        steps.push_back(s);
    }
    c.scheduleBy["ConsumableCpus"] = 1;
    c.scheduleBy["ConsumableMemory"] = 1;
    c.classes["short"].maxjobs = 150;
    c.classPriority["short"] = 10;
}

} // namespace

int main(int argc, char** argv) {
    int nsteps = argc > 1 ? std::atoi(argv[1]) : 10000;
    int nmachines = argc > 2 ? std::atoi(argv[2]) : 100;
    std::string err;
    QdExpression sysprio =
        QdExpression::parse("ClassSysprio * 1000 + UserPrio - UserRunningJobs - QDate", err);
    QdExpression machprio = QdExpression::parse("Cpus * 10 - LoadAvg", err);
    double best = 1e9;
    size_t started = 0, notes = 0;
    for (int round = 0; round < 5; round++) {
        std::vector<SchedMachine> machines;
        std::vector<SchedStep> steps;
        SchedCluster c;
        fixture(nsteps, nmachines, machines, steps, c);
        auto t0 = std::chrono::steady_clock::now();
        qd_set_system_priorities(steps, c, sysprio);
        qd_set_machine_priorities(machines, machprio);
        SchedPlan p = qd_schedule(machines, steps, c);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        if (ms < best) best = ms;
        started = p.starts.size();
        notes = 0;
        for (const SchedNote& n : p.notes)
            notes += !n.message.empty();
    }
    std::printf("%6d steps, %4d machines: %8.1f ms per cycle (%zu started, %zu waiting with a "
                "reason)\n",
                nsteps, nmachines, best, started, notes);
    return 0;
}
