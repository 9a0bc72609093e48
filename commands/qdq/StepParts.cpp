/*
 * Builds and frees the smaller records that hang from a step record: machines, usage, limits and
 * adapter requirements. The Create functions return null for a null source and otherwise copy
 * texts into storage the record owns. The matching Free functions release those contents but not
 * the record's own block, which is left to the caller.
 */
#include "RecordAlloc.h"
#include "Records.h"
#include "model/AdapterReq.h"
#include "model/Placement.h"
#include "model/Step.h"
#include "model/StepVars.h"

// The map holds pointers to the step's machines, so the step and its machine list must stay in
// place while this is used. A null step leaves the map empty, and every lookup then finds nothing.
StepMachineStates::StepMachineStates(Step* step) {
    if (!step) return;
    by_name_.reserve((size_t)step->machineCount());
    for (const StepMachine& m : step->machines)
        by_name_.emplace(m.name.data(), &m);
}

// A null name is looked up as the empty string. An unknown name gives null, which Create_QDQ_MACH
// turns into "IDLE".
const char* StepMachineStates::state(const char* name) const {
    auto it = by_name_.find(name ? name : "");
    return it == by_name_.end() ? nullptr : it->second->stateName();
}

// The optional arguments decide how much is filled: with neither states nor placement the record
// carries just the name. vip has an effect only together with a placement, whose address it
// copies.
_qdq_mach* Create_QDQ_MACH(const char* name, const StepMachineStates* states,
                           const NodeMachine* placement, int vip) {
    if (!name) return nullptr;
    _qdq_mach* r = qdq_alloc<_qdq_mach>();
    r->name = strdupx(name);
    if (states) {
        const char* s = states->state(name);
        r->state_name = strdupx(s ? s : "IDLE");
    }
    if (!placement) return r;
    r->cpu_count = placement->cpuUsages.size();
    r->cpus = qdq_array<_qdq_task_cpu>(r->cpu_count);
    for (int i = 0; i < r->cpu_count; i++)
        r->cpus[i] = Create_QDQ_TASK_CPU(&placement->cpuUsages[i]);
    if (vip) r->vip = qdq_copy(placement->address);
    return r;
}

void Free_QDQ_MACH(_qdq_mach* r) {
    if (!r) return;
    qdq_free_array(r->cpus, r->cpu_count, Free_QDQ_TASK_CPU);
    qdq_free_text(r->name);
    qdq_free_text(r->vip);
    qdq_free_text(r->state_name);
}

// A step without machines has no usage record, which the -x table shows as "none recorded". Host
// and speed come from the first machine, while both usage figures belong to the whole step.
_qdq_usage* Create_QDQ_USAGE(Step* step) {
    if (!step || step->machineCount() < 1) return nullptr;
    int pos = 0;
    StepMachine* first = step->getFirstMachine(pos);
    if (!first) return nullptr;
    _qdq_usage* r = qdq_alloc<_qdq_usage>();
    r->running_host = qdq_copy(first->name);
    r->machine_speed = first->speed;
    r->starter_rusage = step->starterUsage;
    r->step_rusage = step->stepUsage;
    return r;
}

void Free_QDQ_USAGE(_qdq_usage* r) {
    if (r) qdq_free_text(r->running_host);
}

_qdq_limits* Create_QDQ_LIMITS(StepVars* v) {
    if (!v) return nullptr;
    _qdq_limits* r = qdq_alloc<_qdq_limits>();
    auto pair = [](const QdLimit& l, int64_t& hard, int64_t& soft) {
        // The pair is adjusted in local copies, so the step variables keep the limits as they were
        // given.
        long h = l.hard, s = l.soft;
        AdjustSoftLimit64(h, s);
        hard = h;
        soft = s;
    };
    pair(v->cpuLimit, r->cpu_hard, r->cpu_soft);
    pair(v->dataLimit, r->data_hard, r->data_soft);
    pair(v->coreLimit, r->core_hard, r->core_soft);
    pair(v->fileLimit, r->file_hard, r->file_soft);
    pair(v->rssLimit, r->rss_hard, r->rss_soft);
    pair(v->stackLimit, r->stack_hard, r->stack_soft);
    pair(v->stepCpuLimit, r->step_cpu_hard, r->step_cpu_soft);
    pair(v->wallClockLimit, r->wall_clock_hard, r->wall_clock_soft);
    // The checkpoint limits are plain ints in the record, so they are narrowed first and then
    // adjusted by the 32-bit form.
    r->ckpt_hard = (int)v->ckptTimeLimit.hard;
    r->ckpt_soft = (int)v->ckptTimeLimit.soft;
    AdjustSoftLimit32(r->ckpt_hard, r->ckpt_soft);
    pair(v->asLimit, r->as_hard, r->as_soft);
    pair(v->nprocLimit, r->nproc_hard, r->nproc_soft);
    pair(v->memlockLimit, r->memlock_hard, r->memlock_soft);
    pair(v->locksLimit, r->locks_hard, r->locks_soft);
    pair(v->nofileLimit, r->nofile_hard, r->nofile_soft);
    return r;
}

_qdq_adapter_req* Create_QDQ_ADAPTER_REQ(AdapterReq* req) {
    if (!req) return nullptr;
    _qdq_adapter_req* r = qdq_alloc<_qdq_adapter_req>();
    r->name = qdq_copy(req->name);
    r->comm = qdq_copy(req->comm);
    r->subsystem = req->subsystem;
    r->adapter_sharing = req->sharing;
    r->comm_level = req->comm_level;
    r->adapter_instances = req->instances;
    // Borrowed from the step, not copied: the pointer is good only as long as the step is held,
    // and the Free function clears it without releasing it.
    r->adapter_req = req;
    return r;
}

void Free_QDQ_ADAPTER_REQ(_qdq_adapter_req* r) {
    if (!r) return;
    qdq_free_text(r->name);
    qdq_free_text(r->comm);
    r->adapter_req = nullptr;
}

// No switch record is made for any step, so its Free counterpart has nothing to release.
_qdq_switch* Create_QDQ_SWITCH(Step*) {
    return nullptr;
}
void Free_QDQ_SWITCH(_qdq_switch*) {}

// Joins the strings with single spaces: "A=1" and "B=2" give "A=1 B=2". A string that itself
// contains a space cannot be told apart afterwards. The caller owns the result.
char* VectorStringToChar3(Vector<string>* list) {
    if (!list) return nullptr;
    string out;
    for (int i = 0; i < list->size(); i++) {
        if (i) out += " ";
        out += (*list)[i];
    }
    return qdq_copy(out);
}
