#ifndef QD_SCHEDULEINPUT_H
#define QD_SCHEDULEINPUT_H

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/StepTx.h"
#include "common/StartdMachines.h"
#include "negotiator/Scheduler.h"

class CycleNotes;
class Job;
class QdCluster;
class QdMachine;
class Step;

// The inputs of one scheduling cycle, built from what the startds and
// schedds report and what the configuration says; machines and hosts, steps
// and refs run in parallel.
struct ScheduleInput {
    std::vector<SchedMachine> machines;
    std::vector<QdMachine*> hosts;
    std::vector<SchedStep> steps;
    std::vector<std::pair<Job*, Step*>> refs;
    SchedCluster cluster;
    // Steps that run firmly bound to a series between its occurrences:
    // they are vacated and wait for the next one.
    std::vector<std::string> vacate;
};

// The configuration's part of a cycle's inputs: the counted and floating
// resources (SCHEDULE_BY_RESOURCES, FLOATING_RESOURCES), the classes'
// limits and the priorities of users, groups and classes. Read under the
// configuration lock.
void qd_configure_schedule(const QdCluster* cluster, SchedCluster& out);

// A machine that takes steps (its startd answered and is not drained), with
// its class slots and consumable resources: the CLASS and resources
// keywords of its stanza, else the global ones; ConsumableCpus and
// ConsumableMemory default to the processors and the memory its startd
// measured.
SchedMachine qd_schedule_machine(const QdCluster* cluster, const char* host,
                                 const StartdState& state);

// A cycle's inputs: the machines whose startds take steps, the cluster's
// steps that wait or hold a machine (each machine's usage counted from the
// steps its startd holds), their priorities; under the configuration lock.
ScheduleInput qd_schedule_input(const std::vector<StartdReport>& startds,
                                const std::vector<std::pair<Job*, Step*>>& steps, long now);
// The same for the steps of whole jobs.
ScheduleInput qd_schedule_input(const std::vector<StartdReport>& startds,
                                const std::vector<Job*>& jobs, long now);

// What the cycle decided, for the queries: each considered step's
// priorities, and for each that waits its reasons and messages. The input
// and the plan are kept as they are; a note is made when it is asked for.
void qd_record_schedule(ScheduleInput in, SchedPlan plan, long now);
// The notes of a cycle at now that qd_record_schedule keeps; the input's
// refs are not kept.
std::shared_ptr<const CycleNotes> qd_cycle_notes(ScheduleInput in, SchedPlan plan, long now);

struct QdMachineReport;
// The steps of the schedds that hold a machine, by step id: their class and
// what they ask of the machine (qd_step_resources).
typedef std::unordered_map<std::string, std::pair<std::string, QdAmounts>> QdHoldingSteps;
// The scheduler's view of the machines of a machine query whose startds
// answered: their configured and free class slots, their consumable
// resources (available and total), and the reservations that hold them;
// holding are the steps the schedds counted for the query.
void qd_scheduling_status(const QdCluster* cluster, std::vector<QdMachineReport>& machines,
                          const QdHoldingSteps& holding, long now);

// The floating resources of the cluster and what the steps that hold a
// machine now use of those the scheduler counts.
void qd_floating_resources(const QdCluster* cluster, QdAmounts& total, QdAmounts& used);

#endif
