#ifndef QD_SCHEDULER_H
#define QD_SCHEDULER_H

#include <map>
#include <string>
#include <vector>

#include "model/StepResources.h"
#include "support/Expression.h"

// The central manager's scheduling rules as pure functions over machines
// and steps: what a cycle decides depends on nothing but its arguments, so
// the rules can be tried on any fixture. Dispatch.cpp gathers the inputs
// from the startds, the schedds and the configuration (ScheduleInput.h) and
// carries out the starts.

struct SchedMachine {
    std::string name;
    int slots = 0; // steps it runs at once
    int used = 0;  // steps it holds
    // The class slots it offers (CLASS); with none configured it runs
    // steps of every class.
    bool classesConfigured = false;
    std::map<std::string, long> classSlots, classUsed;
    QdAmounts resources, resourcesUsed;
    double machprio = 0;
    // The active reservation that holds the machine: it takes only the
    // steps bound to it, and others too when the reservation is shared.
    // Empty when none.
    std::string reservedFor;
    bool reservedShared = false;
    // Named in a MACHPRIO expression.
    double loadAvg = 0, speed = 1;
    long realMemoryMb = 0, freeMemoryMb = 0;
    int cpus = 0, customMetric = 0;
};

struct SchedStep {
    std::string id, user, group, cls;
    long queued = 0;   // the job's queue date
    int userPrio = 50; // the user priority of the step
    bool favored = false;
    // Set by qd_set_system_priorities.
    int userSysprio = 0, groupSysprio = 0, classSysprio = 0;
    long sysprio = 0, qSysprio = 0;
    QdAmounts needs;  // what it asks of a machine (and of the cluster's floating resources)
    bool idle = true; // waiting; otherwise it holds a machine now
    bool dependencyWaits = false;
    // A reservation that the step waits for; empty when none.
    std::string waitsForReservation;
    // The active reservation (occurrence) the step is bound to: it runs
    // only on the machines that reservation holds. Empty when none.
    std::string reservation;
    long endsBy = 0; // a step that holds a machine: when its wall-clock limit ends it (0: none)
    // The machines a parallel step runs on (TaskLayout.h): as many as fit
    // up to the maximum, at least the minimum; with tasksToPack, as many as
    // their CPUs need to hold that many tasks.
    int machinesMin = 1, machinesMax = 1, tasksToPack = 0;
};

struct SchedClass {
    long maxjobs = -1; // in the cluster at once; negative: none
    long running = 0;
    std::map<std::string, long> userMaxjobs, userRunning;
};

struct SchedCluster {
    long now = 0;
    // The consumable resources the scheduler counts; others are ignored.
    std::map<std::string, int, QdNameLess> scheduleBy;
    // Floating resources: amounts of the whole cluster, and in use.
    QdAmounts floating, floatingUsed;
    std::map<std::string, SchedClass> classes;
    // The maxjobs of users and groups ([user] and [group] stanzas;
    // negative: none), and the steps of each that hold a machine.
    std::map<std::string, long> userMaxjobs, userRunning, groupMaxjobs, groupRunning;
    // Priorities of the configuration, by name.
    std::map<std::string, int> userPriority, groupPriority, classPriority;
};

// What a cycle says of one step it did not start.
struct SchedNote {
    unsigned reasons = 0; // Step::REASON_* bits
    std::string message;
    long estimate = 0;
    int estimateValid = 0;
};

struct SchedPlan {
    // (step, machine) indices in the order the starts are made; a step of
    // several machines has one for each, one after the other.
    std::vector<std::pair<size_t, size_t>> starts;
    // One per step; empty for steps that start or hold a machine.
    std::vector<SchedNote> notes;
    // Of a plan made with its notes left: per step, 1 when the cycle did not
    // reach it and its note is qd_unreached_note's.
    std::vector<char> unreached;
};

// Each step's system priority: the SYSPRIO expression over the step's
// context (ClassSysprio, GroupSysprio, UserSysprio, UserPrio, QDate, and
// the counts of the user's and the group's steps: UserQueuedJobs,
// UserRunningJobs, UserTotalJobs, GroupQueuedJobs, GroupRunningJobs,
// GroupTotalJobs), held within 32 bits; an empty expression is the
// default, first come first served ("0 - QDate"). The queue system priority
// orders each user's waiting steps by their user priority: the user's
// system priorities are dealt out again, the highest to the step of the
// highest user priority.
void qd_set_system_priorities(std::vector<SchedStep>& steps, const SchedCluster& cluster,
                              const QdExpression& sysprio);

// Each machine's MACHPRIO over its context (Cpus, LoadAvg, Memory,
// FreeRealMemory, Speed, CustomMetric, MaxStarters, FreeSlots,
// RunningSteps, and the free amount of each consumable resource under
// its name); an empty expression is FreeSlots.
void qd_set_machine_priorities(std::vector<SchedMachine>& machines, const QdExpression& machprio);

// The order in which waiting steps are given out: favored steps first,
// then the higher queue system priority, then the earlier queue date.
bool qd_schedules_before(const SchedStep& a, const SchedStep& b);

// One cycle: each waiting step, in that order, goes to the machine of the
// highest MACHPRIO that has a free slot, a free slot of its class and room
// for the resources it asks, unless its user, its group, its class, its
// user in the class, or the cluster's floating resources hold it back. The amounts of machines,
// classes and the cluster count the starts of the plan as it is made.
SchedPlan qd_schedule(std::vector<SchedMachine>& machines, const std::vector<SchedStep>& steps,
                      SchedCluster& cluster);
// The same, but the notes of the waiting steps the cycle does not reach
// (once no slot is free and the top dog has its estimate) are left to be
// made when asked (SchedPlan::unreached).
SchedPlan qd_schedule_reached(std::vector<SchedMachine>& machines,
                              const std::vector<SchedStep>& steps, SchedCluster& cluster);
// The note of a waiting step that the cycle did not reach: what the step
// asks and the cluster as the plan left it decide it.
SchedNote qd_unreached_note(const SchedStep& st, const SchedCluster& cluster);

#endif
