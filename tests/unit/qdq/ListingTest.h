#ifndef QD_TEST_QDQ_LISTINGTEST_H
#define QD_TEST_QDQ_LISTINGTEST_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <string>
#include <vector>

#include "../../common/CapturePrinter.h"
#include "Qdq.h"
#include "Standard.h"
#include "StepStatus.h"
#include "api/QdQueryJobs.h"
#include "model/Job.h"
#include "support/LabelledContext.h"

namespace qdqtest {

// The set-up that the tests of qdq's listings share.
class ListingTest : public ::testing::Test {
  protected:
    // qdq's globals as a run begins, in UTC: no -W, the first trip, every job
    // or not (all_jobs), then the default display records.
    static void beginListing(int all_jobs) {
        setenv("TZ", "UTC0", 1);
        tzset();
        W_option = 0;
        query_all_jobs = all_jobs;
        first_trip = 1;
        init_default_disp_recs();
    }
    // The step counts of the summary line at 0.
    static void resetStepCounts() {
        TotalJobSteps_qdqx = WaitingJobSteps_qdqx = PendingJobSteps_qdqx = 0;
        RunningJobSteps_qdqx = HeldJobSteps_qdqx = PreemptedJobSteps_qdqx = 0;
    }
    // The references and objects there are now, and the check that a test
    // left no more of them.
    void countObjects() {
        refs_ = LabelledContext::outstandingRefs();
        live_ = LabelledContext::liveObjects();
    }
    void expectNothingLeft() const {
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs()) << "a reference was not released";
        EXPECT_EQ(live_, LabelledContext::liveObjects()) << "an object outlived the listing";
    }

    // What DisplayJobInfo prints for the jobs (one reference each under
    // label, given up here) as one query's answer, with the format bits given.
    static std::string display(std::vector<Job*> jobs, const char* label, int display_type,
                               int query_type, int* bits = nullptr, int bit_count = 0) {
        qdtest::CapturePrinter out(1, "qdq");
        {
            QdQueryJobs q;
            q.setRequest(QF_ALL, nullptr, 0, 0);
            q.adopt(jobs);
            for (Job* j : jobs)
                j->rel_ref(label);
            DisplayJobInfo(&q, q.nextObj(), (int)jobs.size(), bits, bit_count, display_type,
                           query_type);
        }
        return out.text();
    }

    long refs_ = 0, live_ = 0;
};

} // namespace qdqtest

#endif
