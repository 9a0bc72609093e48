// qdq -s from job objects: the report of idle, not-queued, deferred, held
// and running steps with the negotiator's reason texts, its messages and
// times, the steps a step waits to preempt and the reservations, against a
// golden output; and the reason of each bit as the long listing takes it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "../common/CapturePrinter.h"
#include "Diagnosis.h"
#include "Qdq.h"
#include "model/Step.h"
#include "negotiator/ScheduleInput.h"
#include "negotiator/SchedulingNotes.h"
#include "qdq/JobBuilder.h"
#include "support/Dprintf.h"
#include "support/LabelledContext.h"

namespace {

using qdqtest::StepSpec;

// make_job takes a job's reference under this label, and rel_ref must name the same one to give it
// up.
const char* const LABEL = "qdq_diagnosis_test";
// 1 December 2026, 08:00 UTC; the fixture sets the zone to UTC so that printed times match the
// golden text on any machine.
const long DEC1_0800 = 1796112000;
// Lies beyond the range of a 32-bit signed integer (2147483647), so it needs a 64-bit long.
const long JAN1_2100 = 4102444800;

// Fixes the time zone and the scheduler setting for each test and compares the reference count
// before and after. A test must therefore release each job it makes before it returns.
class Diagnosis : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        setenv("LC_ALL", "C", 1);
        tzset();
        scheduler_is_api = 0;
        // The count is taken as a baseline and not expected to be 0, so references held elsewhere
        // in the process do not fail a test.
        refs_ = LabelledContext::outstandingRefs();
    }
    void TearDown() override {
        // scheduler_is_api is a global that one test sets to 1; it is put back here even when that
        // test stops at a failed assertion.
        scheduler_is_api = 0;
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs()) << "a reference was not released";
    }
    long refs_ = 0;
};

// One step of a job of its own, set up by f.
struct Case {
    // Printed as a heading before the case's report, so it is part of the golden text: rewording
    // it changes the expected output.
    const char* what;
    StepSpec spec;
    // A plain function pointer, so only lambdas without captures fit; null means the step stays as
    // the spec made it.
    void (*f)(Step&);
};

// Prints the cases one after another into one captured text. Each job is numbered by its position
// from 1, so a case added in the middle renumbers the later jobs wherever the report shows the
// number.
std::string report(const std::vector<Case>& cases) {
    qdtest::CapturePrinter out(1, "qdq");
    int n = 0;
    for (const Case& c : cases) {
        Job* j = qdqtest::make_job({"node1.example.org", ++n, "alice", DEC1_0800, {c.spec}}, LABEL);
        // make_job leaves the group unset, but the group limit texts name it.
        j->stepList()->steps.at(0)->stepVars()->group = "physics";
        // Runs after make_job, so what it assigns wins over the values from the spec.
        if (c.f) c.f(*j->stepList()->steps.at(0));
        dprintfx(3, "--- %s\n", c.what);
        Display_QDQDS_Job(j, 0);
        j->rel_ref(LABEL);
    }
    return out.text();
}

TEST_F(Diagnosis, EveryWaitingAndOtherStateWithItsReasons) {
    // A short spec such as {STEP_IDLE} leaves the other fields at their defaults: class short,
    // priority 50, no machine. The two start dates of the deferred cases lie in 2100 and in
    // December 2016, far to either side of the present, so the outcome does not hang on the day
    // the test is run.
    std::vector<Case> cases = {
        {"idle, nothing recorded", {STEP_IDLE}, nullptr},
        {"idle with only idle-state reasons",
         {STEP_IDLE},
         [](Step& s) {
             // The nine bits for which NegotiatorMessageOfEachReason expects a text in an Idle
             // step, set together to show how the report lists several reasons.
             s.stepFlags = Step::REASON_USER_MAX_TASKS | Step::REASON_GROUP_MAX_TASKS |
                           Step::REASON_CLASS_MAX_TASKS | Step::REASON_USER_CLASS_MAX_TASKS |
                           Step::REASON_USER_CLASS_MAX_RUNNING | Step::REASON_CLASS_MAX_RUNNING |
                           Step::REASON_USER_MAX_RUNNING | Step::REASON_GROUP_MAX_RUNNING |
                           Step::REASON_MAX_JOBS_SCHEDULED;
         }},
        {"idle, considered, with an estimate",
         {STEP_IDLE},
         [](Step& s) {
             // The arguments are the message, the time the step was considered, the estimated
             // start and whether that estimate is valid. Here the estimate lies one hour after the
             // consideration; the next case passes 0 for both estimate and validity.
             s.setSchedulingInfo("Not enough free machines: 2 of 4 found.", DEC1_0800,
                                 DEC1_0800 + 3600, 1);
         }},
        {"idle, considered, no valid estimate",
         {STEP_IDLE},
         [](Step& s) { s.setSchedulingInfo("Class long is closed.", DEC1_0800, 0, 0); }},
        {"idle, waiting to preempt",
         {STEP_IDLE},
         [](Step& s) {
             // Entries are step identifiers of the form host.job.step, so this one names step 0 of
             // job 7 on node2.
             s.preemptWaitList.insert("node2.example.org.7.0");
             s.preemptWaitList.insert("node3.example.org.8.1");
         }},
        {"idle, a reservation asked for",
         {STEP_IDLE},
         [](Step& s) { s.requestedReservationId = "node1.example.org.12.r"; }},
        {"idle, bound to a reservation",
         {STEP_IDLE},
         [](Step& s) { s.reservationId = "node1.example.org.13.r"; }},
        {"not queued: schedd down and a dependency; the first reason only",
         {STEP_NOT_QUEUED},
         [](Step& s) {
             // Both reasons are fully set up, with a dependency text and a count of 1, so if the
             // dependency is missing from the report it is because the first reason won and not
             // because it had no terms.
             s.stepFlags = Step::REASON_SCHEDD_DOWN | Step::REASON_DEPENDENCY;
             s.dependency = "(step0 == 0)";
             s.dependencyCount = 1;
         }},
        {"not queued: a dependency without terms",
         {STEP_NOT_QUEUED},
         [](Step& s) {
             // Differs from the case before in leaving dependencyCount alone: there is a text, but
             // no counted term.
             s.stepFlags = Step::REASON_DEPENDENCY;
             s.dependency = "(step0 == 0)";
         }},
        {"not queued: data staging before the user limit",
         {STEP_NOT_QUEUED},
         [](Step& s) {
             // The user limit is recorded as the reason, yet the step also has an inbound staging
             // dependency with one term; the golden text fixes which of them is told first.
             s.stepFlags = Step::REASON_USER_MAX_QUEUED;
             s.stepVars()->flags |= StepVars::DSTG_INBOUND;
             s.stepVars()->dstgDependency = "(dstg_in == 0)";
             s.stepVars()->dstgDependencyCount = 1;
         }},
        {"not queued: the user's queue limit",
         {STEP_NOT_QUEUED},
         [](Step& s) { s.stepFlags = Step::REASON_USER_MAX_QUEUED; }},
        {"not queued: the group's queue limit",
         {STEP_NOT_QUEUED},
         [](Step& s) { s.stepFlags = Step::REASON_GROUP_MAX_QUEUED; }},
        {"not queued: the user's limit in the class before the user-or-group limit",
         {STEP_NOT_QUEUED, 0, 0, nullptr, "long"},
         [](Step& s) {
             // The spec names class long instead of the default short, so a text that took the
             // class from elsewhere would show.
             s.stepFlags = Step::REASON_USER_CLASS_MAX_QUEUED | Step::REASON_USER_GROUP_MAX_QUEUED;
         }},
        {"not queued: the user-or-group limit",
         {STEP_NOT_QUEUED},
         [](Step& s) { s.stepFlags = Step::REASON_USER_GROUP_MAX_QUEUED; }},
        {"not queued, nothing recorded", {STEP_NOT_QUEUED}, nullptr},
        {"deferred until a date to come",
         {STEP_DEFERRED},
         [](Step& s) { s.stepVars()->startdate = JAN1_2100; }},
        {"deferred, the date has passed",
         {STEP_DEFERRED},
         [](Step& s) { s.stepVars()->startdate = DEC1_0800 - 86400 * 365 * 10; }},
        {"running", {STEP_RUNNING, 0, 0, "c01.example.org"}, nullptr},
        {"held by the user", {STEP_HOLD, Step::USER_HOLD}, nullptr},
        {"held by the system for lack of consumable resources",
         {STEP_HOLD, Step::SYSTEM_HOLD | Step::RESOURCE_HOLD},
         nullptr},
        {"held by the system", {STEP_HOLD, Step::SYSTEM_HOLD}, nullptr},
        {"completed", {STEP_COMPLETED}, nullptr},
    };
    // All cases are compared as one text, so their order counts as much as their content.
    std::string out = report(cases);
    EXPECT_EQ(qdqtest::golden("diagnosis.txt", out), out);
}

TEST_F(Diagnosis, AnExternalSchedulerIsNamedBeforeTheWaitingDiagnosis) {
    // The running step is there as the counterpart: the notice must appear once for two steps,
    // which shows that it is tied to the waiting one.
    scheduler_is_api = 1;
    std::string out =
        report({{"idle", {STEP_IDLE}, nullptr}, {"running", {STEP_RUNNING}, nullptr}});
    const std::string api = "\nThe configuration keyword SCHEDULER_TYPE is set to API. qdq -s "
                            "analysis may not be able to provide valid diagnostic information "
                            "when an External Scheduler is used.\n\n";
    size_t at = out.find(api);
    // Has to stop the test on failure: with at equal to npos, at + 1 would wrap to 0 and the next
    // search would start over from the beginning.
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_EQ(std::string::npos, out.find(api, at + 1)) << "only waiting steps get it";
    EXPECT_LT(at, out.find("Step state                       : Idle\n"));
}

// What the central manager's scheduler noted of a step reaches the report
// on the step of the job it answers with, whichever form of the schedd's
// name the job came with; a new cycle's notes replace the old ones.
TEST_F(Diagnosis, TheSchedulersNotesShowOnTheStepsOfAnAnswer) {
    SchedulingNotes notes;
    // The notes are recorded under node1.example.org while the answer below says NODE1. They meet
    // only if the key drops the domain and ignores case.
    Job* noted = qdqtest::make_job(
        {"node1.example.org", 1, "alice", DEC1_0800, {{STEP_NOT_QUEUED}, {STEP_IDLE}}}, LABEL);
    Step* first = noted->stepList()->steps.at(0);
    Step* second = noted->stepList()->steps.at(1);
    // USER_HOLD is mixed in on purpose: it is a flag but no reason, and must not travel to the
    // answer's step.
    notes.note(*first, {"", 0, 0, 0, Step::REASON_USER_MAX_QUEUED | Step::USER_HOLD});
    notes.note(*second, {"Waiting for 3 machines.", DEC1_0800, DEC1_0800 + 60, 1, 0});
    EXPECT_EQ(2u, notes.size());

    Job* answer = qdqtest::make_job(
        {"NODE1", 1, "alice", DEC1_0800, {{STEP_NOT_QUEUED}, {STEP_IDLE, 0, 0, nullptr}}}, LABEL);
    // An old reason on the answer's step, whose note carries none; apply must clear it and not
    // merge the two.
    answer->stepList()->steps.at(1)->stepFlags = Step::REASON_MAX_JOBS_SCHEDULED;
    notes.apply(*answer);
    Step* a0 = answer->stepList()->steps.at(0);
    Step* a1 = answer->stepList()->steps.at(1);
    EXPECT_EQ(Step::REASON_USER_MAX_QUEUED, a0->stepFlags) << "only reason bits are taken";
    EXPECT_EQ(0u, a1->stepFlags) << "the note's reasons replace the step's";
    string m;
    a1->getMessages(m);
    EXPECT_STREQ("Waiting for 3 machines.", m.data());
    EXPECT_EQ(DEC1_0800, a1->consideredAt());
    // The start time comes back through t, and the return value says whether it is valid: here 1,
    // with t one minute after the consideration.
    long t = 0;
    EXPECT_EQ(1, a1->estimatedStartTime(t));
    EXPECT_EQ(DEC1_0800 + 60, t);

    qdtest::CapturePrinter out(1, "qdq");
    Display_QDQDS_Job(answer, 0);
    EXPECT_NE(std::string::npos,
              out.text().find("User = alice has reached the maximum number of job steps allowed "
                              "in the queue.\n"));
    EXPECT_NE(std::string::npos, out.text().find("\nWaiting for 3 machines.\n"));

    // Replacing with an empty set drops the earlier notes, so nothing of an old cycle lingers.
    notes.replace({});
    EXPECT_EQ(0u, notes.size());
    // Both jobs must be released before TearDown compares the reference counts.
    noted->rel_ref(LABEL);
    answer->rel_ref(LABEL);
}

// A cycle's notes take the place of the last cycle's: a step keeps the
// queue system priority it had as its previous one, a step no longer noted
// loses what it was told, a step not in the cycle loses its note.
TEST_F(Diagnosis, ACyclesNotesTakeThePlaceOfTheLastCycles) {
    SchedulingNotes notes;
    Job* job = qdqtest::make_job(
        {"node1.example.org", 1, "alice", DEC1_0800, {{STEP_IDLE}, {STEP_IDLE}, {STEP_IDLE}}},
        LABEL);
    struct Noted {
        int step;
        int qSysprio;
        const char* message; // NULL: the step is not noted
    };
    // Plays one scheduling cycle. Steps, references and notes are parallel vectors, where entry i
    // of each belongs to the same step, so each round pushes exactly one element to all three.
    auto cycle = [&](const std::vector<Noted>& v) {
        ScheduleInput in;
        SchedPlan plan;
        for (const Noted& n : v) {
            SchedStep st;
            st.qSysprio = n.qSysprio;
            in.steps.push_back(st);
            in.refs.push_back({job, job->stepList()->steps.at(n.step)});
            SchedNote note;
            // A step without a note still needs its entry to keep the vectors aligned; the empty
            // message marks it as having nothing to tell.
            note.message = n.message ? n.message : "";
            plan.notes.push_back(note);
        }
        // Input and plan are moved in, so they are built anew for each cycle; DEC1_0800 serves as
        // the time of both cycles.
        notes.replaceCycle(qd_cycle_notes(std::move(in), std::move(plan), DEC1_0800));
    };
    // Step 1 is in both cycles: its priority goes from 20 to 25, so 20 becomes the previous one,
    // and its message and time are cleared. Step 0 is only in the first and disappears. Step 2 is
    // only in the second, so its previous priority is 0.
    cycle({{0, 10, "No machine."}, {1, 20, "No machine."}});
    cycle({{1, 25, nullptr}, {2, 30, "No machine."}});
    struct Want {
        std::string key;
        bool kept;
        int qSysprio, prevQSysprio;
        std::string messages;
        long consideredAt;
    } wants[] = {
        {"node1.1.0", false, 0, 0, "", 0},
        {"node1.1.1", true, 25, 20, "", 0},
        {"node1.1.2", true, 30, 0, "No machine.", DEC1_0800},
    };
    for (const Want& w : wants) {
        SchedulingNote n;
        EXPECT_EQ(w.kept, notes.find(w.key, n)) << w.key;
        // For a step that lost its note there is nothing further to compare.
        if (!w.kept) continue;
        EXPECT_EQ(w.qSysprio, n.qSysprio) << w.key;
        EXPECT_EQ(w.prevQSysprio, n.prevQSysprio) << w.key;
        EXPECT_EQ(w.messages, n.messages) << w.key;
        EXPECT_EQ(w.consideredAt, n.consideredAt) << w.key;
    }
    EXPECT_EQ(2u, notes.size());
    // The two remaining notes belong to steps of the same job, so the set holds a single key, made
    // of the short host name and the job number.
    EXPECT_EQ(std::unordered_set<std::string>{"node1.1"}, notes.jobKeys());
    job->rel_ref(LABEL);
}

// The reason of each bit in the state that tests it, as the long listing
// takes it too; another state, or no bit, gives "\n".
TEST_F(Diagnosis, NegotiatorMessageOfEachReason) {
    // One row per state and bit, with the exact text including its closing newline. The bit goes
    // in through the flags field of the spec.
    struct Reason {
        int state;
        unsigned bit;
        const char* text;
    } reasons[] = {
        {STEP_NOT_QUEUED, Step::REASON_SCHEDD_DOWN,
         "The Quend_schedd daemon of the machine that schedules this job step is down.\n"},
        {STEP_NOT_QUEUED, Step::REASON_DEPENDENCY,
         "This job step has a dependency which is not yet resolved.\n"},
        {STEP_NOT_QUEUED, Step::REASON_USER_MAX_QUEUED,
         "User = alice has reached the maximum number of job steps allowed in the queue.\n"},
        {STEP_NOT_QUEUED, Step::REASON_GROUP_MAX_QUEUED,
         "Group = physics has reached the maximum number of job steps allowed in the queue.\n"},
        {STEP_NOT_QUEUED, Step::REASON_USER_CLASS_MAX_QUEUED,
         "User = alice has reached the maximum number of job steps allowed in the queue for "
         "class short.\n"},
        {STEP_NOT_QUEUED, Step::REASON_USER_GROUP_MAX_QUEUED,
         "User = alice or Group = physics has reached the maximum number jobs allowed in the "
         "queue.\n"},
        {STEP_IDLE, Step::REASON_MAX_JOBS_SCHEDULED,
         "The scheduling machine associated with this job step is at the max_jobs_scheduled "
         "limit.\n"},
        {STEP_IDLE, Step::REASON_CLASS_MAX_RUNNING,
         "Class = short has reached the maximum number jobs allowed running.\n"},
        {STEP_IDLE, Step::REASON_USER_MAX_RUNNING,
         "User = alice has reached the maximum number jobs allowed running.\n"},
        {STEP_IDLE, Step::REASON_GROUP_MAX_RUNNING,
         "Group = physics has reached the maximum number jobs allowed running.\n"},
        {STEP_IDLE, Step::REASON_USER_CLASS_MAX_RUNNING,
         "User = alice has reached the maximum number of job steps allowed running in class "
         "short.\n"},
        {STEP_IDLE, Step::REASON_CLASS_MAX_TASKS,
         "Class = short has reached the maximum number of total tasks allowed running.\n"},
        {STEP_IDLE, Step::REASON_USER_MAX_TASKS,
         "User = alice has reached the maximum number of total tasks allowed running.\n"},
        {STEP_IDLE, Step::REASON_GROUP_MAX_TASKS,
         "Group = physics has reached the maximum number of total tasks allowed running.\n"},
        {STEP_IDLE, Step::REASON_USER_CLASS_MAX_TASKS,
         "User = alice has reached the maximum number of total tasks allowed running in class "
         "short.\n"},
        // A Not Queued reason in an Idle step, an Idle reason in a Not
        // Queued one, and any reason in another state say nothing.
        {STEP_IDLE, Step::REASON_SCHEDD_DOWN, "\n"},
        {STEP_NOT_QUEUED, Step::REASON_MAX_JOBS_SCHEDULED, "\n"},
        {STEP_DEFERRED, Step::REASON_SCHEDD_DOWN, "\n"},
        {STEP_IDLE, 0, "\n"},
    };
    for (const Reason& r : reasons) {
        Job* j = qdqtest::make_job({"node1", 1, "alice", DEC1_0800, {{r.state, r.bit}}}, LABEL);
        Step* s = j->stepList()->steps.at(0);
        s->stepVars()->group = "physics";
        char* m = GetNegotiatorMessage(s);
        // The state is written before std::hex takes effect, so it reads as decimal and only the
        // bit as hexadecimal.
        EXPECT_STREQ(r.text, m) << "state " << r.state << " bit " << std::hex << r.bit;
        // The caller owns the returned text and gives it back with free, also when it is just a
        // newline.
        std::free(m);
        j->rel_ref(LABEL);
    }
    // A null step is accepted and answered like a step without a reason, again with a string that
    // has to be freed.
    char* m = GetNegotiatorMessage(nullptr);
    EXPECT_STREQ("\n", m);
    std::free(m);
}

} // namespace
