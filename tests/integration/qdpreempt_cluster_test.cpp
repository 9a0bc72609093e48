// qdpreempt against a running cluster (Quend_negotiator and Quend_schedd):
// its options, what the library and the central manager refuse, and the
// main cluster of a scale-across configuration. What becomes of running
// steps is in the tests of running jobs.
#include <gtest/gtest.h>

#include <string>

#include "../common/CommandCases.h"
#include "Cluster.h"
#include "JobSubmit.h"

namespace {

using qdtest::Args;
using qdtest::Cluster;
using qdtest::id;
using qdtest::NOBODY;
using qdtest::Result;
using qdtest::run_as;

const std::string USAGE = "Usage: qdpreempt -? | -H | -v | [-q] [-r | -m method]\n"
                          "        { [-u userlist] [-h hostlist] | [joblist] }\n";
const std::string SENT = "qdpreempt: request has been sent to Quendar.\n";
const std::string NOT_SENT = "qdpreempt: request has not been sent to Quendar.\n";
const std::string REFUSED = "qdpreempt: You are not authorized to issue this command. Only the "
                            "owner of the job or the Quendar administrator may issue the "
                            "qdpreempt command.\n";
// -1 as the shell sees it.
const int FAILED = 255;

class QdpreemptCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }
    Result preempt(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdpreempt"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_as(cluster_, argv, uid);
    }

    Cluster cluster_;
};

TEST_F(QdpreemptCluster, OptionsAndRefusals) {
    const std::string NO_STEP = "qdpreempt: The request names no job step, user or host, or an "
                                "unknown type or method.\n";
    const std::vector<qdtest::CommandCase> cases = {
        {{"-?"}, 1, USAGE},
        {{"-r", "-?"}, 1, USAGE},
        {{}, FAILED, USAGE},
        {{"-q"}, FAILED, USAGE},
        {{"-m", "xx", "h.1"}, FAILED, USAGE},
        {{"-m"}, FAILED, USAGE},
        {{"-u"}, FAILED, USAGE},
        {{"-h", "-q"}, FAILED, USAGE},
        {{"-Z", "h.1"}, FAILED, USAGE},
        // Nothing named: the library asks nobody.
        {{"-r"}, FAILED, NO_STEP + NOT_SENT},
        {{"-q", "-r"}, FAILED, NO_STEP},
        {{"bad..id"},
         FAILED,
         "qdpreempt: \"bad..id\" is not a valid job or job step identifier.\n" + NOT_SENT},
        // A job no schedd keeps: the central manager has nothing to do.
        {{"-m", "VC", id(cluster_, 99)}, 0, SENT},
        {{"-r", "-m", "su", id(cluster_, 99, 0)}, 0, SENT},
        {{"-q", "-u", "nobody", "-h", cluster_.hostName()}, 0, ""},
    };
    qdtest::expect_cases(cases, [&](const Args& a) { return preempt(a); });
    Result r = preempt({"-v"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdpreempt ")) << r.out;
    r = preempt({"-H"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(USAGE)) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("uh - user hold")) << r.out;
}

TEST_F(QdpreemptCluster, OtherUsersAndSystemHoldsAreRefused) {
    int job = qdtest::submit(cluster_, "#!/bin/sh\n# @quend queue\necho done\n");
    ASSERT_GT(job, 0);
    for (Args args : {Args{id(cluster_, job)}, Args{"-r", id(cluster_, job, 0)},
                      Args{"-u", "root", "-h", cluster_.hostName()}}) {
        Result r = preempt(args, NOBODY);
        EXPECT_EQ(FAILED, r.exit_code) << args[0];
        EXPECT_EQ(REFUSED + NOT_SENT, r.out) << args[0];
    }
    // Preempting into system hold is an administrator's, whoever owns the job.
    int theirs = qdtest::submit(cluster_, "#!/bin/sh\n# @quend queue\necho done\n", NOBODY);
    Result r = preempt({"-m", "sh", id(cluster_, theirs)}, NOBODY);
    EXPECT_EQ(FAILED, r.exit_code);
    EXPECT_EQ(REFUSED + NOT_SENT, r.out);
    r = preempt({"-q", "-m", "sh", id(cluster_, theirs)}, NOBODY);
    EXPECT_EQ(FAILED, r.exit_code);
    EXPECT_EQ(REFUSED, r.out);
    r = preempt({"-m", "uh", id(cluster_, theirs)}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(SENT, r.out);
    r = preempt({"-m", "sh", id(cluster_, job)});
    EXPECT_EQ(0, r.exit_code) << r.out;
}

TEST(QdpreemptScaleAcross, TheMainClusterRefusesIt) {
    Cluster cluster;
    cluster.set("SCALE_ACROSS_SCHEDULING", "true");
    cluster.addLines("[cluster east]\nlocal = true\nmain_scale_across_cluster = true\n");
    Result r = run_as(cluster, {"qdpreempt", "h.1"});
    EXPECT_EQ(FAILED, r.exit_code);
    EXPECT_EQ("qdpreempt: 2512-722 The request is ignored. The main scale-across cluster does not "
              "support this command.\n",
              r.out);
    // Without scale-across scheduling it is no such cluster: the request
    // goes out (and finds no central manager here).
    cluster.set("SCALE_ACROSS_SCHEDULING", "false");
    r = run_as(cluster, {"qdpreempt", "h.1"});
    EXPECT_EQ(FAILED, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find(NOT_SENT)) << r.out;
}

} // namespace
