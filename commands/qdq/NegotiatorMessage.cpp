// The negotiator's reasons why a waiting step has not started, from the
// reason bits it sets in the step's flag word.
#include <span>

#include "Diagnosis.h"
#include "RecordAlloc.h"
#include "model/Credential.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "support/Dprintf.h"

namespace {

// What a reason text names.
enum Args { NONE, USER, GROUP, CLASS, USER_GROUP, USER_CLASS };

// A catalogue text with its default.
struct Text {
    int set, number;
    const char* text;
};
// Only stores the numbers and the default text. The catalogue is consulted later, when format()
// passes them to dprintfToBuf, so the tables below can be built without it.
constexpr Text message(int set, int number, const char* text) {
    return {set, number, text};
}

// One row of the tables below. The args value has to agree with the placeholders in the text,
// because format() passes exactly the names it stands for: a text with %2$s under USER would read
// an argument that was never passed.
struct Reason {
    unsigned bit; // 0: the data-staging dependency
    Text text;
    Args args;
};

// Tested in this order; the first that holds is the step's reason.
const Reason not_queued[] = {
    {Step::REASON_SCHEDD_DOWN,
     message(14, 182,
             "The Quend_schedd daemon of the machine that schedules this job step is down.\n"),
     NONE},
    {Step::REASON_DEPENDENCY,
     message(14, 184, "This job step has a dependency which is not yet resolved.\n"), NONE},
    {0,
     message(14, 184, "This job step has a data staging dependency which is not yet resolved.\n"),
     NONE},
    {Step::REASON_USER_MAX_QUEUED,
     message(14, 722,
             "User = %1$s has reached the maximum number of job steps allowed in the queue.\n"),
     USER},
    {Step::REASON_GROUP_MAX_QUEUED,
     message(14, 723,
             "Group = %1$s has reached the maximum number of job steps allowed in the queue.\n"),
     GROUP},
    {Step::REASON_USER_CLASS_MAX_QUEUED,
     message(
         14, 724,
         "User = %1$s has reached the maximum number of job steps allowed in the queue for class "
         "%2$s.\n"),
     USER_CLASS},
    {Step::REASON_USER_GROUP_MAX_QUEUED,
     message(
         14, 186,
         "User = %1$s or Group = %2$s has reached the maximum number jobs allowed in the queue.\n"),
     USER_GROUP},
};

// Also searched from the top, for steps in the idle state: with the class and the user running
// limits both set, the class text is given because its row comes first. No row here has bit 0, so
// an idle step is never reported as waiting for data staging.
const Reason idle[] = {
    {Step::REASON_MAX_JOBS_SCHEDULED,
     message(14, 189,
             "The scheduling machine associated with this job step is at the max_jobs_scheduled "
             "limit.\n"),
     NONE},
    {Step::REASON_CLASS_MAX_RUNNING,
     message(14, 188, "Class = %1$s has reached the maximum number jobs allowed running.\n"),
     CLASS},
    {Step::REASON_USER_MAX_RUNNING,
     message(14, 190, "User = %1$s has reached the maximum number jobs allowed running.\n"), USER},
    {Step::REASON_GROUP_MAX_RUNNING,
     message(14, 191, "Group = %1$s has reached the maximum number jobs allowed running.\n"),
     GROUP},
    {Step::REASON_USER_CLASS_MAX_RUNNING,
     message(14, 725,
             "User = %1$s has reached the maximum number of job steps allowed running in class "
             "%2$s.\n"),
     USER_CLASS},
    {Step::REASON_CLASS_MAX_TASKS,
     message(14, 726,
             "Class = %1$s has reached the maximum number of total tasks allowed running.\n"),
     CLASS},
    {Step::REASON_USER_MAX_TASKS,
     message(14, 727,
             "User = %1$s has reached the maximum number of total tasks allowed running.\n"),
     USER},
    {Step::REASON_GROUP_MAX_TASKS,
     message(14, 728,
             "Group = %1$s has reached the maximum number of total tasks allowed running.\n"),
     GROUP},
    {Step::REASON_USER_CLASS_MAX_TASKS,
     message(14, 729,
             "User = %1$s has reached the maximum number of total tasks allowed running in class "
             "%2$s.\n"),
     USER_CLASS},
};

// A row with bit 0 needs its own test, because masking the flag word with 0 could never be true.
// Its answer comes from the StepVars instead.
bool holds(const Reason& r, Step* step) {
    if (r.bit) return (step->flags() & r.bit) != 0;
    return qdq_stages_data(step->stepVars());
}

// Fills the row's text with the names of this step. The user name comes from the credential of the
// step's job, the group and class from its StepVars. Where one of these objects is absent, its
// name becomes an empty text and the message is still produced.
char* format(const Reason& r, Step* step) {
    Job* job = step->job();
    Credential* c = job ? job->credential() : nullptr;
    StepVars* v = step->stepVars();
    const char* user = c ? c->uname.data() : "";
    const char* group = v ? v->group.data() : "";
    const char* job_class = v ? v->jobClass.data() : "";
    const Text& t = r.text;
    string out;
    // Each case passes only the names its text uses, in placeholder order: for USER_CLASS the user
    // is %1$s and the class %2$s.
    switch (r.args) {
    case NONE:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text);
        break;
    case USER:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text, user);
        break;
    case GROUP:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text, group);
        break;
    case CLASS:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text, job_class);
        break;
    case USER_GROUP:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text, user, group);
        break;
    case USER_CLASS:
        // gencatalog: forwards the text its caller holds
        dprintfToBuf(out, 0x82, t.set, t.number, t.text, user, job_class);
        break;
    }
    // The text in out ends with this function, so a heap copy is returned, which the caller has to
    // free.
    return qdq_copy(out);
}

} // namespace

// A staging flag alone is not enough: one of the two direction bits must be set and the dependency
// text must be non-empty. Null StepVars count as no staging.
bool qdq_stages_data(const StepVars* v) {
    return v && (v->flags & (StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND)) &&
           !v->dstgDependency.empty();
}

// Always returns a heap text ending in a line end, which the caller frees. Only the two waiting
// states are examined. A null step, another state, or a waiting step for which no row holds all
// end at the final return.
char* GetNegotiatorMessage(Step* step) {
    if (step && (step->state == STEP_NOT_QUEUED || step->state == STEP_IDLE)) {
        bool nq = step->state == STEP_NOT_QUEUED;
        // The two tables differ in length, 7 rows against 9, so they are different array types;
        // wrapping each in a span gives the conditional one common type to loop over.
        for (const Reason& r :
             nq ? std::span<const Reason>(not_queued) : std::span<const Reason>(idle))
            if (holds(r, step)) return format(r, step);
    }
    // Copied although the text is fixed, because callers free the result and a string literal must
    // not be freed.
    return qdq_copy("\n");
}
