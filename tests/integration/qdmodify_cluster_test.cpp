// qdmodify against a running cluster (Quend_negotiator and Quend_schedd, no
// startd: the steps stay in the queue): its options and their refusals, the
// changes qdq -l shows afterwards, another user's step, a change the schedd
// cannot make, and changes that outlive a restart of the schedd.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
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
using qdtest::submit;

// Submits small jobs that stay queued, changes them with qdmodify and reads the result back from
// qdq's long listing through field(). The fixture starts the negotiator and then the schedd, and
// keeps hold of the schedd so that a test can stop it and start it again. Messages are compared as
// whole texts, and after a refusal several tests also read the job again to see that it kept its
// values. The values in this job file are the starting point for those comparisons. The last test
// adds a second cluster and sends requests to both.
const char* const JOB = "#!/bin/sh\n"
                        "# @quend class = short\n"
                        "# @quend account_no = acct42\n"
                        "# @quend wall_clock_limit = 1:00:00, 30:00\n"
                        "# @quend resources = ConsumableCpus(2) ConsumableMemory(512 mb)\n"
                        "# @quend queue\n"
                        "echo done\n";

// Follows an error in the form of the command line; a bad value gets NOT_SENT instead.
const std::string USAGE =
    "Usage: qdmodify { -? | -H | -v | [ -q ] [ -X cluster_name ] { -c consumable_cpus | -m "
    "consumable_real_memory | -W wclimit_add_min | -C job_class | -a account_no | -s q_sysprio "
    "| -p {preempt|nopreempt} | -k keyword=value } jobstep }\n";
// Neither this text nor NOT_SENT contains the other, so a search for one cannot hit the other.
const std::string SENT = "qdmodify: request has been sent to Quendar.\n";
const std::string NOT_SENT = "qdmodify: request has not been sent to Quendar.\n";

// The name is the keyword behind a short option, or the keyword as typed after -k: -c 12abc
// reports ConsumableCpus, -k consumableCpus=12abc reports consumableCpus.
std::string invalid(const std::string& value, const std::string& name) {
    return "qdmodify: 2512-040 Invalid input specified: \"" + value + "\" is not valid for \"" +
           name + "\".\n" + NOT_SENT;
}

// The value of a labelled line of a long listing ("" when absent).
std::string field(const std::string& listing, const std::string& label) {
    std::smatch m;
    // The label has to follow a line break and blanks, so "Class" is not found in the middle of
    // another label, and the very first line of a listing cannot match. The label becomes part of
    // the pattern; the first hit counts.
    if (!std::regex_search(listing, m, std::regex("\\n *" + label + ": ([^\\n]*)"))) return "";
    return m[1];
}

// Each test gets a new cluster with its own queue, so job numbers and settings do not carry over
// from one test to the next.
class QdmodifyCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        startSchedd();
    }
    // Kept apart from SetUp because the restart test calls it again; schedd_ then refers to the
    // new process.
    void startSchedd() {
        schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }
    // Without uid the request comes from the test's own user, whom the tests treat as an
    // administrator.
    Result modify(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdmodify"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_as(cluster_, argv, uid);
    }
    // Shows step 0, the one step JOB queues. A failed qdq is recorded but does not stop the test;
    // its output is returned all the same.
    std::string listing(int job) {
        Result r = run_as(cluster_, {"qdq", "-l", id(cluster_, job, 0)});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return r.out;
    }

    Cluster cluster_;
    qdtest::Child* schedd_ = nullptr;
};

// No job is submitted, yet the steps named here lead to no complaint about a missing step: these
// mistakes are found in the arguments alone.
TEST_F(QdmodifyCluster, OptionsAndRefusals) {
    // -? wins even after another option. Of two changes at once, the second option is the one
    // reported. A number has to be read to its end, so 12abc, 1g and 5x fail, and 99999999999 is
    // beyond a 32-bit integer. -k without an equals sign brings the usage text; an assignment that
    // is not accepted brings NOT_SENT. The -X cases fail because the configuration has no other
    // clusters at this point.
    const std::vector<qdtest::CommandCase> cases = {
        {{"-?"}, 0, USAGE},
        {{"-c", "1", "-?"}, 0, USAGE},
        {{}, 1, USAGE},
        {{"-Z", "h.1.0"}, 1, USAGE},
        {{"-c"}, 1, USAGE},
        {{"-c", "1"}, 1, USAGE},
        {{"-c", "1", "h.1.0", "h.2.0"}, 1, USAGE},
        {{"-q", "h.1.0"}, 1, USAGE},
        {{"-c", "1", "-m", "2", "h.1.0"},
         1,
         "qdmodify: 2512-039 The -m option is not compatible with any of the following options: "
         "-x, -c, -m, -W, -C, -a, -s, -p.\n" +
             USAGE},
        {{"-c", "12abc", "h.1.0"}, 1, invalid("12abc", "ConsumableCpus")},
        {{"-m", "1g", "h.1.0"}, 1, invalid("1g", "ConsumableMemory")},
        {{"-k", "consumableCpus=12abc", "h.1.0"}, 1, invalid("12abc", "consumableCpus")},
        {{"-p", "maybe", "h.1.0"}, 1, invalid("maybe", "Preemptable")},
        {{"-k", "preemptable=true", "h.1.0"}, 1, invalid("true", "preemptable")},
        {{"-s", "+5", "h.1.0"}, 1, invalid("+5", "q_sysprio")},
        {{"-s", "5x", "h.1.0"}, 1, invalid("5x", "q_sysprio")},
        {{"-s", "99999999999", "h.1.0"}, 1, invalid("99999999999", "q_sysprio")},
        {{"-k", "sysprio=--5", "h.1.0"}, 1, invalid("--5", "sysprio")},
        {{"-k", "cs_shape=2x2", "h.1.0"}, 1, invalid("2x2", "cs_shape")},
        {{"-k", "cs_connection=ring", "h.1.0"}, 1, invalid("ring", "cs_connection")},
        {{"-k", "cs_rotate=yes", "h.1.0"}, 1, invalid("yes", "cs_rotate")},
        {{"-k", "cs_partition_type=HTC", "h.1.0"}, 1, invalid("HTC", "cs_partition_type")},
        {{"-k", "cs_requirements=(Arch == \"x86\")", "h.1.0"},
         1,
         invalid("(Arch == \"x86\")", "cs_requirements")},
        {{"-k", "cs_requirements=(Memory > 2", "h.1.0"},
         1,
         invalid("(Memory > 2", "cs_requirements")},
        {{"-k", "novalue", "h.1.0"},
         1,
         "qdmodify: novalue is not a valid keyword assignment.\n" + USAGE},
        {{"-k", "RESOURCES=x", "h.1.0"},
         1,
         "qdmodify: RESOURCES=x is not a valid keyword assignment.\n" + NOT_SENT},
        {{"-X", "any", "-c", "1", "h.1.0"},
         1,
         "qdmodify: The reserved word \"any\" is not a valid value for -X for this command.\n" +
             USAGE},
        {{"-X", "all", "-c", "1", "h.1.0"}, 1, "qdmodify: No multicluster environment found.\n"},
        {{"-X", "west", "-c", "1", "h.1.0"}, 1, "qdmodify: No multicluster environment found.\n"},
    };
    qdtest::expect_cases(cases, [&](const Args& a) { return modify(a); });

    // Outside the table because the version details vary; position 0 means that the output begins
    // with the command's name.
    Result r = modify({"-v"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdmodify ")) << r.out;
    r = modify({"-H"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(USAGE)) << r.out;
    for (const char* piece : {"Options:", " -p preempt|nopreempt", " -k keyword=value ..",
                              "wall_clock_limit,", " jobstep"})
        EXPECT_NE(std::string::npos, r.out.find(piece)) << piece;
}

TEST_F(QdmodifyCluster, ChangesShowInTheListing) {
    int job = submit(cluster_, JOB);
    // The rest is pointless without a job, so this ends the test, unlike the expectations below.
    ASSERT_GT(job, 0);
    std::string step = id(cluster_, job, 0);
    // The starting values are checked first, so that the changes below are known to be changes.
    // 1:00:00 is shown as 3600 seconds.
    std::string before = listing(job);
    EXPECT_EQ("short", field(before, "Class")) << before;
    EXPECT_EQ("01:00:00 (3600 seconds)", field(before, "Wall Clk Hard Limit")) << before;

    // The cases build on one another, so their order matters. -W 10 adds ten minutes to both
    // limits: the hard one goes from 3600 to 4200 seconds, the soft one from 30 to 40 minutes.
    // wclimit_add=5 then brings the soft limit to 45 minutes, or 2700 seconds, the value expected
    // there.
    struct Case {
        Args args;
        std::string label;
        std::string value;
    } cases[] = {
        {{"-C", "long"}, "Class", "long"},
        {{"-k", "Class=night"}, "Class", "night"},
        {{"-a", "acct7"}, "Account", "acct7"},
        {{"-p", "NOPREEMPT"}, "Preemptable", "no"},
        {{"-k", "preemptable=Yes"}, "Preemptable", "yes"},
        {{"-s", "-5"}, "q_sysprio", "-5"},
        {{"-k", "sysprio= +7"}, "q_sysprio", "7"},
        {{"-W", "10"}, "Wall Clk Hard Limit", "01:10:00 (4200 seconds)"},
        {{"-k", "wclimit_add=5"}, "Wall Clk Soft Limit", "00:45:00 (2700 seconds)"},
        {{"-k", "wall_clock_limit=2:00:00"}, "Wall Clk Hard Limit", "02:00:00 (7200 seconds)"},
        {{"-c", "3"}, "Resources", "ConsumableCpus(3) ConsumableMemory(512 mb)"},
        {{"-m", "1024"}, "Resources", "ConsumableCpus(3) ConsumableMemory(1 gb)"},
        {{"-k", "resources=ConsumableCpus(1)"}, "Resources", "ConsumableCpus(1)"},
    };
    // For resources, -c and -m replace one amount and keep the other: 3 CPUs leave the 512 mb
    // alone, and 1024 is shown as 1 gb beside the 3 CPUs. The resources keyword replaces the whole
    // list, so the memory disappears.
    for (const Case& c : cases) {
        Args args = c.args;
        // The step goes last, where the usage text puts it, after the option and its value.
        args.push_back(step);
        Result r = modify(args);
        EXPECT_EQ(0, r.exit_code) << c.args[0] << " " << c.args[1] << ": " << r.out;
        EXPECT_EQ(SENT, r.out);
        // Read once, right after the command: the change has to be visible when qdmodify returns.
        EXPECT_EQ(c.value, field(listing(job), c.label)) << c.args[0] << " " << c.args[1];
    }
    // -q drops the line about the sent request, but the change is still made and the exit code
    // still tells the outcome.
    Result r = modify({"-q", "-a", "acct8", step});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("acct8", field(listing(job), "Account"));

    // A start date to come defers the step; one gone by lets it go again.
    char future[64];
    // A full day ahead, so the date cannot pass while the test runs.
    std::time_t later = std::time(nullptr) + 24 * 3600;
    // Written in local time and to the minute, in the same form as the fixed date further down.
    std::strftime(future, sizeof future, "%Y-%m-%d %H:%M", std::localtime(&later));
    r = modify({"-k", std::string("startdate=") + future, step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("Deferred", field(listing(job), "Status"));
    // Moves the same step back, which shows that the deferral follows the current start date and
    // is not final.
    r = modify({"-k", "startdate=2001-01-01 00:00", step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("Idle", field(listing(job), "Status"));
}

TEST_F(QdmodifyCluster, WhatTheScheddCannotDoIsNotDone) {
    int job = submit(cluster_, JOB);
    ASSERT_GT(job, 0);
    // Expected together with NOT_SENT for a request that passed qdmodify's own checks and failed
    // further on.
    const std::string CARRIED_OUT =
        "qdmodify: The modify request was not carried out: the central manager could not be "
        "reached, or a Quend_schedd could not apply it.\n";
    // Each request is well formed for qdmodify, unlike those in the refusal table. Some carry a
    // value that cannot be applied, such as a list with an open bracket or a memory amount of 0.
    // The last two name things that do not exist: one job was submitted, so job + 1 is free, and
    // it has one step, so there is no step 3.
    struct Case {
        Args args;
    } cases[] = {
        {{"-k", "dstg_resources=x", id(cluster_, job, 0)}},
        {{"-k", "cs_user_list=alice", id(cluster_, job, 0)}},
        {{"-k", "startdate=tomorrow", id(cluster_, job, 0)}},
        {{"-k", "resources=ConsumableCpus(", id(cluster_, job, 0)}},
        {{"-C", "no class", id(cluster_, job, 0)}},
        {{"-m", "0", id(cluster_, job, 0)}},
        {{"-c", "1", id(cluster_, job + 1, 0)}},
        {{"-c", "1", id(cluster_, job, 3)}},
    };
    for (const Case& c : cases) {
        Result r = modify(c.args);
        EXPECT_EQ(1, r.exit_code) << c.args[1];
        EXPECT_EQ(CARRIED_OUT + NOT_SENT, r.out) << c.args[1];
    }
    // An identifier without a step number is rejected with its own message, and the text about the
    // central manager does not appear.
    Result r = modify({"-c", "1", "h.12"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdmodify: \"h.12\" is not a valid job step identifier.\n" + NOT_SENT, r.out);
    // The refused class "no class" has left no trace on the job.
    EXPECT_EQ("short", field(listing(job), "Class"));
}

TEST_F(QdmodifyCluster, OnlyTheOwnerOrAnAdministratorModifies) {
    int mine = submit(cluster_, JOB);
    // Submitted as nobody, so the cluster holds one step of each user and both directions can be
    // tried.
    int theirs = submit(cluster_, JOB, NOBODY);
    ASSERT_GT(mine, 0);
    ASSERT_GT(theirs, 0);
    Result r = modify({"-a", "stolen", id(cluster_, mine, 0)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdmodify: You are not authorized to issue this command. Only the owner of the job "
              "or the Quendar administrator may issue the qdmodify command.\n" +
                  NOT_SENT,
              r.out);
    // The refusal is checked on the job as well, since the message alone would not show that
    // nothing was changed.
    EXPECT_EQ("acct42", field(listing(mine), "Account"));

    r = modify({"-a", "own", id(cluster_, theirs, 0)}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("own", field(listing(theirs), "Account"));
    // The administrator changes a step that belongs to someone else, after its owner has just done
    // so.
    r = modify({"-a", "admin", id(cluster_, theirs, 0)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("admin", field(listing(theirs), "Account"));

    // The system priority is the administrators', even on one's own step.
    for (const Args& args : {Args{"-s", "-5"}, Args{"-s", "90"}, Args{"-k", "sysprio=90"}}) {
        // The elements of the list are constant, so the step is appended to a copy.
        Args a = args;
        a.push_back(id(cluster_, theirs, 0));
        r = modify(a, NOBODY);
        EXPECT_EQ(1, r.exit_code) << args[1];
        // The owner gets the same text as a stranger. Lowering the value and raising it are both
        // refused, through -s and through the keyword.
        EXPECT_EQ("qdmodify: You are not authorized to issue this command. Only the owner of the "
                  "job or the Quendar administrator may issue the qdmodify command.\n" +
                      NOT_SENT,
                  r.out)
            << args[1];
    }
    // Still 0, so none of the three attempts got through; the administrator's request that follows
    // does change it.
    EXPECT_EQ("0", field(listing(theirs), "q_sysprio"));
    r = modify({"-s", "90", id(cluster_, theirs, 0)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("90", field(listing(theirs), "q_sysprio"));
}

TEST_F(QdmodifyCluster, ChangesOutliveARestartOfTheSchedd) {
    int job = submit(cluster_, JOB);
    ASSERT_GT(job, 0);
    // Taken by value so that the step can be appended. One change goes through a short option and
    // one through -k, to see both kept.
    for (Args args : {Args{"-C", "long"}, Args{"-k", "consumableMemory=2048"}}) {
        args.push_back(id(cluster_, job, 0));
        EXPECT_EQ(0, modify(args).exit_code);
    }
    Result stopped = cluster_.stopDaemon(*schedd_);
    // The new schedd takes the same port, so the test stops here if the old one has not ended
    // properly.
    ASSERT_FALSE(stopped.timed_out);
    ASSERT_EQ(0, stopped.exit_code) << stopped.err;
    startSchedd();
    std::string after = listing(job);
    EXPECT_EQ("long", field(after, "Class")) << after;
    // 2048 is shown as 2 gb. The 2 CPUs come from the job file, so the change of memory kept them
    // through the restart too.
    EXPECT_EQ("ConsumableCpus(2) ConsumableMemory(2 gb)", field(after, "Resources")) << after;
}

// -X: one request per cluster, in order; the first that fails ends the run.
TEST_F(QdmodifyCluster, EachClusterIsAskedInTurn) {
    // A local object, so this second cluster ends with the test, before the fixture's own.
    Cluster west;
    // Shared before its daemons start, as commands configured for the first cluster are going to
    // talk to them.
    west.useCredentialsOf(cluster_);
    west.set("SCHEDD_RUNS_HERE", "true");
    west.startDaemon("Quend_negotiator", west.port("NEGOTIATOR_STREAM_PORT"));
    west.startDaemon("Quend_schedd", west.port("SCHEDD_STREAM_PORT"));
    // Added after west is up and while the first cluster's daemons are running; the commands below
    // start later and so find the sections. East is the local cluster under a name. North gets a
    // free port on which the test starts nothing.
    cluster_.addLines("[cluster east]\nlocal = true\n[cluster west]\ncentral_manager_list = " +
                      cluster_.hostName() + "\nNEGOTIATOR_STREAM_PORT = " +
                      std::to_string(west.port("NEGOTIATOR_STREAM_PORT")) +
                      "\nSCHEDD_STREAM_PORT = " + std::to_string(west.port("SCHEDD_STREAM_PORT")) +
                      "\n[cluster north]\ncentral_manager_list = " + cluster_.hostName() +
                      "\nNEGOTIATOR_STREAM_PORT = " + std::to_string(Cluster::freePort()) + "\n");
    int here = submit(cluster_, JOB);
    int there = submit(cluster_, JOB, std::nullopt, {"-X", "west"});
    // Both clusters are new and on one host, so both jobs must be number 1. The single identifier
    // made from it then names a step in either cluster, and -X alone decides which one is changed.
    ASSERT_EQ(1, here);
    ASSERT_EQ(1, there);
    std::string step = id(cluster_, 1, 0);

    Result r = modify({"-X", "west", "-X", "west", "-a", "twice", step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    // Naming west twice sends two requests; repeated names are not merged.
    EXPECT_EQ(SENT + SENT, r.out);
    r = run_as(cluster_, {"qdq", "-l", "-X", "west", step});
    EXPECT_EQ("twice", field(r.out, "Account")) << r.out;
    // The local job has the same identifier and must not be touched by a request meant for west.
    EXPECT_EQ("acct42", field(listing(here), "Account"));

    r = modify({"-X", "east", "-X", "west", "-a", "both", step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(SENT + SENT, r.out);
    // East stands for the local cluster, so this change is seen without -X.
    EXPECT_EQ("both", field(listing(here), "Account"));

    // all: the local cluster, and west only once it names gateway schedds
    // that the local cluster's outbound schedds can reach.
    r = modify({"-X", "all", "-a", "everywhere", step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    // One line, not two: west was left out, and the check below finds its earlier value.
    EXPECT_EQ(SENT, r.out);
    EXPECT_EQ("everywhere", field(listing(here), "Account"));
    r = run_as(cluster_, {"qdq", "-l", "-X", "west", step});
    EXPECT_EQ("both", field(r.out, "Account")) << r.out;

    // north has no central manager that answers: west is not asked.
    r = modify({"-X", "north", "-X", "west", "-a", "never", step});
    EXPECT_EQ(1, r.exit_code);
    // Searched for instead of compared, as other text may come with it.
    EXPECT_NE(std::string::npos, r.out.find(NOT_SENT)) << r.out;
    EXPECT_EQ(std::string::npos, r.out.find(SENT)) << r.out;
    r = run_as(cluster_, {"qdq", "-l", "-X", "west", step});
    // The value from the request before last: the failure at north came before west's turn.
    EXPECT_EQ("both", field(r.out, "Account")) << r.out;
}

} // namespace
