// -l: every value of a step, one labelled line each. This file holds the
// order of the parts and the first of them: identity and dates, priorities,
// checkpoint and hold settings, command and files.
#include "LongListing.h"

#include <cstring>

#include "Listings.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

namespace {

// Prints a step's long listing as a fixed run of part printers, the first four of which are
// defined here with the helpers that turn codes, dates and paths into text. DisplayStepLong is the
// way in: it refuses a step it can't list, works out the cross-cluster flag once and hands step,
// query type and job to the parts that take them. The parts write straight to the output, so the
// order of the calls is the order of the lines. Null texts pass through the function below, since
// the formats expect a string.
const char* text(const char* s) {
    return s ? s : "";
}

// The states in which the identity part shows a completion date.
bool ended(int state) {
    return state == STEP_COMPLETED || state == STEP_REJECTED || state == STEP_REMOVED ||
           state == STEP_CANCELED || state == STEP_NOT_RUN || state == STEP_TERMINATED;
}

// The states of ended() less STEP_REJECTED and STEP_NOT_RUN: a step in one of those two shows a
// completion date but an empty completion code.
bool has_code(int state) {
    return state == STEP_COMPLETED || state == STEP_REMOVED || state == STEP_CANCELED ||
           state == STEP_TERMINATED;
}

// The first task of the first node, or NULL.
_qdq_task* first_task(const QDQ_STEP* s) {
    // The node array and its first entry are each tested before they are read. Callers must test
    // the result as well, since a step may have no nodes or no tasks.
    if (s->node_count < 1 || !s->nodes || !s->nodes[0]) return nullptr;
    const _qdq_node* n = s->nodes[0];
    return n->task_count > 0 && n->tasks ? n->tasks[0] : nullptr;
}

// The code is the index into the table: 0 gives "Always", 3 gives "Never". A code outside 0 to 4
// gives "" and doesn't reach the table.
const char* notification_name(int n) {
    static const char* const names[] = {"Always", "Error", "Start", "Never", "Complete"};
    return n >= 0 && n <= 4 ? names[n] : "";
}

// Codes other than 1 and 2 fall to "N", 0 included.
const char* large_page_name(int v) {
    return v == 1 ? "Y" : v == 2 ? "M" : "N";
}

// Here 0 is a plain "no"; a value that is neither 0 nor 1 reads "as_is".
const char* smt_name(int v) {
    return v == 0 ? "no" : v == 1 ? "yes" : "as_is";
}

// Just 3 and 5 have names of their own; any other value shows as "no".
const char* checkpoint_name(int v) {
    return v == 3 ? "yes" : v == 5 ? "interval" : "no";
}

// The directory that goes before a relative checkpoint file.
std::string ckpt_prefix(const QDQ_STEP* s) {
    const char* dir = s->ckpt_dir;
    const char* file = text(s->ckpt_file);
    // An absolute file needs no directory before it. A null file counts as an empty relative one,
    // so the directory is then shown alone.
    if (!dir || !*dir || *file == '/') return "";
    std::string p = dir;
    // The directory isn't empty at this point, so back() is valid. "/ckpt" becomes "/ckpt/", while
    // "/ckpt/" stays as it is.
    if (p.back() != '/') p += "/";
    return p;
}

} // namespace

std::string qdq_date_text(int64_t when) {
    char buf[256];
    // The text is copied into the returned string, so callers hold no pointer into buf. Their
    // c_str() lasts until the end of the print statement it stands in.
    return NLS_Time_r(buf, sizeof buf, (long)when);
}

const char* qdq_yes_no(int v) {
    return v ? "yes" : "no";
}

const char* qdq_step_type_name(int step_type, int mpich, int with_core_span) {
    switch (step_type) {
    case Step::SERIAL:
        return "Serial";
    case Step::PARALLEL:
        // mpich matters for parallel steps alone; the other types ignore it.
        return mpich ? "MPICH Parallel" : "General Parallel";
    case Step::PVM:
        return "PVM3";
    case Step::CORESPAN:
        return with_core_span ? "Core Span" : "";
    default:
        return "";
    }
}

const char* qdq_shown_state(const char* state_name) {
    if (!state_name) return "";
    // Other states come back as the caller's own pointer, so the result must not outlive the
    // record it was read from.
    return std::strcmp(state_name, "SOME_RUNNING") == 0 ? "RUNNING" : state_name;
}

// Reads the job record without a test, so the caller must have made sure that there is one, as
// DisplayStepLong does.
void qdq_long_identity(QDQ_STEP* s) {
    QDQ_JOB* j = s->qdq_job;
    const char* host = text(s->host);
    dprintfx(0x83, 14, 9, "===== Job Step %1$s.%2$d.%3$d =====\n", host, s->job_number,
             s->step_number);
    dprintfx(0x83, 14, 10, "        Job Step Id: %1$s.%2$d.%3$d\n", host, s->job_number,
             s->step_number);
    dprintfx(0x83, 14, 11, "           Job Name: %1$s\n", text(j->job_name));
    dprintfx(0x83, 14, 12, "          Step Name: %1$s\n", text(s->step_name));
    dprintfx(0x83, 14, 13, "  Structure Version: %1$d\n", j->version);
    dprintfx(0x83, 14, 14, "              Owner: %1$s\n", text(j->owner));
    dprintfx(0x83, 14, 15, "         Queue Date: %1$s\n", qdq_date_text(j->queue_date).c_str());
    // Handed to GetStepStatus as places for results; this listing uses just the text it returns.
    int active, waiting;
    dprintfx(0x83, 14, 16, "             Status: %1$s\n",
             GetStepStatus(s->state, (int)s->flags, 1, &active, &waiting, s->preempt_initiator));
    // The one reservation_soft value goes beside both the reservation and the requested
    // reservation, each time only if that id is present.
    const char* soft = s->reservation_id ? text(s->reservation_soft) : "";
    dprintfx(0x83, 14, 625, "     Reservation ID: %1$s %2$s\n", text(s->reservation_id), soft);
    soft = s->requested_reservation_id ? text(s->reservation_soft) : "";
    dprintfx(0x83, 14, 626, "  Requested Res. ID: %1$s %2$s\n", text(s->requested_reservation_id),
             soft);
    dprintfx(0x83, 14, 806, "          Recurring: %1$s\n", text(s->recurring));
    dprintfx(0x83, 14, 664, " Scheduling Cluster: %1$s\n", text(j->scheduling_cluster));
    dprintfx(0x83, 14, 665, " Submitting Cluster: %1$s\n", text(j->submitting_cluster));
    dprintfx(0x83, 14, 680, "    Sending Cluster: %1$s\n", text(j->sending_cluster));
    dprintfx(0x83, 14, 666, "  Requested Cluster: %1$s\n", text(j->requested_cluster));
    dprintfx(0x83, 14, 667, "     Schedd History: %1$s\n", text(j->schedd_history));
    dprintfx(0x83, 14, 668, "   Outbound Schedds: %1$s\n", text(j->outbound_schedds));
    dprintfx(0x83, 14, 669, "    Submitting User: %1$s\n", text(j->submitting_user));
    dprintfx(0x83, 14, 830, "   Eligibility Time: %1$s\n",
             qdq_date_text(s->eligibility_date).c_str());
    dprintfx(0x83, 14, 17, "      Dispatch Time: %1$s\n", qdq_date_text(s->dispatch_date).c_str());
    _qdq_task* t = first_task(s);
    // This line is left out, not printed empty, unless the step stages data in or out and has a
    // first task to name.
    if ((s->flags & (QDQ_DSTG_INBOUND | QDQ_DSTG_OUTBOUND)) && t)
        dprintfx(0x83, 14, 807, "Data Staging Script: %1$s\n", text(t->executable));
    // Before the step has ended the label stands alone; qdq_date_text would give a date text even
    // for 0.
    std::string completed = ended(s->state) ? qdq_date_text(s->completion_date) : "";
    dprintfx(0x83, 14, 19, "    Completion Date: %1$s\n", completed.c_str());
    // Made a string so that a step without a code shows nothing, which differs from a completion
    // code of 0.
    std::string code = has_code(s->state) ? std::to_string(s->completion_code) : "";
    dprintfx(0x83, 14, 20, "    Completion Code: %1$s\n", code.c_str());
}

void qdq_long_priorities(QDQ_STEP* s) {
    dprintfx(0x83, 14, 696, "        Favored Job: %1$s\n", s->flags & QDQ_FAVORED ? "Yes" : "No");
    dprintfx(0x83, 14, 21, "      User Priority: %1$d\n", s->user_priority);
    dprintfx(0x83, 14, 22, "       user_sysprio: %1$d\n", s->user_sysprio);
    dprintfx(0x83, 14, 23, "      class_sysprio: %1$d\n", s->class_sysprio);
    dprintfx(0x83, 14, 24, "      group_sysprio: %1$d\n", s->group_sysprio);
    // A schedd does not know the negotiator's priorities.
    if (schedd_query) {
        // These messages carry no value field, so the three labels keep their places in the
        // listing with nothing after them.
        dprintfx(0x83, 14, 596, "    System Priority:\n");
        dprintfx(0x83, 14, 597, "          q_sysprio: \n");
        dprintfx(0x83, 14, 639, " Previous q_sysprio: \n");
    } else {
        dprintfx(0x83, 14, 25, "    System Priority: %1$d\n", s->sysprio);
        dprintfx(0x83, 14, 307, "          q_sysprio: %1$d\n", s->q_sysprio);
        dprintfx(0x83, 14, 640, " Previous q_sysprio: %1$d\n", s->prev_q_sysprio);
    }
    dprintfx(0x83, 14, 26, "      Notifications: %1$s\n", notification_name(s->notification));
    string size;
    // The size is scaled by 1024 before it is formatted: an image_size of 2048 goes in as 2097152.
    AbbreviatedByteFormat2(size, (long)(s->image_size * 1024));
    dprintfx(0x83, 14, 28, " Virtual Image Size: %1$s\n", size.data());
    dprintfx(0x83, 14, 602, "         Large Page: %1$s\n", large_page_name(s->large_page));
    dprintfx(0x83, 14, 750, "         Coschedule: %1$s\n", qdq_yes_no(s->coschedule));
    dprintfx(0x83, 14, 753, "       SMT required: %1$s\n", smt_name(s->smt_required));
    dprintfx(0x83, 14, 755, "       HoldFast Job: %1$s\n", qdq_yes_no(s->holdfast_job));
    if (s->holdfast_job) dprintfx(0x83, 14, 756, "     HoldFast JobID: %1$d\n", s->holdfast_job_id);
}

void qdq_long_checkpoint(QDQ_STEP* s) {
    dprintfx(0x83, 14, 432, "     Checkpointable: %1$s\n", checkpoint_name(s->checkpoint));
    dprintfx(0x83, 14, 421, "    Ckpt Start Time: %1$s\n",
             qdq_date_text(s->ckpt_start_time).c_str());
    dprintfx(0x83, 14, 422, "Good Ckpt Time/Date: %1$s\n",
             qdq_date_text(s->good_ckpt_time).c_str());
    dprintfx(0x83, 14, 423, "   Ckpt Elapse Time: %1$d seconds\n", s->ckpt_elapse_time);
    dprintfx(0x83, 14, 424, "Fail Ckpt Time/Date: %1$s\n",
             qdq_date_text(s->fail_ckpt_time).c_str());
    dprintfx(0x83, 14, 425, "    Ckpt Accum Time: %1$d seconds\n", s->ckpt_accum_time);
    std::string dir = ckpt_prefix(s);
    // The path is joined the same way in both cases and holdfast_job picks just the label.
    // Directory "/ckpt" with file "j.1" shows "/ckpt/j.1"; file "/tmp/x" shows as it stands.
    if (s->holdfast_job)
        dprintfx(0x83, 14, 754, "  Checkpoint SubDir: %1$s%2$s\n", dir.c_str(), text(s->ckpt_file));
    else
        dprintfx(0x83, 14, 426, "    Checkpoint File: %1$s%2$s\n", dir.c_str(), text(s->ckpt_file));
    dprintfx(0x83, 14, 682, "   Ckpt Execute Dir: %1$s\n", text(s->ckpt_execute_dir));
    dprintfx(0x83, 14, 517, "  Restart From Ckpt: %1$s\n", qdq_yes_no(s->restart_from_ckpt));
    dprintfx(0x83, 14, 427, " Restart Same Nodes: %1$s\n", qdq_yes_no(s->restart_same_nodes));
    dprintfx(0x83, 14, 30, "            Restart: %1$s\n", qdq_yes_no(s->restart));
    dprintfx(0x83, 14, 627, "        Preemptable: %1$s\n", qdq_yes_no(s->preemptable));
    dprintfx(0x83, 14, 628, " Preempt Wait Count: %1$d\n", s->preempt_wait_count);
    dprintfx(0x83, 14, 31, "     Hold Job Until: %1$s\n", qdq_date_text(s->hold_until).c_str());
    string held;
    FormatTimeLimit(held, (long)s->user_hold_time);
    dprintfx(0x83, 14, 800, "     User Hold Time: %1$s\n", held.data());
    dprintfx(0x83, 14, 711, "               RSet: %1$s\n", text(s->rset));
    dprintfx(0x83, 14, 712, "Mcm Affinity Option: %1$s\n", text(s->mcm_affinity));
    dprintfx(0x83, 14, 789, "      Task Affinity: %1$s\n", text(s->task_affinity));
    dprintfx(0x83, 14, 790, "      Cpus Per Core:  %1$d\n", s->cpus_per_core);
    dprintfx(0x83, 14, 797, "   Parallel Threads:  %1$d\n", s->parallel_threads);
}

void qdq_long_command(QDQ_STEP* s, int query_type) {
    // Serial and core span steps get no node blocks from qdq_long_end, so their command is shown
    // here. A parallel step's master task is shown there instead.
    if (s->step_type == Step::SERIAL || s->step_type == Step::CORESPAN) {
        _qdq_task* t = first_task(s);
        dprintfx(0x83, 14, 32, "                Cmd: %1$s\n", t ? text(t->executable) : "");
        dprintfx(0x83, 14, 33, "               Args: %1$s\n", t ? text(t->exec_args) : "");
    }
    // Only the schedd sends the environment.
    dprintfx(0x83, 14, 34, "                Env: %1$s\n",
             query_type == QDQ_QUERY_SCHEDD ? text(s->environment) : "");
    dprintfx(0x83, 14, 35, "                 In: %1$s\n", text(s->in_file));
    dprintfx(0x83, 14, 36, "                Out: %1$s\n", text(s->out_file));
    dprintfx(0x83, 14, 37, "                Err: %1$s\n", text(s->err_file));
    dprintfx(0x83, 14, 38, "Initial Working Dir: %1$s\n", text(s->iwd));
    dprintfx(0x83, 14, 39, "         Dependency: %1$s\n", text(s->dependency));
    dprintfx(0x83, 14, 40, "Data Stg Dependency: %1$s\n", text(s->dstg_dependency));
    // Unlike the lines above, which print an empty value, this one is dropped when there is no
    // geometry.
    if (s->task_geometry && *s->task_geometry)
        dprintfx(0x83, 14, 361, "      Task_geometry: %1$s\n", s->task_geometry);
}

void DisplayStepLong(int, QDQ_STEP* step, int query_type, Job* job) {
    // The parts read the step and its job unchecked, so this test has to come before them.
    if (!step || !step->qdq_job) return;
    StepVars* v = step->step->stepVars();
    // Step variables may be absent, which counts as not crossing clusters. The host part and the
    // end part get the same answer.
    int cross_cluster = v && (v->flags & StepVars::CROSS_CLUSTER) ? 1 : 0;
    qdq_long_identity(step);
    qdq_long_priorities(step);
    qdq_long_checkpoint(step);
    qdq_long_command(step, query_type);
    qdq_long_resources(step);
    qdq_long_hosts(step, cross_cluster);
    qdq_long_limits(step->limits);
    qdq_long_accounting(step);
    qdq_long_usage(step, query_type, job);
    qdq_long_end(step, cross_cluster);
}
