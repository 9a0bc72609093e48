/*
 * Turns a model node with its machines, tasks, task instances and CPU usage into a tree of plain
 * records, and releases the contents of such a tree. Building runs from the top down: each Create
 * function makes its record and then calls the Create functions for the parts below, handing tasks
 * and instances a pointer back to their parent. A null model object gives a null record. The Free
 * functions release texts and child records but not the record they are given, whose memory is
 * left to the caller, and they accept null.
 */
#include <cstring>
#include <string>
#include <unordered_set>

#include "RecordAlloc.h"
#include "Records.h"
#include "model/Node.h"
#include "model/Step.h"
#include "model/Task.h"
#include "support/FormatUtil.h"

namespace {

// Collects the distinct "name(amount)" items of a node's requirements.
class Harvester : public ResourceReqFunctor {
  public:
    int operator()(QdResourceReq* req) override {
        // The amount is written as a plain number for every resource here, unlike
        // qdq_resource_item(), which abbreviates memory amounts.
        string item = req->name + "(" + string(req->amount) + ")";
        if (!std::strstr(text.data(), item.data())) {
            if (!text.empty()) text += " ";
            text += item;
        }
        return 1;
    }
    string text;
};

// Lists each distinct item once, in the order of first appearance: the set only answers whether an
// item was seen, and the vector keeps the order. For a(1), b(2), a(1) the result holds a(1) and
// b(2). The same name with another amount is a different item.
char* task_resources(Task* task) {
    Vector<string> items(0, 5);
    std::unordered_set<std::string> seen;
    for (const QdResourceReq& r : task->resourceReqs.reqs) {
        string item = qdq_resource_item(r);
        if (seen.insert(item.data()).second) items.insert(item);
    }
    return VectorStringToChar3(&items);
}

} // namespace

// Shared by the task records and the long listing, so both write an amount alike: memory resources
// through the byte formatter, others as the bare number.
string qdq_resource_item(const QdResourceReq& r) {
    string value;
    if (isMemoryResource(r.name.data()))
        AbbreviatedByteFormat3(value, (long)r.amount);
    else
        value = string(r.amount);
    return r.name + "(" + value + ")";
}

_qdq_node* Create_QDQ_NODE(Node* node, _qdq_step* owner, Step* step) {
    if (!node) return nullptr;
    _qdq_node* r = qdq_alloc<_qdq_node>();
    r->node = node;
    r->name = qdq_copy(node->name);
    r->node_min = node->minInstances;
    r->node_max = node->maxInstances;
    r->requirements = qdq_copy(node->requirements);
    r->preferences = qdq_copy(node->preferences);

    // Built once for the step and lent to each Create_QDQ_MACH call in the loop, since all
    // machines of the node belong to the same step.
    StepMachineStates states(step);
    StepVars* v = step ? step->stepVars() : nullptr;
    // Becomes 1 only when StepVars exist and carry the HOLDFAST bit, otherwise 0; the && reduces
    // the masked value to a truth value.
    int vip = v && (v->flags & StepVars::HOLDFAST);
    r->machine_count = node->machines.size();
    r->machines = qdq_array<_qdq_mach>(r->machine_count);
    for (int i = 0; i < r->machine_count; i++) {
        const NodeMachine& m = node->machines[i];
        r->machines[i] = Create_QDQ_MACH(m.name.data(), &states, &m, vip);
    }

    Harvester h;
    node->resourceReqs.traverse(h);
    r->resources = qdq_copy(h.text);

    r->task_count = node->taskCount();
    r->tasks = qdq_array<_qdq_task>(r->task_count);
    // The cursor c carries the list position between calls: first() sets it for i = 0 and next()
    // moves it on, so the tasks must be taken in this order.
    ContextList<Task>::Link* c = nullptr;
    for (int i = 0; i < r->task_count; i++)
        r->tasks[i] = Create_QDQ_TASK(i == 0 ? node->tasks.first(c) : node->tasks.next(c), r);
    r->qdq_step = owner;
    return r;
}

// The arrays are released together with their counts, so the counts must still match the arrays.
// The model node and the owning step are not owned by the record; those pointers are only cleared.
void Free_QDQ_NODE(_qdq_node* r) {
    if (!r) return;
    qdq_free_array(r->machines, r->machine_count, Free_QDQ_MACH);
    qdq_free_array(r->tasks, r->task_count, Free_QDQ_TASK);
    for (char** p : {&r->name, &r->requirements, &r->preferences, &r->resources})
        qdq_free_text(*p);
    r->node = nullptr;
    r->qdq_step = nullptr;
}

_qdq_task* Create_QDQ_TASK(Task* task, _qdq_node* owner) {
    if (!task) return nullptr;
    _qdq_task* r = qdq_alloc<_qdq_task>();
    r->task = task;
    r->node = owner;
    r->name = qdq_copy(task->name);
    r->task_type = task->parallelType;
    // A task without TaskVars keeps the executable fields as qdq_alloc left them.
    if (TaskVars* tv = task->taskVars()) {
        r->executable = qdq_copy(tv->executable);
        r->exec_args = qdq_copy(tv->execArgs);
        r->exec_base = qdq_copy(tv->execBase);
        r->exec_path = qdq_copy(tv->execPath);
        r->exec_size = tv->execSize;
    }
    r->resources = task_resources(task);
    r->instance_count = task->instances.count();
    r->instances = qdq_array<_qdq_task_inst>(r->instance_count);
    ContextList<TaskInstance>::Link* c = nullptr;
    for (int i = 0; i < r->instance_count; i++)
        r->instances[i] =
            Create_QDQ_TASK_INST(i == 0 ? task->instances.first(c) : task->instances.next(c), r);
    return r;
}

void Free_QDQ_TASK(_qdq_task* r) {
    if (!r) return;
    qdq_free_array(r->instances, r->instance_count, Free_QDQ_TASK_INST);
    for (char** p :
         {&r->name, &r->executable, &r->exec_args, &r->exec_base, &r->exec_path, &r->resources})
        qdq_free_text(*p);
    r->task = nullptr;
    r->node = nullptr;
}

// The instance record does not keep a pointer to the model instance; it copies what it needs and
// points back only to its task record.
_qdq_task_inst* Create_QDQ_TASK_INST(TaskInstance* inst, _qdq_task* owner) {
    if (!inst) return nullptr;
    _qdq_task_inst* r = qdq_alloc<_qdq_task_inst>();
    r->task = owner;
    r->task_id = inst->taskId;
    r->state_name = strdupx(inst->stateName());
    // An instance with no machine name gets no machine record, which is why Free_QDQ_TASK_INST
    // tests mach first. The machine is made from its name alone, without states or node data.
    if (!inst->machineName.empty())
        r->mach = Create_QDQ_MACH(inst->machineName.data(), nullptr, nullptr, 0);
    // There is exactly one CPU record for each instance, held in an array of one so that it can be
    // freed with the array helper.
    r->cpu_count = 1;
    r->cpus = qdq_array<_qdq_task_cpu>(1);
    r->cpus[0] = Create_QDQ_TASK_CPU(&inst->cpuUsage);
    return r;
}

void Free_QDQ_TASK_INST(_qdq_task_inst* r) {
    if (!r) return;
    if (r->mach) {
        Free_QDQ_MACH(r->mach);
        // The machine hangs on a single pointer and not in an array, so both steps are done here:
        // first its contents, then the block itself.
        std::free(r->mach);
        r->mach = nullptr;
    }
    qdq_free_array(r->cpus, r->cpu_count, Free_QDQ_TASK_CPU);
    qdq_free_text(r->state_name);
    r->task = nullptr;
}

_qdq_task_cpu* Create_QDQ_TASK_CPU(const CpuUsage* usage) {
    if (!usage) return nullptr;
    _qdq_task_cpu* r = qdq_alloc<_qdq_task_cpu>();
    r->cpu_text = qdq_copy(string(*usage));
    return r;
}

void Free_QDQ_TASK_CPU(_qdq_task_cpu* r) {
    if (r) qdq_free_text(r->cpu_text);
}
