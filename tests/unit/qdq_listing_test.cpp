// qdq's standard table from job objects: the sort order, the identifier
// column, the state codes, the -W, -x and -b forms and the summary line,
// against golden outputs; every reference the listing takes is released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "Qdq.h"
#include "Standard.h"
#include "StepStatus.h"
#include "api/QdQueryJobs.h"
#include "model/CoreSpan.h"
#include "model/JobQueryRequest.h"
#include "model/JobRecords.h"
#include "qdq/JobBuilder.h"
#include "qdq/ListingTest.h"
#include "support/LabelledContext.h"
#include "support/QdStream.h"

namespace {

using qdqtest::JobSpec;
using qdqtest::StepSpec;

const char* const LABEL = "qdq_listing_test";

const long DEC1_0800 = 1796112000; // 12/01 08:00 UTC
const long NOV30_1745 = 1796060700;
const long MAR5_0907 = 1772701620;

class Listing : public qdqtest::ListingTest {
  protected:
    void SetUp() override {
        resetStepCounts();
        beginListing(1);
        countObjects();
    }
    void TearDown() override {
        FreeQueryStatusLines();
        expectNothingLeft();
    }

    // What the listing prints for the jobs, as one query's answer.
    std::string list(const std::vector<JobSpec>& specs, int query_type = QDQ_QUERY_STANDARD) {
        std::vector<Job*> jobs;
        for (const JobSpec& s : specs)
            jobs.push_back(qdqtest::make_job(s, LABEL));
        return display(jobs, LABEL, QDQ_DISPLAY_STANDARD, query_type);
    }
};

// Every state a step can be listed in, from two schedds.
std::vector<JobSpec> every_state() {
    StepSpec running{STEP_RUNNING, 0, 10, "c01.example.org", "long"};
    StepSpec idle{STEP_IDLE, 0, 5};
    StepSpec user_hold{STEP_IDLE, Step::USER_HOLD, 4};
    // Rows of one class are ordered by priority, then by queue date.
    StepSpec system_hold{STEP_HOLD, Step::SYSTEM_HOLD, 3};
    StepSpec both_holds{STEP_HOLD, Step::USER_HOLD | Step::SYSTEM_HOLD, 2};
    StepSpec held_plain{STEP_HOLD, 0, 1};
    StepSpec completed{STEP_COMPLETED, 0, 0, "c02.example.org"};
    StepSpec deferred{STEP_DEFERRED, 0, 0};
    StepSpec pending{STEP_PENDING, 0, 0, "c03"};
    StepSpec starting{STEP_STARTING, 0, 0, "c04.example.org"};
    StepSpec checkpointing{STEP_RUNNING, 0, 0, "c05.example.org", "short", 50, 1};
    StepSpec not_queued{STEP_NOT_QUEUED, 0, 0};
    StepSpec preempted{STEP_PREEMPTED, 0, 0};
    StepSpec removed{STEP_REMOVED, 0, 0};
    StepSpec remove_pending{STEP_REMOVE_PENDING, 0, 0};
    StepSpec idle_older{STEP_IDLE, 0, 5, nullptr, "short", 20};
    return {
        {"node1.example.org", 1, "alice", DEC1_0800, {running, idle, user_hold, completed}},
        {"login02.example.org",
         22,
         "bob",
         NOV30_1745,
         {idle_older, system_hold, both_holds, held_plain, deferred, pending, starting}},
        {"node1.example.org",
         3,
         "carol",
         MAR5_0907,
         {checkpointing, not_queued, preempted, removed, remove_pending}},
    };
}

TEST_F(Listing, EveryStateInItsOrder) {
    std::string out = list(every_state());
    EXPECT_EQ(qdqtest::golden("standard_states.txt", out), out);
}

TEST_F(Listing, WideColumnsHoldTheWidestValue) {
    W_option = 1;
    std::vector<JobSpec> jobs = {
        {"averyveryverylonghostnamexyz12.example.org",
         12345,
         "a_rather_long_owner",
         DEC1_0800,
         {{STEP_RUNNING, 0, 0, "c01.example.org", "a_long_class_name"}}},
        {"n2", 7, "dan", NOV30_1745, {{STEP_IDLE}}},
    };
    std::string out = list(jobs);
    EXPECT_EQ(qdqtest::golden("standard_wide.txt", out), out);
}

TEST_F(Listing, LongIdentifiersAreShortened) {
    std::vector<JobSpec> jobs = {
        // A 30-character short name with a five-character number: the host
        // gives way.
        {"averyveryverylonghostnamexyz12.example.org", 123, "u1", DEC1_0800, {{0, 0, 4}}},
        // Both too long: each is cut to its limit.
        {"averyveryverylonghostnamexyz12", 12345678, "u2", DEC1_0800, {{0, 0, 3}}},
        // A long number on a shorter host: the number gives way.
        {"hostfifteenchar", 123456789, "u3", DEC1_0800, {{0, 0, 1}, {}}},
        // 24 characters stay whole.
        {"exactly18charsname.example.org", 123, "u4", DEC1_0800, {{}}},
    };
    std::string out = list(jobs);
    EXPECT_EQ(qdqtest::golden("standard_ids.txt", out), out);
}

TEST_F(Listing, ASelectionCountsInQuery) {
    query_all_jobs = 0;
    std::string out = list({{"n1", 5, "erin", DEC1_0800, {{STEP_IDLE}}}});
    EXPECT_NE(std::string::npos,
              out.find("1 job step(s) in query, 1 waiting, 0 pending, 0 running, 0 held, 0 "
                       "preempted\n"));
}

TEST_F(Listing, OnlyEndedStepsCountNothing) {
    std::string out =
        list({{"n1", 5, "erin", DEC1_0800, {{STEP_COMPLETED}, {STEP_REMOVED}, {STEP_CANCELED}}}});
    EXPECT_EQ(qdqtest::golden("standard_completed.txt", out), out);
}

TEST_F(Listing, AStateOutsideTheTableIsLeftOut) {
    std::string out = list({{"n1", 5, "erin", DEC1_0800, {{STEP_IDLE}, {99}}}});
    EXPECT_EQ(std::string::npos, out.find("n1.5.1"));
    EXPECT_NE(std::string::npos, out.find("1 job step(s) in queue"));
}

TEST_F(Listing, ScheddFormIsInQueryOrderWithoutSummary) {
    std::vector<JobSpec> jobs = every_state();
    jobs.resize(1);
    std::string out = list(jobs, QDQ_QUERY_SCHEDD);
    EXPECT_EQ(qdqtest::golden("schedd_form.txt", out), out);
    // Ended steps are listed but not counted.
    EXPECT_EQ(3, TotalJobSteps_qdqx) << "the -x totals add up across schedds";
    EXPECT_EQ(1, WaitingJobSteps_qdqx);
    EXPECT_EQ(1, RunningJobSteps_qdqx);
    EXPECT_EQ(1, HeldJobSteps_qdqx);
}

// The job as the short form of an answer brings it: encoded and decoded
// again. The original's reference under LABEL is given up.
Job* through_short_form(Job* j) {
    QdMemoryStream s(1 << 20);
    JobQueryRequest r;
    r.form = JobQueryRequest::LISTING;
    Job* k = new Job;
    k->get_ref(LABEL);
    bool ok = r.routeJob(s, *j);
    s.rewindForDecode();
    ok = ok && r.routeJob(s, *k);
    EXPECT_TRUE(ok);
    j->rel_ref(LABEL);
    return k;
}

// Every table the short form serves prints what the whole jobs print: the
// states, the wide columns, the ids, the -b form and the hold texts.
TEST_F(Listing, TheShortFormListsWhatTheWholeJobLists) {
    std::vector<JobSpec> specs = every_state();
    specs.push_back({"averyveryverylonghostnamexyz12.example.org",
                     12345,
                     "a_rather_long_owner",
                     DEC1_0800,
                     {{STEP_RUNNING, 0, 0, "c01.example.org", "a_long_class_name"},
                      {STEP_RUNNING, 0, 0, "c01", "short", 50, 0, Step::CORESPAN},
                      {STEP_PREEMPTED, 0, 7, "c02", "long", 40}}});
    for (int query_type : {QDQ_QUERY_STANDARD, QDQ_QUERY_CORESPAN})
        for (int wide : {0, 1}) {
            std::vector<Job*> whole, short_form;
            // Running first steps across clusters, and a system's preemptions.
            auto widen = [](Job* j) {
                Step* first = j->stepList()->steps.at(0);
                first->stepVars()->cluster_option = "scale_across";
                j->stepList()->steps.at(j->stepCount() - 1)->preemptInitiator = "admin";
                return j;
            };
            for (const JobSpec& s : specs) {
                whole.push_back(widen(qdqtest::make_job(s, LABEL)));
                short_form.push_back(through_short_form(widen(qdqtest::make_job(s, LABEL))));
            }
            resetStepCounts();
            beginListing(1);
            W_option = wide;
            std::string want = display(whole, LABEL, QDQ_DISPLAY_STANDARD, query_type);
            FreeQueryStatusLines();
            resetStepCounts();
            beginListing(1);
            W_option = wide;
            std::string got = display(short_form, LABEL, QDQ_DISPLAY_STANDARD, query_type);
            FreeQueryStatusLines();
            EXPECT_EQ(want, got) << "query type " << query_type << ", -W " << wide;
        }
}

// The table read from the jobs' records (as the answer brings them, without
// objects) prints what the whole jobs print, in every form the records
// serve: ids cut and whole, hosts given by address, machines without a
// domain, a step without step variables, a core span partition.
TEST_F(Listing, RecordsListWhatTheWholeJobLists) {
    std::vector<JobSpec> specs = every_state();
    specs.push_back({"averyveryverylonghostnamexyz12.example.org",
                     12345,
                     "a_rather_long_owner",
                     DEC1_0800,
                     {{STEP_RUNNING, 0, 0, "c01.example.org", "a_long_class_name"},
                      {STEP_RUNNING, 0, 0, "c01", "short", 50, 0, Step::CORESPAN},
                      {STEP_IDLE, 0, 0, "c03", "short", 50, 0, Step::CORESPAN},
                      {STEP_PREEMPTED, 0, 7, "c02", "long", 40}}});
    specs.push_back({"10.1.2.3", 9, "gus", MAR5_0907, {{STEP_RUNNING, 0, 1, "10.1.2.4"}, {}}});
    auto make = [&specs] {
        std::vector<Job*> jobs;
        for (const JobSpec& s : specs) {
            Job* j = qdqtest::make_job(s, LABEL);
            Step* first = j->stepList()->steps.at(0);
            first->stepVars()->cluster_option = j->number == 1 ? "Scale_Across" : "other";
            j->stepList()->steps.at(j->stepCount() - 1)->preemptInitiator = "admin";
            if (j->number == 9) j->stepList()->steps.at(1)->setStepVars(nullptr);
            if (j->number == 12345) {
                CoreSpanState& c = j->stepList()->steps.at(1)->coreSpan;
                c.partitionCount = 1;
                c.jobState = CS_JOB_RUNNING;
                c.partitionState = CS_PARTITION_READY;
                c.allocated.partition = "P-000123";
                c.allocated.size = 512;
            }
            jobs.push_back(j);
        }
        return jobs;
    };
    for (int query_type : {QDQ_QUERY_STANDARD, QDQ_QUERY_CORESPAN})
        for (int wide : {0, 1}) {
            resetStepCounts();
            beginListing(1);
            W_option = wide;
            std::string want = display(make(), LABEL, QDQ_DISPLAY_STANDARD, query_type);
            FreeQueryStatusLines();
            int totals[] = {TotalJobSteps_qdqx, WaitingJobSteps_qdqx, HeldJobSteps_qdqx};
            resetStepCounts();
            beginListing(1);
            W_option = wide;
            std::string got;
            {
                qdtest::CapturePrinter out(1, "qdq");
                StandardTable t(query_type);
                ASSERT_TRUE(t.takesRecords());
                t.restart();
                for (Job* j : make()) {
                    std::string record = qdqtest::record_of(*j);
                    EXPECT_FALSE(record.empty());
                    EXPECT_EQ(1, t.takeRecord(record.data(), record.size()));
                    j->rel_ref(LABEL);
                }
                t.finish();
                got = out.text();
            }
            FreeQueryStatusLines();
            EXPECT_EQ(want, got) << "query type " << query_type << ", -W " << wide;
            int now[] = {TotalJobSteps_qdqx, WaitingJobSteps_qdqx, HeldJobSteps_qdqx};
            for (int i = 0; i < 3; i++)
                EXPECT_EQ(totals[i], now[i]) << "count " << i;
        }
}

// A record cut short stops the reading of the answer; -x reads whole jobs.
TEST_F(Listing, ARecordCutShortIsRefused) {
    Job* j = qdqtest::make_job(every_state()[0], LABEL);
    std::string record = qdqtest::record_of(*j);
    ASSERT_FALSE(record.empty());
    j->rel_ref(LABEL);
    StandardTable t(QDQ_QUERY_STANDARD);
    EXPECT_EQ(0, t.takeRecord(record.data(), record.size() - 4));
    EXPECT_FALSE(StandardTable(QDQ_QUERY_SCHEDD).takesRecords());
}

// An answer that begins again (the next central manager) forgets the rows
// of the first.
TEST_F(Listing, ATableStartedAgainListsOnlyTheNewAnswer) {
    std::vector<JobSpec> first = every_state(), second = every_state();
    first.resize(1);
    second.erase(second.begin());
    std::vector<Job*> jobs;
    for (const JobSpec& s : second)
        jobs.push_back(qdqtest::make_job(s, LABEL));
    std::string want = display(jobs, LABEL, QDQ_DISPLAY_STANDARD, QDQ_QUERY_STANDARD);
    FreeQueryStatusLines();
    resetStepCounts();
    beginListing(1);
    qdtest::CapturePrinter out(1, "qdq");
    StandardTable t(QDQ_QUERY_STANDARD);
    for (const std::vector<JobSpec>* answer : {&first, &second}) {
        t.restart();
        for (const JobSpec& s : *answer) {
            Job* j = qdqtest::make_job(s, LABEL);
            t.take(j);
            j->rel_ref(LABEL);
        }
    }
    t.finish();
    EXPECT_EQ(want, out.text());
}

// Rows that fill many writes come out whole, each once, in their order.
TEST_F(Listing, ALargeTableListsEveryRowInOrder) {
    const int n = 3000;
    std::vector<JobSpec> specs;
    for (int i = 0; i < n; i++)
        specs.push_back({"n1", i + 1, "erin", DEC1_0800 - i, {{STEP_IDLE}}});
    std::string out = list(specs);
    std::vector<std::string> lines;
    for (size_t b = 0, e; b < out.size(); b = e + 1) {
        e = out.find('\n', b);
        ASSERT_NE(std::string::npos, e) << "the listing ends with a new line";
        lines.push_back(out.substr(b, e - b));
    }
    ASSERT_EQ((size_t)n + 4, lines.size());
    // The oldest queue date first: the last job.
    for (int i = 0; i < n; i++)
        EXPECT_EQ(0u, lines[(size_t)i + 2].rfind("n1." + std::to_string(n - i) + ".0 ", 0))
            << lines[(size_t)i + 2];
    EXPECT_EQ("", lines[(size_t)n + 2]);
    EXPECT_EQ(0u, lines[(size_t)n + 3].rfind("3000 job step(s) in queue", 0));
}

TEST_F(Listing, CoreSpanFormListsOnlyCoreSpanSteps) {
    Job* j = qdqtest::make_job({"n1",
                                9,
                                "fay",
                                DEC1_0800,
                                {{STEP_RUNNING, 0, 0, "c01", "short", 50, 0, Step::CORESPAN},
                                 {STEP_IDLE, 0, 0, nullptr, "short", 50, 0, Step::CORESPAN},
                                 {STEP_RUNNING, 0, 0, "c02"}}},
                               LABEL);
    Step* cs = j->stepList()->steps.at(0);
    cs->coreSpan.partitionCount = 1;
    cs->coreSpan.jobState = CS_JOB_RUNNING;
    cs->coreSpan.partitionState = CS_PARTITION_READY;
    cs->coreSpan.allocated.partition = "P-000123";
    cs->coreSpan.allocated.size = 512;
    std::string text = display({j}, LABEL, QDQ_DISPLAY_STANDARD, QDQ_QUERY_CORESPAN);
    EXPECT_EQ(qdqtest::golden("corespan_form.txt", text), text);
}

} // namespace
