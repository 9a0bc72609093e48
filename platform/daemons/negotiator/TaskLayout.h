#ifndef QD_TASKLAYOUT_H
#define QD_TASKLAYOUT_H

#include <string>
#include <vector>

class Step;
struct SchedStep;

// How the tasks of a parallel step spread over machines, as its job command
// file says: node (a number, or a minimum and a maximum), tasks_per_node,
// total_tasks, blocking and task_geometry. Steps of other kinds take one
// machine and have no layout.

// The machines st asks for: out.machinesMin, machinesMax and, for a step
// blocked without limit, tasksToPack (its tasks fill the CPUs of as many
// machines as they need).
void qd_step_machines(const Step& st, SchedStep& out);

// The host of each task of st, by task id, once hosts are chosen (cpus the
// processors of each); empty for a step that has no parallel tasks.
//   task_geometry: group k of the geometry on hosts[k];
//   blocking n: tasks in blocks of n, one block per host;
//   blocking unlimited: each host takes as many tasks as it has CPUs;
//   total_tasks: spread evenly, the first hosts one more when they do not
//     divide, consecutive ids on one host;
//   tasks_per_node (default 1): that many on each host.
std::vector<std::string> qd_task_layout(const Step& st, const std::vector<std::string>& hosts,
                                        const std::vector<int>& cpus);

#endif
