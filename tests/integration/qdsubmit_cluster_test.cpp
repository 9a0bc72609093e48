// qdsubmit against a running Quend_schedd of a test cluster: what it reports
// of the job the schedd queued, from a file and from standard input, the dump
// of the queued job, and what it reports when the job is refused or no schedd
// is there.
#include <gtest/gtest.h>

#include <dirent.h>

#include <regex>
#include <string>

#include "Cluster.h"
#include "Harness.h"
#include "QueueProbe.h"

namespace {

using namespace std::chrono_literals;

// Expected as the very end of standard error, after whatever explains the failure.
const std::string NOT_SUBMITTED =
    "qdsubmit: 2512-051 This job has not been submitted to Quendar.\n";

// SetUp prepares the files but starts no schedd. Tests that need one call startSchedd() first, and
// the last test relies on its absence.
class SubmitToSchedd : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        // A directory apart from the job files, so that tmpEmpty() sees only what qdsubmit leaves
        // behind.
        tmp_.mkdir("tmp");
        tmp_.write("job", "#!/bin/sh\n# @quend job_name = one\n# @quend queue\necho one\n");
    }
    void startSchedd() {
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }

    qdtest::Result submit(const std::vector<std::string>& args,
                          std::optional<std::string> input = std::nullopt) {
        std::vector<std::string> argv = {qdtest::program("qdsubmit")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Command c = cluster_.command(argv);
        // Lets the tests name job files without a path. TMPDIR below sends the copy of standard
        // input to the directory that tmpEmpty() inspects.
        c.cwd = tmp_.path();
        c.input = input;
        qdtest::setEnv(c.env, "TMPDIR", tmp_.file("tmp"));
        qdtest::Result r = qdtest::run(c, 30s);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    // The number of the job that a success line names for this host.
    int submitted(const std::string& out, int steps = 1) {
        // The host name becomes part of a pattern, so its dots are escaped: a.b turns into a\.b
        // and cannot match a name such as axb.
        std::string host = std::regex_replace(cluster_.hostName(), std::regex("\\."), "\\.");
        std::string what =
            steps < 2 ? " has been submitted\\.\n"
                      : " with " + std::to_string(steps) + " job steps has been submitted\\.\n";
        std::smatch m;
        // A search rather than a full match, as a dump may surround the success line. Without such
        // a line the result is -1, which the callers' ASSERT_GE(number, 0) catches before they use
        // it.
        if (!std::regex_search(out, m,
                               std::regex("qdsubmit: The job \"" + host + "\\.([0-9]+)\"" + what)))
            return -1;
        return std::stoi(m[1]);
    }

    bool tmpEmpty() {
        DIR* d = opendir(tmp_.file("tmp").c_str());
        int n = 0;
        // Names that begin with a dot are not counted, which leaves out the entries . and .. that
        // a directory has even when empty.
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        return n == 0;
    }

    qdtest::Cluster cluster_;
    qdtest::TempDir tmp_;
};

TEST_F(SubmitToSchedd, JobFileIsQueued) {
    startSchedd();
    qdtest::Result r = submit({"job"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("", r.err);
    int number = submitted(r.out);
    ASSERT_GE(number, 0) << r.out;
    // Asks the schedd itself, so the test does not rest on qdsubmit's word alone. The two
    // assertions guard the pointer used after them.
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    ASSERT_TRUE(jobs.answered);
    ASSERT_NE(nullptr, jobs.job(number));
    EXPECT_STREQ("one", jobs.job(number)->name().data());
}

TEST_F(SubmitToSchedd, StandardInputIsQueuedAndItsFileRemoved) {
    startSchedd();
    // Two queue statements make one job with two steps, so the success line takes its plural form
    // and a single number is looked up.
    qdtest::Result r = submit({"-"}, "# @quend step_name = a\n# @quend queue\n"
                                     "# @quend step_name = b\n# @quend queue\n");
    EXPECT_EQ(0, r.exit_code) << r.err;
    // Here standard error is not empty even on success: it names the temporary file, which must be
    // gone once the command has ended.
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex("qdsubmit: Stdin job command file written to \".*/tmp/qdsubmit\\."
                          "[A-Za-z0-9]{6}\"\\.\n")))
        << r.err;
    int number = submitted(r.out, 2);
    ASSERT_GE(number, 0) << r.out;
    EXPECT_TRUE(tmpEmpty());
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    ASSERT_NE(nullptr, jobs.job(number));
    EXPECT_EQ(2, jobs.job(number)->stepCount());
}

TEST_F(SubmitToSchedd, DumpOfTheQueuedJob) {
    startSchedd();
    qdtest::Result r = submit({"-P", "job"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    int number = submitted(r.out);
    ASSERT_GE(number, 0) << r.out;
    // The dump has to show the number that the schedd assigned, the same one as in the success
    // line.
    EXPECT_NE(std::string::npos,
              r.out.find("Job::number               :" + std::to_string(number) + "\n"));
    EXPECT_NE(std::string::npos,
              r.out.find("Job::scheddHost           :" + cluster_.hostName() + "\n"));
    EXPECT_NE(std::string::npos, r.out.find("Job::name()               :one\n"));
}

TEST_F(SubmitToSchedd, FaultyFileIsNotQueued) {
    startSchedd();
    // The misspelt keyword is on the first line, hence "bad:1:" in the message.
    tmp_.write("bad", "# @quend clas = x\n# @quend queue\n");
    qdtest::Result r = submit({"-q", "bad"});
    EXPECT_NE(0, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("bad:1: unknown keyword \"clas\"")) << r.err;
    EXPECT_EQ(NOT_SUBMITTED, r.err.substr(r.err.size() - NOT_SUBMITTED.size()));
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    // Without an answer the empty list below would prove nothing about the queue.
    ASSERT_TRUE(jobs.answered);
    EXPECT_EQ(0u, jobs.v.size());
}

TEST_F(SubmitToSchedd, NoScheddIsAFailedSubmission) {
    // Uses standard input so that the removal of the temporary file is tested on the failing path
    // as well.
    qdtest::Result r = submit({"-"}, "# @quend queue\n");
    EXPECT_NE(0, r.exit_code);
    EXPECT_EQ(NOT_SUBMITTED, r.err.substr(r.err.size() - NOT_SUBMITTED.size())) << r.err;
    EXPECT_TRUE(tmpEmpty());
}

} // namespace
