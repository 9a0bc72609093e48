#ifndef QD_STEPPLACEMENT_H
#define QD_STEPPLACEMENT_H

#include <string>
#include <vector>

class Step;
class Task;

// Where the tasks of a parallel step run. A placement is the host of each
// task in the order of the task ids (ranks): the step's machines are its
// distinct hosts in order of first appearance, and each task of the step's
// parallel task group gets an instance there. The central manager makes it,
// the schedd keeps it with the step and each startd runs the instances on
// its own machine.
namespace StepPlacement {

// The task group whose instances run (the parallel one), NULL for a step
// without one.
Task* parallelTask(const Step& st);
// Records taskHosts as the step's placement; its machines run the step,
// in a tree of the configured fan-out (HIERARCHICAL_FANOUT).
void place(Step& st, const std::vector<std::string>& taskHosts);
// The host of each task, by task id; empty for a step not placed by tasks.
std::vector<std::string> taskHosts(const Step& st);
// Forgets where the step ran: machines, node machines, task instances and
// the tree's fan-out.
void clear(Step& st);

// The per-machine state of a part of a step placed on several machines.
extern const char* const PART_RUNS;     // dispatched, its tasks not ended
extern const char* const PART_ENDED;    // all its tasks ended with status 0
extern const char* const PART_FAILED;   // a task ended otherwise: it ends the step
extern const char* const PART_VACATED;  // ended unfinished (vacated, or lost)
extern const char* const PART_REJECTED; // its machine did not take it: it never ran

} // namespace StepPlacement

#endif
