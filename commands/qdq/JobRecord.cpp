/*
 * Converts a library Job into a plain QDQ_JOB record and releases it again. Create_QDQ_JOB copies
 * the job's texts, takes a reference on the job and builds one step record per step; Free_QDQ_JOB
 * undoes this. The record structure itself is left for the caller to free.
 */
#include "Qdq.h"
#include "RecordAlloc.h"
#include "Records.h"
#include "model/Job.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

QDQ_JOB* Create_QDQ_JOB(Job* job, QdqRecordDepth depth) {
    QDQ_JOB* r = qdq_alloc<QDQ_JOB>();
    r->job = job;
    // Keeps the job alive while the record points at it; Free_QDQ_JOB gives the reference back.
    job->get_ref("QDQ_JOB* Create_QDQ_JOB(Job*)");
    r->version = 10;
    r->job_number = job->number;
    r->job_name = qdq_copy(job->name());
    r->schedd_host = qdq_copy(job->scheddHost);
    r->submit_host = qdq_copy(job->submitHost);
    r->queue_date = job->queued;
    r->completion_date = job->completed;
    r->queue_key = job->queueKey;

    if (JobClusterInfo* mc = job->clusterInfo()) {
        r->scheduling_cluster = qdq_copy(mc->schedulingCluster);
        r->submitting_cluster = qdq_copy(mc->submittingCluster);
        r->sending_cluster = qdq_copy(mc->sendingCluster);
        r->requested_cluster = qdq_copy(mc->requestedCluster);
        r->schedd_history = VectorStringToChar4(&mc->scheddHistory, " ", 2048);
        r->outbound_schedds = VectorStringToChar4(&mc->outboundSchedds, " ", 2048);
        r->submitting_user = qdq_copy(mc->submittingUser);
    }
    if (Credential* c = job->credential()) {
        r->owner = qdq_copy(c->uname);
        r->uid = c->uid;
        r->unix_group = qdq_copy(c->gname);
        r->gid = c->gid;
        if (DCE_is_inuse) r->dce_principal = qdq_copy(c->dcePrincipal);
    }

    r->step_count = job->stepCount();
    r->job_type = 1;
    // A job without steps keeps a job_type of 1 and gets no step array.
    if (r->step_count < 1) return r;
    r->steps = qdq_array<QDQ_STEP>(r->step_count);
    ContextList<Step>::Link* cursor = nullptr;
    StepList* list = job->stepList();
    for (int i = 0; i < r->step_count; i++) {
        Step* st = i == 0 ? list->getFirstJobStep(cursor) : list->getNextJobStep(cursor);
        if (st)
            r->steps[i] = Create_QDQ_STEP(st, r, depth);
        else if (Cmd_Debug)
            dprintfx(3, "Warning: Cannot process step number %d of Job %s\n", i, r->job_name);
        Update_QDQ_STEP(r->steps[i]);
    }
    for (int i = 0; i < r->step_count; i++) {
        if (!r->steps[i]) continue;
        // The first step of type 1 or 2 decides and ends the search: step types 0, 2, 1 give
        // job_type 4.
        if (r->steps[i]->step_type == 1) {
            r->job_type = 2;
            break;
        }
        if (r->steps[i]->step_type == 2) {
            r->job_type = 4;
            break;
        }
    }
    return r;
}

void Free_QDQ_JOB(QDQ_JOB* r) {
    if (!r) return;
    qdq_free_array(r->steps, r->step_count, Free_QDQ_STEP);
    // Must name each text field that Create_QDQ_JOB fills; a field added there needs an entry here
    // or its text leaks.
    for (char** p :
         {&r->job_name, &r->schedd_host, &r->submit_host, &r->owner, &r->unix_group,
          &r->dce_principal, &r->scheduling_cluster, &r->submitting_cluster, &r->sending_cluster,
          &r->requested_cluster, &r->schedd_history, &r->outbound_schedds, &r->submitting_user})
        qdq_free_text(*p);
    if (r->job) r->job->rel_ref("void Free_QDQ_JOB(QDQ_JOB*)");
    // Cleared so that the released job cannot be reached or released again through this record.
    r->job = nullptr;
}
