// -s: the diagnosis report of the steps asked for, from what the
// negotiator recorded on them; qdq makes no analysis of its own.
#include "Diagnosis.h"

#include <strings.h>

#include <cstdlib>
#include <ctime>

#include "CmdUtil.h"
#include "Cycles.h"
#include "Listings.h"
#include "Options.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "api/QdQueryJobs.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

namespace {

const char* date_text(char* buf, size_t size, long t) {
    return NLS_Time_r(buf, size, t);
}

// The step flags that NegotiatorFlagCheck accepts as a reason for waiting. RESOURCE_HOLD is not
// among them; PrintConsResModifyHold tests it separately.
const unsigned NOT_QUEUED_REASONS = Step::REASON_USER_MAX_QUEUED | Step::REASON_GROUP_MAX_QUEUED |
                                    Step::REASON_USER_CLASS_MAX_QUEUED | Step::REASON_SCHEDD_DOWN |
                                    Step::REASON_USER_GROUP_MAX_QUEUED | Step::REASON_DEPENDENCY;

// The library's step of a record, NULL without one.
Step* step_of(QDQ_STEP* s) {
    return s ? s->step : nullptr;
}

// The waiting diagnosis of an Idle or Not Queued step.
void waiting_diagnosis(QDQ_STEP* s) {
    if (scheduler_is_api) {
        NewLine();
        dprintfx(0x83, 14, 688,
                 "The configuration keyword SCHEDULER_TYPE is set to API. qdq -s analysis may not "
                 "be able to provide valid diagnostic information when an External Scheduler is "
                 "used.\n");
        NewLine();
    }
    Step* step = step_of(s);
    string messages;
    // Without a library step the text stays empty, and the branch for empty messages returns
    // before step is used.
    if (step) step->getMessages(messages);
    // Called for its output as much as for its result: it prints the state line and any recorded
    // reason, so it must run even when there are messages.
    int r = NegotiatorFlagCheck(s);
    // A step that spans clusters is diagnosed on the main cluster; this
    // configuration has no scale-across clusters, so the step is diagnosed
    // here.
    char buf[256];
    if (messages.empty()) {
        // The most specific explanation wins: a requested reservation, then a reservation the step
        // has, then the general line. The general line needs r to be 0, because with 1
        // NegotiatorFlagCheck has already found a reason or a preemption wait.
        if (s->requested_reservation_id) {
            dprintfx(3, "Requested reservation ID         : %s\n", s->requested_reservation_id);
            dprintfx(3, "The reservation does not exist or cannot be used by the step due to "
                        "permission or resource type mismatch related to Core Span.\n");
        } else if (s->reservation_id) {
            dprintfx(3, "Reservation ID                   : %s\n", s->reservation_id);
            dprintfx(3, "The step can only start after the reservation becomes active.\n");
        } else if (r == 0) {
            dprintfx(0x83, 14, 821, "This step is waiting to be scheduled.\n");
        }
        return;
    }
    // step cannot be null from here on, since only an existing step can have filled messages.
    dprintfx(3, "Considered for scheduling at     : %s\n",
             date_text(buf, sizeof buf, step->consideredAt()));
    long estimate = 0;
    if (step->estimatedStartTime(estimate))
        dprintfx(3, "Top dog estimated start time     : %s\n",
                 date_text(buf, sizeof buf, estimate));
    // The text is passed as an argument and not as the format, so a percent sign in it is printed
    // as it stands.
    dprintfx(3, "\n%s\n", messages.data());
}

} // namespace

void PrintStepStateLine(QDQ_STEP* s) {
    int active = 0, waiting = 0;
    dprintfx(3, "Step state                       : %1$s\n",
             GetStepStatus(s->state, (int)s->flags, 1, &active, &waiting, s->preempt_initiator));
}

// A missing host prints as empty text. For host h1, job 12 and step 0 the banner names h1.12.0.
void Print_QDQDS_SimpleBanner(QDQ_STEP* s) {
    NewLine();
    dprintfx(0x83, 14, 579, "===== EVALUATIONS FOR JOB STEP %1$s.%2$d.%3$d =====\n\n",
             s->host ? s->host : "", s->job_number, s->step_number);
}

// The state line is printed first, so even a record without a library step shows it before 0 is
// returned. A message from the negotiator takes precedence over the preemption list: when there is
// one, the steps being waited for are not listed.
int NegotiatorFlagCheck(QDQ_STEP* s) {
    if (!s) return -1;
    PrintStepStateLine(s);
    Step* step = step_of(s);
    if (!step) return 0;
    bool waits_to_preempt = step->preemptWaitList.size() > 0;
    if (!(step->flags() & NOT_QUEUED_REASONS) && !waits_to_preempt) return 0;
    // The text belongs to this function, so both ways out below have to free it.
    char* m = GetNegotiatorMessage(step);
    if (strcmpx(m, "\n") != 0) {
        dprintfx(3, "%s", m);
        // The expression is printed only when the dependency flag is set and at least one
        // dependency is counted.
        if ((step->flags() & Step::REASON_DEPENDENCY) && step->dependencyCount >= 1)
            dprintfx(0x83, 14, 185,
                     "The following dependency expression is associated with this job step: "
                     "%1$s\n",
                     step->dependency.data());
        StepVars* v = step->stepVars();
        if (qdq_stages_data(v) && v->dstgDependencyCount > 0)
            dprintfx(0x83, 14, 808,
                     "The following data staging dependency expression is associated with this "
                     "job step: %1$s\n",
                     v->dstgDependency.data());
        std::free(m);
        return 1;
    }
    std::free(m);
    if (waits_to_preempt) {
        dprintfx(0x83, 14, 629,
                 "This job step is scheduled to run but is waiting for the following job steps "
                 "to be preempted:\n");
        for (const string& id : step->preemptWaitList)
            dprintfx(3, "\t%s\n", id.data());
    }
    return 1;
}

void ShowDeferredDiag(QDQ_STEP* s) {
    PrintStepStateLine(s);
    // A hold time of zero or one already past explains nothing, so such a step falls through to
    // the "unable to determine" text.
    if (s->hold_until > 0 && s->hold_until > (int64_t)time(nullptr)) {
        char buf[256];
        dprintfx(0x83, 14, 181, "The job is being held until %1$s\n",
                 date_text(buf, sizeof buf, (long)s->hold_until));
        return;
    }
    dprintfx(0x83, 14, 179,
             "The qdq command is unable to determine the reason why this job step is in this "
             "state.\n");
}

void ShowNonWaitingDiag(QDQ_STEP* s) {
    PrintStepStateLine(s);
    dprintfx(0x83, 14, 178,
             "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made "
             "to determine why this job step has not been started.\n");
}

// Returning 0 without printing lets Display_QDQDS_Job fall back to the general text for steps that
// are not waiting.
int PrintConsResModifyHold(QDQ_STEP* s) {
    Step* step = step_of(s);
    if (!step || !(step->flags() & Step::RESOURCE_HOLD)) return 0;
    int active = 0, waiting = 0;
    dprintfx(0x83, 14, 177, "The status of job step is : %1$s\n",
             GetStepStatus(s->state, (int)s->flags, 1, &active, &waiting, s->preempt_initiator));
    NewLine();
    dprintfx(0x83, 14, 810,
             "The ENFORCE_RESOURCE_SUBMISSION keyword is true. \nThis job step does not have the "
             "required consumable resources defined in either the\nresources or node_resources "
             "job command file keywords.\n\nIssue the qdmodify -k command to define the required "
             "consumable resources for those keywords.\n");
    NewLine();
    return 1;
}

void Display_QDQDS_Job(Job* job, int long_listing) {
    QDQ_JOB* j = Create_QDQ_JOB(job);
    if (!j) return;
    for (int i = 0; i < j->step_count && j->steps[i]; i++) {
        QDQ_STEP* s = j->steps[i];
        bool waiting =
            s->state == STEP_IDLE || s->state == STEP_DEFERRED || s->state == STEP_NOT_QUEUED;
        if (long_listing) DisplayStepLong(4, s, QDQ_QUERY_DIAGNOSIS, job);
        Print_QDQDS_SimpleBanner(s);
        if (!waiting) {
            // The hold text is tried only for a step under system hold, and ShowNonWaitingDiag
            // runs unless that text was printed. Each such step thus gets exactly one of the two.
            if (!((s->flags & QDQ_SYSTEM_HOLD) && PrintConsResModifyHold(s))) ShowNonWaitingDiag(s);
        } else if (s->state == STEP_DEFERRED) {
            ShowDeferredDiag(s);
        } else {
            waiting_diagnosis(s);
        }
    }
    // Frees what the record holds and drops its reference to the job, but not the record itself,
    // which is why free follows.
    Free_QDQ_JOB(j);
    std::free(j);
}

void Process_QDQDS_Query(char** job_ids, int job_count, char** step_ids, int step_count,
                         int long_listing) {
    QdConfig* config = QdNetProcess::theConfig;
    const char* type = config ? config->cluster()->value("SCHEDULER_TYPE") : nullptr;
    // Set before any step is shown, because waiting_diagnosis reads it. The comparison ignores
    // case, and a missing configuration or keyword gives 0.
    scheduler_is_api = type && !strcasecmp(type, "API") ? 1 : 0;

    QdQueryJobs* query = qdq_new_query();
    if (job_count > 0) query->setRequest(QF_JOB_IDS, job_ids, 0, 0);
    if (step_count > 0) query->setRequest(QF_STEP_IDS, step_ids, 0, 0);
    // The long listing leaves the wanted data unrestricted; the short report names just the items
    // it asks for.
    if (!long_listing) {
        static const int codes[] = {22013, 22001, 22009, 23003, 22010, 6001,  40006,
                                    23004, 40007, 40091, 40010, 40034, 40075, 40076,
                                    40078, 40107, 40108, 40109, 42073, 42045, 42025};
        for (int c : codes)
            query->request().wantedData.insert(c);
    }
    int count = 0, rc = 0;
    Job* job = query->getObjs(QD_DAEMON_CENTRAL_MANAGER, activeCM, &count, &rc);
    // A receive error ends the command with 1, while an empty answer, tested next, ends it with 0.
    if (!job && rc < 0 && rc != QD_QUERY_NOTHING) {
        dprintfx(0x83, 15, 112,
                 "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on "
                 "host %3$s.\n",
                 MyName.data(), "Quend_negotiator", activeCM ? activeCM : "");
        qdq_exit(1);
    }
    if (!job || count == 0) {
        dprintfx(0x83, 14, 3, "%1$s: There is currently no job status to report.\n", MyName.data());
        qdq_exit(0);
    }
    // nextObj is called only while k is below count. With two jobs it is called once, after the
    // first, and the loop then ends without asking for a third.
    for (int k = 0; k < count && job; k++, job = k < count ? query->nextObj() : nullptr)
        Display_QDQDS_Job(job, long_listing);
    delete query;
}
