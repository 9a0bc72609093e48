// qdmovejob between two clusters of a multicluster on this machine (east,
// the local one, and west, each with its Quend_negotiator and
// Quend_schedd): its options, a job that moves with its owner and holds,
// another user's job, and moves that cannot be made and leave the job
// where it was.
#include <gtest/gtest.h>

#include <string>

#include "../common/CommandCases.h"
#include "Cluster.h"
#include "JobSubmit.h"
#include "QueueProbe.h"
#include "model/Step.h"

namespace {

using qdtest::Args;
using qdtest::Cluster;
using qdtest::id;
using qdtest::Jobs;
using qdtest::NOBODY;
using qdtest::Result;
using qdtest::run_as;
using qdtest::submit;

// Each test builds both clusters afresh through the fixture, runs qdmovejob as its own program
// with east's configuration, and compares its exit code and text. The effect of a move is then
// read from the negotiators: the job must be gone from east and present in west, or still be in
// east in its old state. West starts without a stanza for east, so a test that expects a move to
// succeed has to call trustEast() before it.
const std::string USAGE = "Usage: qdmovejob { -? | -H | -v | -C cluster_name -j job_id }\n";
// Two queue statements make two steps, 0 and 1, and the one hold line applies to both.
const char* const JOB = "#!/bin/sh\n# @quend hold = user\n# @quend queue\n# @quend queue\n";
// What state() returns when the negotiator's answer does not contain the step.
const int GONE = -2;

class QdmovejobClusters : public ::testing::Test {
  protected:
    void SetUp() override {
        west_.useCredentialsOf(east_);
        for (Cluster* c : {&east_, &west_}) {
            c->set("SCHEDD_RUNS_HERE", "true");
            c->startDaemon("Quend_negotiator", c->port("NEGOTIATOR_STREAM_PORT"));
        }
        const std::string host = east_.hostName();
        east_.addLines(
            "[cluster east]\nlocal = true\noutbound_hosts = " + host +
            "\n[cluster west]\ncentral_manager_list = " + host +
            "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(west_.port("NEGOTIATOR_STREAM_PORT")) +
            "\nSCHEDD_STREAM_PORT = " + std::to_string(west_.port("SCHEDD_STREAM_PORT")) + "\n");
        // East is deliberately not named here, so west's schedd turns its jobs away until
        // trustEast() adds the stanza.
        west_.addLines("[cluster west]\nlocal = true\n");
        east_.startDaemon("Quend_schedd", east_.port("SCHEDD_STREAM_PORT"));
        westSchedd_ = &west_.startDaemon("Quend_schedd", west_.port("SCHEDD_STREAM_PORT"));
    }
    // West takes jobs that east's schedds hand on.
    void trustEast() {
        west_.addLines("[cluster east]\noutbound_hosts = " + east_.hostName() + "\n");
        // The schedd is restarted so that it starts with the stanza just added; the new child
        // replaces the old one in westSchedd_, which later stops rely on.
        Result r = west_.stopDaemon(*westSchedd_);
        ASSERT_EQ(0, r.exit_code) << r.err;
        westSchedd_ = &west_.startDaemon("Quend_schedd", west_.port("SCHEDD_STREAM_PORT"));
    }
    // Without a uid the command runs as the tests' own user, who counts as an administrator here.
    Result move(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdmovejob"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_as(east_, argv, uid);
    }
    static int state(const Cluster& c, int job, int step) {
        Jobs j = qdtest::askJobs(c, QD_NEGOTIATOR_PORT);
        // A negotiator that does not answer fails the test here, so GONE from a failed query
        // cannot pass for a job that moved.
        EXPECT_TRUE(j.answered);
        Step* st = j.step(job, step);
        return st ? st->state : GONE;
    }

    Cluster east_, west_;
    qdtest::Child* westSchedd_ = nullptr;
};

TEST_F(QdmovejobClusters, Options) {
    // None of these cases needs a job h.5 to exist, as each ends before a move is requested. "-?"
    // wins even with a letter attached and no -j given, the local cluster is refused just like an
    // unknown one, and a step id such as h.5.0 is not accepted for a job.
    const std::vector<qdtest::CommandCase> cases = {
        {{"-?"}, 0, USAGE},
        {{"-C", "west", "-?x"}, 0, USAGE},
        {{}, 1, USAGE},
        {{"-j", "h.5"}, 1, USAGE},
        {{"-C", "west"}, 1, USAGE},
        {{"-q", "-C", "west", "-j", "h.5"}, 1, USAGE},
        {{"-C"}, 1, USAGE},
        {{"-C", "north", "-j", "h.5"},
         1,
         "qdmovejob: \"north\" is no remote cluster of the multicluster configuration.\n"},
        {{"-C", "east", "-j", "h.5"},
         1,
         "qdmovejob: \"east\" is no remote cluster of the multicluster configuration.\n"},
        {{"-C", "west", "-j", "h.5.0"}, 1, "qdmovejob: \"h.5.0\" is not a valid job identifier.\n"},
    };
    qdtest::expect_cases(cases, [&](const Args& a) { return move(a); });
    Result r = move({"-H"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(USAGE)) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find(" -j job_id\n\n     Specifies a job id to be moved.\n.\n"))
        << r.out;

    // No configuration is read for the version line.
    qdtest::Command c = east_.command({qdtest::program("qdmovejob"), "-v"});
    qdtest::setEnv(c.env, "QUEND_CONFIG", east_.path("none.cfg"));
    r = qdtest::run(c);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdmovejob ")) << r.out;
}

TEST_F(QdmovejobClusters, AJobMovesWithItsOwnerAndHolds) {
    trustEast();
    int job = submit(east_, JOB, NOBODY);
    ASSERT_GT(job, 0);
    // The last -C counts; a word after the options is not looked at.
    Result r = move({"-C", "east", "-C", "west", "-j", id(east_, job), "extra"}, NOBODY);
    // Success also shows that "west" replaced "east", since "-C east" alone is refused with exit
    // code 1.
    EXPECT_EQ(0, r.exit_code) << r.out << r.err << east_.log("ScheddLog");
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    // Asked once, without waiting: east's negotiator must have dropped the job by the time the
    // command returns.
    EXPECT_EQ(GONE, state(east_, job, 0));
    EXPECT_TRUE(east_.waitForLog("ScheddLog", "has moved to cluster west"));

    Jobs there = qdtest::askJobs(west_, QD_NEGOTIATOR_PORT);
    ASSERT_EQ(1u, there.v.size()) << west_.log("ScheddLog");
    Job* moved = there.v[0];
    EXPECT_STREQ("nobody", moved->credential()->uname.data());
    ASSERT_EQ(2, moved->stepCount());
    for (int step : {0, 1}) {
        // Looked up by the number west reports, so the test does not depend on the job keeping its
        // east number.
        Step* st = there.step(moved->number, step);
        ASSERT_NE(nullptr, st);
        EXPECT_EQ(STEP_HOLD, st->state);
        // Masking with both kinds of hold proves two things: the user hold came along, and no
        // system hold was added on the way.
        EXPECT_EQ((unsigned)Step::USER_HOLD,
                  st->stepFlags & (Step::USER_HOLD | Step::SYSTEM_HOLDS));
    }
    r = run_as(east_, {"qdq", "-X", "west"});
    EXPECT_NE(std::string::npos, r.out.find(" nobody ")) << r.out;
}

TEST_F(QdmovejobClusters, AnotherUsersJobStays) {
    trustEast();
    // Submitted by the tests' own user, so NOBODY is not the owner.
    int job = submit(east_, JOB);
    ASSERT_GT(job, 0);
    Result r = move({"-C", "west", "-j", id(east_, job)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdmovejob: You are not authorized to issue this command. Only the owner of the job "
              "or the Quendar administrator may issue the qdmovejob command.\n",
              r.out);
    // The refused move leaves the step in the hold that JOB gave it.
    EXPECT_EQ(STEP_HOLD, state(east_, job, 0));
    // An administrator moves it.
    r = move({"-C", "west", "-j", id(east_, job)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(GONE, state(east_, job, 0));
}

TEST_F(QdmovejobClusters, AMoveThatFailsLeavesTheJobWhereItWas) {
    const std::string NOT_DONE = "qdmovejob: The move request was not carried out: the central "
                                 "manager could not be reached, or a Quend_schedd could not apply "
                                 "it.\n";
    // No hold this time, so the step rests in STEP_IDLE and a hold left behind by a failed move
    // would show.
    int job = submit(east_, "#!/bin/sh\n# @quend queue\n");
    ASSERT_GT(job, 0);
    // West does not take jobs from east's schedds yet.
    Result r = move({"-C", "west", "-j", id(east_, job)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(NOT_DONE, r.out);
    EXPECT_TRUE(west_.waitForLog("ScheddLog", "its sender is no schedd of another cluster"));
    EXPECT_EQ(STEP_IDLE, state(east_, job, 0));
    // Together with the idle step in east this shows that the job was neither lost nor duplicated.
    EXPECT_EQ(0u, qdtest::askJobs(west_, QD_NEGOTIATOR_PORT).v.size());

    // No such job.
    r = move({"-C", "west", "-j", id(east_, job + 1)});
    // Only one job was submitted, so the next number is unknown to east; the text is the same as
    // for a refusal by west.
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(NOT_DONE, r.out);

    // West's schedd is gone: the job waits here again.
    r = west_.stopDaemon(*westSchedd_);
    ASSERT_EQ(0, r.exit_code);
    r = move({"-C", "west", "-j", id(east_, job)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(NOT_DONE, r.out);
    EXPECT_EQ(STEP_IDLE, state(east_, job, 0));
}

} // namespace
