// qdq -p and -x -d from job objects: the preemption history table of each
// step and the command file of each job, against golden outputs.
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
#include "model/JobQueryRequest.h"
#include "qdq/JobBuilder.h"
#include "qdq/ListingTest.h"
#include "support/LabelledContext.h"

namespace {

using qdqtest::JobSpec;
using qdqtest::StepSpec;

const char* const LABEL = "qdq_history_test";
const long DEC1_0800 = 1796112000;

class History : public qdqtest::ListingTest {
  protected:
    void SetUp() override {
        resetStepCounts();
        beginListing(0);
        countObjects();
    }
    void TearDown() override {
        FreeQueryStatusLines();
        expectNothingLeft();
    }

    // What DisplayJobInfo prints for the jobs (one reference each under
    // LABEL, given up here) as one answer.
    std::string list(std::vector<Job*> jobs, int display_type, int query_type) {
        return display(jobs, LABEL, display_type, query_type);
    }
};

Job* job_with_histories(const std::vector<const char*>& histories) {
    std::vector<StepSpec> steps(histories.size(), StepSpec{STEP_RUNNING, 0, 0, "c01"});
    Job* j = qdqtest::make_job({"node1.example.org", 4, "alice", DEC1_0800, steps}, LABEL);
    for (size_t i = 0; i < histories.size(); i++)
        j->stepList()->steps.at((int)i)->preemptHistory = histories[i];
    return j;
}

TEST_F(History, EachStepHasItsTableOfEntries) {
    const std::string long_preemptor =
        "node7.example.org.123.0-with-a-name-much-longer-than-sixty-four-characters";
    Job* j = job_with_histories({
        // None yet: the header, the separator and an empty line.
        "",
        // A whole entry, an empty one (skipped), and one of two fields.
        "PE#12/01 08:05#node2.example.org.9.0#12/01 09:10#R\n\nRS#12/01 09:11",
        // Fields past the fifth are dropped.
        "PE#12/02 10:00#node3.22.1#12/02 11:00#E#extra#more",
        // A preemptor wider than its column is cut to it.
        ("PE#12/03 07:30#" + long_preemptor + "#12/03 08:00#R\n").c_str(),
    });
    std::string out = list({j}, QDQ_DISPLAY_STANDARD, QDQ_QUERY_PREEMPT);
    EXPECT_EQ(qdqtest::golden("preempt_history.txt", out), out);
    EXPECT_NE(std::string::npos, out.find(long_preemptor.substr(0, 64) + " 12/03 08:00"));
    EXPECT_EQ(std::string::npos, out.find("extra"));
}

TEST_F(History, TheCommandFileOfEachJobOrThatThereIsNone) {
    Job* with = qdqtest::make_job({"node1.example.org", 5, "alice", DEC1_0800, {{}}}, LABEL);
    with->jobCmdFile = "#!/bin/sh\n# @quend class = short\n# @quend queue\necho 100% done\n";
    Job* without = qdqtest::make_job({"node2", 6, "bob", DEC1_0800, {{}, {}}}, LABEL);
    std::string out = list({with, without}, QDQ_DISPLAY_JCF, QDQ_QUERY_SCHEDD);
    EXPECT_EQ(qdqtest::golden("command_files.txt", out), out);
    // A job counts once, whatever its steps; -x adds the summary itself.
    EXPECT_EQ(2, TotalJobSteps_qdqx);
}

} // namespace
