// The central manager passes the schedds' short answers on: records as they
// came, except the jobs with scheduling notes, which show them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/Job.h"
#include "model/JobRecords.h"
#include "model/Step.h"
#include "negotiator/JobView.h"
#include "negotiator/SchedulingNotes.h"
#include "support/LabelledContext.h"

namespace {

// Builds three small jobs, packs them as records and passes them through the relay, first with
// scheduling notes present and then without. Records of jobs that no note names must come out byte
// for byte, while the noted job is decoded again to see its changed step. The notes live in a
// process-wide table that the test fills and empties itself. References are taken and released
// under this one label, and their total must end where it began.
const char* const LABEL = "job_relay_test";

// The returned job carries one reference that the caller must release. Step i gets priority 10 +
// i, so an untouched step can be told from a noted one.
Job* make(int number, const char* schedd, int steps) {
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = number;
    j->scheddHost = schedd;
    Credential* c = new Credential;
    c->uname = "alice";
    j->setCredential(c);
    for (int i = 0; i < steps; i++) {
        Step* st = new Step;
        st->number = i;
        st->qSysprio = 10 + i;
        st->stepFlags = Step::FAVORED | Step::REASON_USER_MAX_QUEUED;
        j->addStep(st);
    }
    return j;
}

std::vector<std::string> records(const JobRecords& r) {
    std::vector<std::string> out;
    // The bytes are copied by length, so a NUL inside a record does not cut it short; returning
    // true asks for the next record.
    r.each([&](const char* rec, size_t len) {
        out.emplace_back(rec, len);
        return true;
    });
    return out;
}

TEST(JobRelay, OnlyJobsWithNotesChangeAndTheOrderStays) {
    long refs = LabelledContext::outstandingRefs();
    std::vector<Job*> jobs = {make(1, "node1.example.org", 2), make(2, "Node1", 2),
                              make(3, "node2", 1)};
    JobRecords in;
    for (Job* j : jobs)
        ASSERT_EQ(1, in.add(*j));
    // Job 2 of node1 has a note for its step 1, in the host's short form.
    SchedulingNote n;
    n.hasPriorities = 1;
    n.qSysprio = 99;
    n.reasons = Step::REASON_CLASS_MAX_RUNNING;
    // The key "node1.2.1" must find the job of "Node1" despite the capital letter. The note for
    // node9 shares number 3 with the job on node2 and must leave that job alone.
    qd_scheduling_notes().replace({{"node1.2.1", n}, {"node9.3.0", n}});

    JobRecords out;
    qd_relay_job_records(in, qd_scheduling_notes().jobKeys(), out);
    std::vector<std::string> before = records(in), after = records(out);
    ASSERT_EQ(3u, after.size());
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(before[2], after[2]) << "another host's job of the same number";
    Job* shown = new Job;
    shown->get_ref(LABEL);
    ASSERT_EQ(1, JobRecords::decode(after[1].data(), after[1].size(), *shown));
    Step* st0 = shown->stepList()->steps.at(0);
    Step* st1 = shown->stepList()->steps.at(1);
    EXPECT_EQ(10, st0->qSysprio);
    EXPECT_EQ(Step::FAVORED | Step::REASON_USER_MAX_QUEUED, st0->stepFlags);
    // Step 1 was built with 11 and shows the note's 99; step 0, which has no note, keeps its 10.
    EXPECT_EQ(99, st1->qSysprio);
    EXPECT_EQ(Step::FAVORED | Step::REASON_CLASS_MAX_RUNNING, st1->stepFlags)
        << "the note's reasons in place of the step's";

    // Without notes every record goes on as it came.
    qd_scheduling_notes().replace({});
    JobRecords plain;
    qd_relay_job_records(in, qd_scheduling_notes().jobKeys(), plain);
    // With the table emptied no job has a key, so the output must equal the input in content and
    // order.
    EXPECT_EQ(before, records(plain));

    shown->rel_ref(LABEL);
    for (Job* j : jobs)
        j->rel_ref(LABEL);
    EXPECT_EQ(refs, LabelledContext::outstandingRefs());
}

} // namespace
