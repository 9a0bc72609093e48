// qdbind against a running cluster (Quend_negotiator and Quend_schedd, no
// startd: the steps stay in the queue): its options and their refusals, a
// binding qdq -l and qdqres -l show and an unbinding that clears it,
// reservations and jobs the user may not bind, and a binding that outlives
// a restart of the schedd.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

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

// Each queue line makes one step, so a submitted job has steps 0 and 1. The tests bind one and use
// the other to see that it was left alone.
const char* const JOB = "#!/bin/sh\n"
                        "# @quend queue\n"
                        "# @quend queue\n"
                        "echo done\n";

// Compared to the last character, alone or after an error message, so any change to the program's
// usage text must be made here too.
const std::string USAGE = "Usage: qdbind { -? | -H | -v | [ -q ] [ -m binding_method ] { -r | -R "
                          "reservation_id } jobsteplist }\n";

// A start time a year from now at hour, as qdmkres takes it.
std::string next_year(int hour) {
    // tm_year counts from 1900, so 125 gives 2026. With the day fixed at 15 June of the next year,
    // the start is at least five months ahead whenever the test runs. The hour goes in as it is,
    // so callers must keep it below 24.
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return "06/15/" + std::to_string(tm.tm_year + 1900 + 1) + " " + std::to_string(hour) + ":00";
}

// The value of a labelled line of a long listing ("" when absent).
std::string field(const std::string& listing, const std::string& label) {
    // The label is used as part of a regular expression and the first matching line wins. One
    // blank after the colon is dropped and the rest is kept, trailing blanks included. A line that
    // is there without a value can therefore give " ", which differs from the "" of a missing
    // line.
    std::smatch m;
    if (!std::regex_search(listing, m, std::regex("(^|\\n) *" + label + ": ([^\\n]*)"))) return "";
    return m[2];
}

// Every test gets a new fixture, so reservations, jobs and the hour counter start afresh and a
// test may stop a daemon without starting it again. The tests change state through the commands
// and then read it back through qdq and qdqres, so each check covers what a user would see.
class QdbindCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        startSchedd();
    }
    // Kept apart from SetUp so that a test can stop the schedd and start it again. schedd_ then
    // points to the new process, and the pointer held before the call must not be used any more.
    void startSchedd() {
        schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }
    // Without a uid the command runs as the user of the test itself, whom the tests count as an
    // administrator; NOBODY stands for the ordinary user.
    Result bind(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdbind"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_as(cluster_, argv, uid);
    }
    // Makes a reservation of the one node, each an hour after the one
    // before (options added to a start and a duration); its id.
    std::string reserve(const Args& more = {}, std::optional<uid_t> uid = std::nullopt) {
        // The first reservation runs from 10:00 to 10:30, the second from 11:00 to 11:30, so they
        // never compete for the one node. The counter rises even when qdmkres fails. Fourteen
        // calls in one test would be the limit, as the next hour would be 24.
        Args argv = {"qdmkres", "-t", next_year(10 + made_++), "-d", "30", "-n", "1"};
        argv.insert(argv.end(), more.begin(), more.end());
        Result r = run_as(cluster_, argv, uid);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        static const std::regex made("The reservation (\\S+) has been successfully made");
        // A failed request gives "", so callers assert that the id is not empty before they build
        // commands from it.
        return std::regex_search(r.out, m, made) ? m[1].str() : "";
    }
    // The check is an EXPECT because ASSERT macros need a function that returns void; after a
    // failure the caller still gets whatever was printed.
    std::string step(int job, int s) {
        Result r = run_as(cluster_, {"qdq", "-l", id(cluster_, job, s)});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return r.out;
    }
    std::string reservation(const std::string& rid) {
        Result r = run_as(cluster_, {"qdqres", "-l", "-R", rid});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return r.out;
    }
    // The id is echoed as it was typed: a binding to the short form is confirmed with the short
    // form, not with the full id.
    std::string sent(const std::string& rid) {
        return "qdbind: Request to bind job steps to reservation " + rid +
               " has been sent to Quendar.\n";
    }
    // These two lines end the output of a refused binding. A line with the specific reason may
    // come before them, so some tests put it in front and others search for this text within the
    // output.
    std::string bindFailed(const std::string& rc, const std::string& rid) {
        return "qdbind: 2512-867 Unable to complete the request. qd_bind() returns " + rc +
               ".\nqdbind: 2512-882 Bind request failed. The job steps are not bound to "
               "reservation " +
               rid + ".\n";
    }

    Cluster cluster_;
    qdtest::Child* negotiator_ = nullptr;
    qdtest::Child* schedd_ = nullptr;
    // Number of reservations asked for so far, from which reserve takes the next starting hour.
    int made_ = 0;
};

TEST_F(QdbindCluster, OptionsAndRefusals) {
    const std::string NO_STEPS = "qdbind: 2512-880 A list of job steps must be specified when "
                                 "binding to or unbinding from a reservation.\n";
    // The status tells usage that was asked for (0) from usage shown after a mistake (1). Some
    // mistakes print only the usage, such as -r together with -R, while others put their own
    // message first. A -R without its value is reported as a missing reservation even when -r is
    // also given.
    struct Case {
        Args args;
        int exit_code;
        std::string out;
    } cases[] = {
        {{"-?"}, 0, USAGE},
        {{"-r", "h.1", "-?"}, 0, USAGE},
        {{}, 1, USAGE},
        {{"h.1"}, 1, USAGE},
        {{"-r", "-R", "1", "h.1"}, 1, USAGE},
        {{"-Z", "-r", "h.1"}, 1, USAGE},
        {{"-r"}, 1, NO_STEPS + USAGE},
        {{"-R", "1"}, 1, NO_STEPS + USAGE},
        {{"-m", "hard", "-r", "h.1"},
         1,
         "qdbind: 2512-895 The binding method must be soft or firm.\n" + USAGE},
        {{"-r", "h.1", "-R"},
         1,
         "qdbind: 2512-881 The ID of an existing reservation must be provided when binding job "
         "steps to a reservation.\n" +
             USAGE},
        {{"-R", "host.abc", "h.1"},
         1,
         "qdbind: 2512-885 The ID of an existing reservation to which job steps are bound must "
         "be in the format [host.]rid[r[.oid]].\n" +
             USAGE},
    };
    for (const Case& c : cases) {
        Result r = bind(c.args);
        EXPECT_EQ(c.exit_code, r.exit_code) << testing::PrintToString(c.args);
        EXPECT_EQ(c.out, r.out) << testing::PrintToString(c.args);
    }
    Result r = bind({"-H"});
    EXPECT_EQ(0, r.exit_code);
    // Finding the text at position 0 means the output begins with it; the option list after it is
    // only sampled.
    EXPECT_EQ(0u, r.out.find(USAGE + "\nOptions:")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(" -m  Specifies binding method: soft or firm."));
    r = bind({"-v"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdbind")) << r.out;
}

TEST_F(QdbindCluster, BoundShownAndUnbound) {
    int job = submit(cluster_, JOB);
    ASSERT_GT(job, 0);
    std::string rid = reserve();
    ASSERT_FALSE(rid.empty());
    // Takes the bare number out of an id that ends in ".r". For "host.12.r", of nine characters,
    // the search goes backwards from index 6, which skips the last dot and stops at the one at
    // index 4. That leaves "12.r", and the next line cuts it to "12". Dots in the host name do no
    // harm.
    std::string rnum = rid.substr(rid.rfind('.', rid.size() - 3) + 1);
    rnum = rnum.substr(0, rnum.find('.'));

    // The short form names the reservation of this host; FIRM is firm.
    Result r = bind({"-m", "FIRM", "-R", rnum, id(cluster_, job, 0)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(sent(rnum), r.out);
    // A firm binding shows the id and a blank, a soft one the id and "(soft)", and an unbound step
    // the blank alone. The trailing blank is therefore part of what is checked.
    EXPECT_EQ(rid + " ", field(step(job, 0), "Requested Res. ID"));
    EXPECT_EQ(" ", field(step(job, 1), "Requested Res. ID"));
    std::string listed = reservation(rid);
    EXPECT_EQ("1", field(listed, "Job Steps")) << listed;
    // The line breaks on both sides make the step id fill its line, so a longer id that begins the
    // same way would not match.
    EXPECT_NE(std::string::npos, listed.find("\n                   " + id(cluster_, job, 0) + "\n"))
        << listed;

    // Quiet, soft, and the whole job: both steps.
    r = bind({"-q", "-m", "soft", "-R", rid, id(cluster_, job)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out);
    // Step 0 was still bound firmly to this reservation. Binding it again needs no unbinding first
    // and changes its method to soft.
    for (int s : {0, 1})
        EXPECT_EQ(rid + " (soft)", field(step(job, s), "Requested Res. ID")) << s;

    r = bind({"-r", id(cluster_, job, 1)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("qdbind: Request to unbind job steps from their respective reservations has been "
              "sent to Quendar.\n",
              r.out);
    EXPECT_EQ(" ", field(step(job, 1), "Requested Res. ID"));
    EXPECT_EQ(rid + " (soft)", field(step(job, 0), "Requested Res. ID"));
    listed = reservation(rid);
    EXPECT_EQ("1", field(listed, "Job Steps")) << listed;
    EXPECT_NE(std::string::npos, listed.find("\n                   " + id(cluster_, job, 0) + "\n"))
        << listed;

    // Step 1 is already unbound by now, and unbinding the whole job still succeeds.
    EXPECT_EQ(0, bind({"-q", "-r", id(cluster_, job)}).exit_code);
    EXPECT_EQ(" ", field(step(job, 0), "Requested Res. ID"));
    EXPECT_EQ("0", field(reservation(rid), "Job Steps"));

    // No central manager answers: qdq tells whether the request was granted.
    ASSERT_FALSE(cluster_.stopDaemon(*negotiator_).timed_out);
    // This comes last because the negotiator is not started again. The reservation and the step
    // both exist, so only the missing answer can make the request fail, and -q does not silence
    // that.
    r = bind({"-q", "-R", rid, id(cluster_, job, 0)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qdbind: 2512-874 qd_bind() returns QD_RES_NO_ANSWER. Please use qdq to "
                         "check whether the request has been granted.\n"))
        << r.out;
    // Message 2512-882 says that the steps are not bound, which nobody can know without an answer,
    // so it must not appear.
    EXPECT_EQ(std::string::npos, r.out.find("2512-882")) << r.out;
}

TEST_F(QdbindCluster, WhatCannotBeBoundIsRefused) {
    int job = submit(cluster_, JOB);
    ASSERT_GT(job, 0);
    std::string rid = reserve();
    ASSERT_FALSE(rid.empty());
    // A well-formed id with a number that was never given out, so the refusal comes from the
    // lookup and not from the check of the format.
    std::string missing = cluster_.hostName() + ".99.r";
    Result r = bind({"-R", missing, id(cluster_, job, 0)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdbind: There is no reservation " + missing + ".\n" +
                  bindFailed("QD_RES_NOT_FOUND", missing),
              r.out);
    // A step that is in no queue.
    r = bind({"-R", rid, id(cluster_, job + 5, 0)});
    // Only one job was submitted, so five numbers further on there is none. An unknown step has
    // its own return code, apart from that of an unknown reservation.
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find(bindFailed("QD_RES_NOT_SERVED", rid))) << r.out;
    r = bind({"-r", id(cluster_, job + 5)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qdbind: 2512-867 Unable to complete the request. qd_bind() returns "
                         "QD_RES_NOT_SERVED.\nqdbind: 2512-883 Unbind request failed. The job "
                         "steps have not been unbound from their respective reservations.\n"))
        << r.out;
    // The refused requests must leave no trace, neither on the existing step nor in the
    // reservation's count.
    EXPECT_EQ(" ", field(step(job, 0), "Requested Res. ID"));
    EXPECT_EQ("0", field(reservation(rid), "Job Steps"));

    // No central manager answers: qdq tells whether the request was granted.
    ASSERT_FALSE(cluster_.stopDaemon(*negotiator_).timed_out);
    r = bind({"-q", "-R", rid, id(cluster_, job, 0)});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qdbind: 2512-874 qd_bind() returns QD_RES_NO_ANSWER. Please use qdq to "
                         "check whether the request has been granted.\n"))
        << r.out;
    EXPECT_EQ(std::string::npos, r.out.find("2512-882")) << r.out;
}

// Only the reservation's owner, users and groups, or an administrator, bind
// to it; only a step's owner, or an administrator, binds the step.
TEST_F(QdbindCluster, OnlyPermittedUsersBind) {
    int theirs = submit(cluster_, JOB, NOBODY);
    int mine = submit(cluster_, JOB);
    ASSERT_GT(theirs, 0);
    ASSERT_GT(mine, 0);
    // The four differ only in who may use them: closed names no users or groups, the next two let
    // nobody in by user and by group, and the last belongs to nobody.
    std::string closed = reserve();
    std::string for_user = reserve({"-U", "nobody"});
    std::string for_group = reserve({"-G", "nogroup"});
    std::string own = reserve({}, NOBODY);
    ASSERT_FALSE(closed.empty());
    ASSERT_FALSE(own.empty());

    Result r = bind({"-R", closed, id(cluster_, theirs, 0)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdbind: Only the owner of reservation " + closed +
                  ", its users and the members of its groups may bind job steps to it.\n" +
                  bindFailed("QD_RES_NOT_PERMITTED", closed),
              r.out);
    EXPECT_EQ(" ", field(step(theirs, 0), "Requested Res. ID"));

    // The same step goes from one reservation to the next without being unbound, and each binding
    // replaces the one before. The order matters: own comes last, so step 0 stays bound to it for
    // the count at the end of the test.
    for (const std::string& rid : {for_user, for_group, own}) {
        r = bind({"-R", rid, id(cluster_, theirs, 0)}, NOBODY);
        EXPECT_EQ(0, r.exit_code) << rid << "\n" << r.out;
        EXPECT_EQ(rid + " ", field(step(theirs, 0), "Requested Res. ID"));
    }
    // The administrator binds another user's step to any reservation.
    EXPECT_EQ(0, bind({"-q", "-R", closed, id(cluster_, theirs, 1)}).exit_code);
    EXPECT_EQ(closed + " ", field(step(theirs, 1), "Requested Res. ID"));

    // Another user's step, to a reservation the user may use.
    r = bind({"-R", own, id(cluster_, mine, 0)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdbind: Only the owner of a job step or an administrator may bind it or unbind "
              "it.\n" +
                  bindFailed("QD_RES_NOT_PERMITTED", own),
              r.out);
    // Unbinding depends on who owns the step, not on the reservation: nobody was refused a binding
    // to closed but may still take its own step out of it.
    r = bind({"-r", id(cluster_, theirs, 1)}, NOBODY);
    EXPECT_EQ(0, r.exit_code) << r.out;
    r = bind({"-r", id(cluster_, mine)}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(" ", field(step(mine, 0), "Requested Res. ID"));
    std::string listed = reservation(own);
    // Step 0 is left from the loop above. Closed is back at 0 because its only step, the one the
    // administrator bound, has been unbound.
    EXPECT_EQ("1", field(listed, "Job Steps")) << listed;
    EXPECT_EQ("0", field(reservation(closed), "Job Steps"));
}

TEST_F(QdbindCluster, BindingOutlivesARestartOfTheSchedd) {
    int job = submit(cluster_, JOB);
    ASSERT_GT(job, 0);
    // Without -m the binding takes the reservation's method.
    std::string rid = reserve({"-m", "soft"});
    ASSERT_FALSE(rid.empty());
    // Only step 1 is bound, so that step 0 can show after the restart that no binding was invented
    // or put on the wrong step.
    ASSERT_EQ(0, bind({"-R", rid, id(cluster_, job, 1)}).exit_code);
    Result stopped = cluster_.stopDaemon(*schedd_);
    ASSERT_FALSE(stopped.timed_out);
    // The schedd has to end by itself with status 0, so what is tested is an orderly stop and not
    // recovery after a kill.
    ASSERT_EQ(0, stopped.exit_code) << stopped.err;
    startSchedd();
    // Both the reservation and the method must come back. Soft is the telling choice, since a
    // reservation made without -m gives a firm binding and a lost method could pass for that.
    EXPECT_EQ(rid + " (soft)", field(step(job, 1), "Requested Res. ID"));
    EXPECT_EQ(" ", field(step(job, 0), "Requested Res. ID"));
    EXPECT_EQ("1", field(reservation(rid), "Job Steps"));
}

} // namespace
