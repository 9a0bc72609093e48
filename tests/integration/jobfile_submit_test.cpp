// Job command files through a running schedd: a good file comes back from
// the schedd's job query with every value it gave, a bad one is refused by
// qdsubmit with each faulty line named and nothing is queued.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cluster.h"
#include "QueueProbe.h"
#include "api/SubmitApi.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobBytes.h"
#include "model/JobManagement.h"
#include "model/Step.h"
#include "support/QdError.h"

namespace {

using qdtest::Cluster;
using qdtest::Result;

// Google Test builds a new fixture for each test, so both tests begin with a cluster of their own
// and an empty queue. The good files rely on this for their job numbers, the bad ones for the
// final count of zero jobs.
class JobFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the daemon is started, so that the schedd finds the value when it comes up.
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }
    // Writes the text under the cluster's path for that name and returns the full path. Mode "w"
    // empties an existing file of the same name, so the tests number their files to keep them
    // apart.
    std::string file(const std::string& name, const std::string& text) {
        FILE* f = std::fopen(cluster_.path(name).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
        return cluster_.path(name);
    }
    Cluster cluster_;
};

struct GoodFile {
    const char* title;
    std::string text;
    // How many steps the schedd must report, one for each queue directive in the text: the third
    // entry has three queue lines and so 3 here.
    int steps;
};

// The order of the entries counts: the test submits them one after another and expects the n-th to
// become job n.
std::vector<GoodFile> good_files() {
    return {
        {"the least a file holds", "# @quend queue\n", 1},
        {"one step with many settings",
         "#!/bin/sh\n"
         "# @quend job_name = nightly\n"
         "# @quend class = long\n"
         "# @quend group = chem\n"
         "# @quend account_no = 42-7\n"
         "# @quend comment = the nightly run\n"
         "# @quend executable = /bin/echo\n"
         "# @quend arguments = one two\n"
         "# @quend input = in.txt\n"
         "# @quend output = out.$(Cluster)\n"
         "# @quend error = err.txt\n"
         "# @quend initialdir = /tmp\n"
         "# @quend shell = /bin/sh\n"
         "# @quend environment = LANG=C; MODE=fast\n"
         "# @quend notification = error\n"
         "# @quend notify_user = ops\n"
         "# @quend user_priority = 70\n"
         "# @quend startdate = 2001-02-03 04:05\n"
         "# @quend wall_clock_limit = 2:00:00, 1:30:00\n"
         "# @quend requirements = (Arch == \"x86_64\")\n"
         "# @quend preferences = (Memory >= 64)\n"
         "# @quend resources = ConsumableCpus(2) ConsumableMemory(1 gb)\n"
         "# @quend node_usage = not_shared\n"
         "# @quend image_size = 2048\n"
         "# @quend disk = 100\n"
         "# @quend bulkxfer = yes\n"
         "# @quend queue\n"
         "./run-nightly\n",
         1},
        {"three steps taking over settings, with names and a dependency",
         "# @quend class = short\n"
         "# @quend step_name = prep\n"
         "# @quend queue\n"
         "# @quend step_name = main\n"
         "# @quend dependency = (prep == 0)\n"
         "# @quend class = long\n"
         "# @quend queue\n"
         "# @quend step_name = report\n"
         "# @quend dependency = (main == 0) || (main == 3)\n"
         "# @quend hold = user\n"
         "# @quend queue\n",
         3},
        {"a parallel step",
         "# @quend job_type = parallel\n"
         "# @quend node = 2\n"
         "# @quend tasks_per_node = 2\n"
         "# @quend network = protocol=MPI adapter=ib0 sharing=not_shared subsystem=us\n"
         "# @quend executable = /bin/true\n"
         "# @quend queue\n",
         1},
    };
}

// What the schedd decides of a job, put into the job as parsed.
void take_decisions(Job& given, Job& queued) {
    // A job that was only parsed has not been through a schedd, so these fields would differ from
    // the queued copy and hide the comparison that matters. Whatever is copied here is no longer
    // checked between the two, so add a field only if the schedd really decides it.
    given.number = queued.number;
    given.scheddHost = queued.scheddHost;
    given.queued = queued.queued;
    // Steps are paired by index over the count in given, so queued must hold at least as many
    // steps, in the same order.
    for (int i = 0; i < given.stepCount(); i++) {
        Step* g = given.stepList()->steps.at(i);
        Step* q = queued.stepList()->steps.at(i);
        g->state = q->state;
        g->stepFlags = q->stepFlags;
        g->holdStartTime = q->holdStartTime;
    }
}

// Two jobs are compared through their serialized form, which covers whatever qd_job_to_bytes
// writes without a list of fields here. A failed conversion is reported but does not stop the
// caller.
std::string bytes(Job& j) {
    std::string b;
    EXPECT_TRUE(qd_job_to_bytes(j, b));
    return b;
}

TEST_F(JobFiles, GoodFilesComeBackWithEveryValue) {
    qdtest::ClusterConfig cfg(cluster_);
    int n = 0;
    for (const GoodFile& g : good_files()) {
        // The counter names the file and is also the expected job number: the first entry is
        // good1.cmd and job 1.
        std::string path = file("good" + std::to_string(++n) + ".cmd", g.text);
        SubmitEnvironment env;
        ASSERT_EQ(nullptr, SubmitEnvironment::fromProcess(env));
        QdError* err = nullptr;
        Job* given = JobCommandFile::read(path.c_str(), env, &err);
        ASSERT_NE(nullptr, given) << g.title << ": " << (err ? err->text().data() : "");

        JobManagement* jm = nullptr;
        Job* job = nullptr;
        // The same file is now read a second time by the submit call. That leaves three copies to
        // compare: given from the parser alone, job from the submit call and kept from the
        // schedd's answer.
        int rc = qd_submit_xtnd(path.data(), &jm, &job, nullptr, nullptr, 10, nullptr, &err, 1);
        ASSERT_EQ(0, rc) << g.title << ": " << (err ? err->text().data() : "");
        ASSERT_NE(nullptr, jm);
        ASSERT_EQ(job, jm->job());
        EXPECT_EQ(n, job->number) << g.title;
        EXPECT_EQ(g.steps, job->stepCount()) << g.title;
        delete err;

        qdtest::Jobs back = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
        Job* kept = back.job(job->number);
        ASSERT_NE(nullptr, kept) << g.title;
        // Must come before the comparison below, which would otherwise fail on the job number
        // alone.
        take_decisions(*given, *kept);
        EXPECT_EQ(bytes(*given), bytes(*kept)) << g.title;
        // No decisions are copied into job: the submitter's own copy must already agree with the
        // queue when the call returns.
        EXPECT_EQ(bytes(*job), bytes(*kept)) << g.title;
        EXPECT_STREQ(g.text.c_str(), kept->jobCmdFile.data());
        // The parsed job is reference counted and is let go under the reader's label, while the
        // job management object is deleted directly.
        given->rel_ref(JobCommandFile::LABEL);
        delete jm;
    }
}

TEST_F(JobFiles, BadFilesAreRefusedWithTheirLines) {
    struct BadFile {
        std::string text;
        std::string errors; // "F" stands for the file's path
    } cases[] = {
        {"#!/bin/sh\n# @quend clas = long\n# @quend queue\n", "F:2: unknown keyword \"clas\"\n"},
        {"#!/bin/sh\necho no steps\n", "F:2: no queue directive: a job needs at least one step\n"},
        {"# @quend queue\n# @quend class = long\n",
         "F:2: directives after the last queue belong to no step: end the step with queue\n"},
        {"# @quend queue\n# @quend job_name = late\n# @quend queue\n",
         "F:2: job_name belongs to the whole job: set it before the first queue\n"},
        {"# @quend class = a\n# @quend class = b\n# @quend queue\n",
         "F:2: class is set twice in this step (first at line 1)\n"},
        {"# @quend clas = a\n# @quend queue\n# @quend queue takes\n",
         "F:1: unknown keyword \"clas\"\nF:3: queue takes no value\n"},
    };
    int n = 0;
    for (const BadFile& b : cases) {
        std::string path = file("bad" + std::to_string(++n) + ".cmd", b.text);
        Result r = cluster_.run({qdtest::program("qdsubmit"), path});
        std::string want = b.errors;
        // Only the F is replaced and the colon stays, so "F:2:" becomes the path followed by
        // ":2:". Text with two faulty lines takes two passes. The loop ends because a path ending
        // in ".cmd" brings in no new "F:" at its end.
        for (size_t at; (at = want.find("F:")) != std::string::npos;)
            want.replace(at, 1, path);
        EXPECT_EQ(255, r.exit_code) << b.text;
        EXPECT_EQ("", r.out);
        // The whole of the error output is compared, so the faults must come in line order, with
        // nothing between them and one closing line. The last case shows that reading goes on
        // after the first fault.
        EXPECT_EQ(want + "qdsubmit: 2512-051 This job has not been submitted to Quendar.\n", r.err);
    }
    qdtest::Jobs none = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    // Tells an empty queue from a schedd that did not reply, since both would give zero jobs. One
    // query after the loop covers all the cases.
    EXPECT_TRUE(none.answered);
    EXPECT_EQ(0u, none.v.size());
}

} // namespace
