/*
 * Copies a Step into the flat record that the listings read, and releases it again.
 * Create_QDQ_STEP takes a reference on the step, fills the fields every listing needs, adds the
 * details at full depth, and composes the flag word from the fields already set. Free_QDQ_STEP
 * undoes this and gives the reference back, leaving the record's own block to the caller. The hold
 * flags are translated by qdq_state_flags, which also serves steps read without a Step object.
 */
#include <cstring>
#include <ctime>
#include <new>

#include "Qdq.h"
#include "RecordAlloc.h"
#include "Records.h"
#include "model/Affinity.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Atoi.h"

// An empty text becomes null, so a reader can test the pointer alone.
static char* text_or_null(const string& s) {
    return s.empty() ? nullptr : qdq_copy(s);
}

// Returns an allocated copy, not the literal, because Free_QDQ_STEP releases these fields like the
// other texts.
static char* bool_text(bool b) {
    return strdupx(b ? "True" : "False");
}

// The two special settings are shown as words; any other setting shows the blocking factor in
// digits.
static char* blocking_text(const StepVars* v) {
    if (v->blocking == StepVars::BLOCKING_UNSPECIFIED) return strdupx("UNSPECIFIED");
    if (v->blocking == StepVars::BLOCKING_UNLIMITED) return strdupx("UNLIMITED");
    return qdq_copy(string(v->blockingFactor));
}

// Names the three options in array order with one space between them.
static char* mcm_affinity_text(const Step* st) {
    string s;
    for (int i = 0; i < 3; i++) {
        if (i) s += " ";
        s += enum_to_string((AffinityOption_t)st->mcmAffinity[i]);
    }
    return qdq_copy(s);
}

// What the step variables give the record.
static void copy_step_vars(QDQ_STEP* r, StepVars* v) {
    r->account = qdq_copy(v->account);
    r->blocking = blocking_text(v);
    r->limits = Create_QDQ_LIMITS(v);
    r->comment = qdq_copy(v->comment);
    r->environment = VectorStringToChar3(&v->environment());
    r->err_file = qdq_copy(v->errorFile);
    r->in_file = qdq_copy(v->inputFile);
    r->out_file = qdq_copy(v->outputFile);
    // A negative size is recorded as 0.
    r->image_size = v->imageSize < 0 ? 0 : v->imageSize;
    r->large_page = v->largePage;
    r->holdfast_job = (v->flags & StepVars::HOLDFAST) ? 1 : 0;
    // An identifier that does not convert is recorded as -1, whatever value the conversion
    // returned.
    int err = 0;
    r->holdfast_job_id = atoi32x(v->holdfastJobId.data(), &err);
    if (err) r->holdfast_job_id = -1;
    r->iwd = qdq_copy(v->initialDir);
    r->shell = qdq_copy(v->shell);
    r->group = qdq_copy(v->group);
    r->hold_type = v->hold;
    r->notification = v->notification;
    r->notify_user = qdq_copy(v->notifyUser);
    r->hold_until = v->startdate;
    r->restart_same_nodes = (v->flags & StepVars::RESTART_ON_SAME_NODES) ? 1 : 0;
    r->restart_from_ckpt = (v->flags & StepVars::RESTART_FROM_CKPT) ? 1 : 0;
    r->ckpt_dir = qdq_copy(v->ckptDir);
    // One trailing slash is removed: "/ckpt/" becomes "/ckpt". The length test keeps the root
    // directory "/" from turning into an empty text.
    size_t n = std::strlen(r->ckpt_dir);
    if (n > 1 && r->ckpt_dir[n - 1] == '/') r->ckpt_dir[n - 1] = '\0';
    r->ckpt_file = qdq_copy(v->ckptFile);
    r->ckpt_execute_dir = qdq_copy(v->ckptExecuteDir);
    r->mpich = (v->flags & StepVars::MPICH) ? 1 : 0;
    // Depends on holdfast_job, so it has to follow the assignment above.
    if (r->holdfast_job) r->vip = qdq_copy(v->vip);
    r->coschedule = (v->flags & StepVars::COSCHEDULE) ? 1 : 0;
    r->smt_required = v->smtRequired;
}

// Translates the library's hold bits into the listing's own flags, bit by bit, since the two sets
// are numbered independently. StandardTable::takeRecord uses it directly, and compose_flags builds
// on it.
unsigned qdq_state_flags(unsigned lib, int checkpointing) {
    unsigned f = 0;
    if (lib & Step::USER_HOLD) f |= QDQ_USER_HOLD;
    if (lib & Step::SYSTEM_HOLDS) f |= QDQ_SYSTEM_HOLD;
    if (lib & Step::MOVE_HOLD) f |= QDQ_MOVE_HOLD;
    if (checkpointing) f |= QDQ_CHECKPOINTING;
    return f;
}

// Reads step, step_type, job_kind, sharing, checkpoint and restart from the record, so those must
// be filled first. For example, type 1 with sharing 3 adds QDQ_PARALLEL and QDQ_NOT_SHARED.
static unsigned compose_flags(const QDQ_STEP* r, unsigned lib, const StepVars* v) {
    unsigned f = qdq_state_flags(lib, r->step->checkpointing);
    if (lib & Step::FAVORED) f |= QDQ_FAVORED;
    // Indexed by step type. Type 3 has the value 0 and so adds no flag, and a type outside 0 to 4
    // is skipped.
    static const unsigned by_type[] = {QDQ_SERIAL, QDQ_PARALLEL, QDQ_PVM, 0, QDQ_CORESPAN};
    if (r->step_type >= 0 && r->step_type <= 4) f |= by_type[r->step_type];
    if (r->job_kind == Job::BATCH) f |= QDQ_BATCH;
    if (r->job_kind == Job::INTERACTIVE) f |= QDQ_INTERACTIVE;
    static const unsigned by_sharing[] = {QDQ_SHARED, QDQ_SHARED_STEP, QDQ_NOT_SHARED_STEP,
                                          QDQ_NOT_SHARED, QDQ_SLICE_NOT_SHARED};
    if (r->sharing >= 0 && r->sharing <= 4) f |= by_sharing[r->sharing];
    // Without step variables no checkpoint, restart or staging flag is set, not even
    // QDQ_NO_RESTART. With them exactly one of the two restart flags is set, and inbound staging
    // takes precedence over outbound.
    if (v) {
        if (r->checkpoint == StepVars::CHECKPOINT_NO) f |= QDQ_CKPT_NO;
        if (r->checkpoint == StepVars::CHECKPOINT_YES) f |= QDQ_CKPT_YES;
        if (r->checkpoint == StepVars::CHECKPOINT_INTERVAL) f |= QDQ_CKPT_INTERVAL;
        f |= r->restart ? QDQ_RESTART : QDQ_NO_RESTART;
        if (v->flags & StepVars::DSTG_INBOUND)
            f |= QDQ_DSTG_INBOUND;
        else if (v->flags & StepVars::DSTG_OUTBOUND)
            f |= QDQ_DSTG_OUTBOUND;
    }
    return f;
}

// What only the long and custom listings read of a step.
static void copy_details(QDQ_STEP* r, Step* st, StepVars* v) {
    r->step_name = qdq_copy(st->name);
    r->tracker = qdq_copy(st->tracker);
    r->tracker_args = qdq_copy(st->trackerArgs);
    r->umask = qdq_copy(st->umask);
    r->dependency = qdq_copy(st->dependency);
    if (v) r->dstg_dependency = qdq_copy(v->dstgDependency);
    r->task_geometry = qdq_copy(st->taskGeometry);

    r->adapter_req_count = st->adapterReqs.count();
    r->adapter_reqs = qdq_array<_qdq_adapter_req>(r->adapter_req_count);
    // The list is walked through this cursor: first sets it and next moves it on, so the calls
    // must run in index order. The nodes below are read the same way.
    ContextList<AdapterReq>::Link* ac = nullptr;
    for (int i = 0; i < r->adapter_req_count; i++)
        r->adapter_reqs[i] =
            Create_QDQ_ADAPTER_REQ(i == 0 ? st->adapterReqs.first(ac) : st->adapterReqs.next(ac));

    r->reservation_id = text_or_null(st->reservationId);
    r->requested_reservation_id = text_or_null(st->requestedReservationId);
    // A user-defined set is shown by its own name, any other kind by the name of its enum value.
    r->rset = st->rsetSupport == RSET_USER_DEFINED
                  ? qdq_copy(st->rsetName)
                  : strdupx(enum_to_string((RSetSupportType)st->rsetSupport));
    r->mcm_affinity = mcm_affinity_text(st);
    r->task_affinity = qdq_copy(st->coreReq.to_string());
    if (v) copy_step_vars(r, v);

    r->node_count = st->nodeCount();
    r->nodes = qdq_array<_qdq_node>(r->node_count);
    ContextList<Node>::Link* nc = nullptr;
    for (int i = 0; i < r->node_count; i++)
        r->nodes[i] = Create_QDQ_NODE(i == 0 ? st->nodes.first(nc) : st->nodes.next(nc), r, st);

    unsigned lib = st->flags();
    r->stripe_min_networks = bool_text(lib & Step::STRIPE_MIN_NETWORKS);
    r->recurring = bool_text(st->reservationRecurring == 1);
    // Set just for a soft reservation; otherwise the field is left alone.
    if (st->reservationFlags & Step::RESERVATION_SOFT) r->reservation_soft = strdupx("(soft)");
    r->preempt_history = st->preemptHistory;
}

QDQ_STEP* Create_QDQ_STEP(Step* st, QDQ_JOB* job, QdqRecordDepth depth) {
    // The block comes from the C-style allocator, and the constructor is run in it because the
    // record has string members. It is later released with free, which runs no destructor.
    QDQ_STEP* r = new (qdq_alloc<QDQ_STEP>()) QDQ_STEP();
    r->step = st;
    // Keeps the step alive as long as the record points to it; Free_QDQ_STEP gives the reference
    // back.
    st->get_ref("QDQ_STEP* Create_QDQ_STEP(Step*, QDQ_JOB*)");
    unsigned lib = st->flags();
    StepVars* v = st->stepVars();

    r->job_number = job->job_number;
    r->step_number = st->number;
    // The job's identifier without its number.
    r->host = strdupx(job->schedd_host ? job->schedd_host : "");
    r->step_type = st->mode;
    Job* owner = st->job();
    // A step that belongs to no job is treated as batch.
    r->job_kind = owner ? owner->kind : Job::BATCH;
    r->dispatch_date = st->dispatchTime;
    r->eligibility_date = st->eligibilityTime;
    r->completion_date = st->completionDate;
    r->completion_code = st->completionCode;
    r->state = st->state;
    r->user_priority = st->prio;
    r->sysprio = st->sysprio;
    r->user_hold_time = st->userHoldTime;
    // The stored time covers earlier holds, so a hold still in force adds the time since it began:
    // 100 seconds stored and a hold begun 40 seconds ago give 140.
    if (lib & Step::USER_HOLD) r->user_hold_time += std::time(nullptr) - st->holdStartTime;
    r->class_sysprio = st->classSysprio;
    r->group_sysprio = st->groupSysprio;
    r->user_sysprio = st->userSysprio;
    r->q_sysprio = st->qSysprio;
    r->prev_q_sysprio = st->prevQSysprio;

    r->machine_count = st->machineCount();
    r->machines = qdq_array<_qdq_mach>(r->machine_count);
    int pos = 0;
    for (int i = 0; i < r->machine_count; i++) {
        // pos is the walk's cursor and is carried from one call to the next. If the walk yields no
        // machine, the slot stays null; StandardTable::take tests for that before it reads the
        // name.
        StepMachine* m = i == 0 ? st->getFirstMachine(pos) : st->getNextMachine(pos);
        // Only the name is recorded here: no state, processors or address.
        r->machines[i] = m ? Create_QDQ_MACH(m->name.data(), nullptr, nullptr, 0) : nullptr;
    }

    r->sharing = st->sharing;
    r->usage = Create_QDQ_USAGE(st);
    r->bulk_xfer = (lib & Step::BULKXFER) ? 1 : 0;
    r->ckpt_start_time = st->ckptStartTime;
    r->good_ckpt_time = st->goodCkptTime;
    r->ckpt_elapse_time = st->ckptElapseTime;
    r->fail_ckpt_time = st->failCkptTime;
    r->ckpt_accum_time = st->ckptAccumTime;
    r->preemptable = st->preemptable;
    r->preempt_wait_count = st->preemptWaitList.size();
    r->cpus_per_core = st->cpusPerCore;
    r->parallel_threads = st->parallelThreads;
    if (v) {
        r->job_class = qdq_copy(v->jobClass);
        r->cluster_option = qdq_copy(v->cluster_option);
        // Both this and restart are read back by compose_flags, so they are set before the flags
        // are composed.
        r->checkpoint = v->checkpoint;
        r->restart = (v->flags & StepVars::RESTART) ? 1 : 0;
    }
    if (depth == QDQ_RECORD_FULL) copy_details(r, st, v);
    r->user_space_windows = 0;
    r->switch_rec = Create_QDQ_SWITCH(st);

    // Placed after the fields it reads, from the step type to the restart setting.
    r->flags = compose_flags(r, lib, v);
    // A plain pointer back to the owning job record, with no reference taken.
    r->qdq_job = job;
    r->preempt_initiator = st->preemptInitiator;
    r->fan_out = st->fanOut;
    return r;
}

void Update_QDQ_STEP(_qdq_step* r) {
    if (r) r->user_space_windows = 0;
}

// A string field gives its storage back and stays a valid empty string.
static void release_string(string& s) {
    // Destroying the string releases its storage, and constructing a new one in place leaves an
    // object that can still be assigned or destroyed. The step record is released with free, so no
    // destructor would do this later.
    s.~string();
    new (&s) string();
}

// Releases what the record owns but not the record itself, so the caller follows with free. A null
// record is ignored.
void Free_QDQ_STEP(QDQ_STEP* r) {
    if (!r) return;
    qdq_free_array(r->machines, r->machine_count, Free_QDQ_MACH);
    // The adapter records borrow pointers into the step, so they are dropped while the reference
    // on the step is still held.
    qdq_free_array(r->adapter_reqs, r->adapter_req_count, Free_QDQ_ADAPTER_REQ);
    qdq_free_array(r->nodes, r->node_count, Free_QDQ_NODE);
    if (r->usage) {
        // Contents first, then the block, and the pointer is cleared so that it cannot be released
        // twice.
        Free_QDQ_USAGE(r->usage);
        std::free(r->usage);
        r->usage = nullptr;
    }
    // The limits record holds only numbers, so freeing its block is enough.
    std::free(r->limits);
    r->limits = nullptr;
    if (r->switch_rec) {
        Free_QDQ_SWITCH(r->switch_rec);
        std::free(r->switch_rec);
        r->switch_rec = nullptr;
    }
    // Each text the record owns is released through this list. A new text field must be added here
    // as well, or its storage is leaked.
    for (char** p : {&r->host,
                     &r->step_name,
                     &r->tracker,
                     &r->tracker_args,
                     &r->umask,
                     &r->dependency,
                     &r->dstg_dependency,
                     &r->task_geometry,
                     &r->account,
                     &r->blocking,
                     &r->job_class,
                     &r->comment,
                     &r->environment,
                     &r->err_file,
                     &r->iwd,
                     &r->shell,
                     &r->group,
                     &r->in_file,
                     &r->out_file,
                     &r->notify_user,
                     &r->ckpt_dir,
                     &r->ckpt_file,
                     &r->ckpt_execute_dir,
                     &r->reservation_id,
                     &r->requested_reservation_id,
                     &r->rset,
                     &r->mcm_affinity,
                     &r->task_affinity,
                     &r->vip,
                     &r->recurring,
                     &r->stripe_min_networks,
                     &r->reservation_soft,
                     &r->cluster_option})
        qdq_free_text(*p);
    release_string(r->preempt_initiator);
    release_string(r->preempt_history);
    // Comes last because giving up the reference may end the step's life. The pointer is then
    // cleared, so nothing reaches the step through this record afterwards.
    if (r->step) r->step->rel_ref("void Free_QDQ_STEP(QDQ_STEP*)");
    r->step = nullptr;
}
