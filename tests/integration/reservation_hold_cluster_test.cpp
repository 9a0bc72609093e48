// Reservations that hold their machine on a running cluster of one machine
// (negotiator, schedd, startd): a step bound to a reservation waits until
// the reservation is active and then runs there, while another user's step
// waits until the reservation is gone; the occurrences of a recurring
// reservation, one of them canceled; a reservation of a job step's
// machines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>

#include "JobRunCluster.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;

const uid_t NOBODY = 65534;

// A step that runs until the file "go-NAME" appears in its directory, at
// most a few minutes.
std::string waiting_step(const std::string& name) {
    return "#!/bin/sh\n"
           "# @quend shell = /bin/sh\n"
           "# @quend queue\n"
           "i=0; while [ ! -f go-" +
           name + " ] && [ $i -lt 3000 ]; do sleep 0.1; i=$((i+1)); done\n";
}

// The local time of t as the commands take it, date and time.
std::string local(time_t t) {
    struct tm tm;
    localtime_r(&t, &tm);
    char buf[32];
    strftime(buf, sizeof buf, "%m/%d/%Y %H:%M", &tm);
    return buf;
}

// The start of the next whole minute that is at least lead seconds away.
time_t next_minute(int lead = 20) {
    time_t now = time(nullptr);
    time_t t = now - now % 60 + 60;
    return t - now < lead ? t + 60 : t;
}

class Holding : public qdtest::JobRun {
  protected:
    void SetUp() override {
        JobRun::SetUp();
        startAll();
    }
    void TearDown() override {
        for (const char* n : {"bound", "other", "first", "second"})
            work_.write(std::string("go-") + n, "");
    }
    qdtest::Result as(uid_t uid, const std::string& program, std::vector<std::string> args) {
        qdtest::Command c = cluster_.command({qdtest::program(program)});
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.cwd = work_.path();
        c.uid = uid;
        c.gid = uid;
        qdtest::Result r = qdtest::run(c, 60s);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
    // Submits the waiting step name as uid: its job number.
    int submitAs(uid_t uid, const std::string& name) {
        job(name + ".cmd", waiting_step(name));
        qdtest::Result r = as(uid, "qdsubmit", {name + ".cmd"});
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return jobNumber(r.out);
    }
    std::string make(const std::vector<std::string>& args) {
        qdtest::Result r = as(0, "qdmkres", args);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        static const std::regex made("The reservation (\\S+) has been successfully made");
        return std::regex_search(r.out, m, made) ? m[1].str() : "";
    }
    std::string step(int job) { return cluster_.hostName() + "." + std::to_string(job) + ".0"; }
    std::string why(int job) { return as(0, "qdq", {"-s", step(job)}).out; }
    std::string listed(const std::vector<std::string>& args) {
        return as(0, "qdqres", args).out;
    }
    // Whether the reservation's status in the long listing is state.
    bool status(const std::string& rid, const std::string& state) {
        return listed({"-l", "-R", rid}).find("           Status: " + state + "\n") !=
               std::string::npos;
    }
};

TEST_F(Holding, OnlyBoundStepsRunInTheReservation) {
    time_t start = next_minute();
    std::string rid = make({"-t", local(start), "-d", "2", "-h", cluster_.hostName(), "-U",
                            "nobody"});
    ASSERT_FALSE(rid.empty());
    int bound = submitAs(NOBODY, "bound");
    ASSERT_GT(bound, 0);
    qdtest::Result r = as(NOBODY, "qdbind", {"-R", rid, step(bound)});
    ASSERT_EQ(0, r.exit_code) << r.out;
    // Bound: qdq -R finds it, its Reservation ID names the reservation.
    r = as(0, "qdq", {"-R", rid});
    EXPECT_NE(std::string::npos, r.out.find(std::to_string(bound) + ".0")) << r.out;
    r = as(0, "qdq", {"-l", step(bound)});
    EXPECT_NE(std::string::npos, r.out.find("     Reservation ID: " + rid + " \n")) << r.out;

    // Before the reservation's time the bound step waits, and says so.
    EXPECT_TRUE(eventually(
        [&] {
            return why(bound).find("waits for reservation " + rid + " to become active") !=
                   std::string::npos;
        },
        20s))
        << why(bound);
    EXPECT_EQ(STEP_IDLE, stepState(bound, 0));

    // In its time the bound step runs; another user's step waits, and says
    // why, until the reservation is removed.
    ASSERT_TRUE(eventually([&] { return status(rid, "ACTIVE"); }, 100s)) << listed({"-l"});
    EXPECT_TRUE(eventually([&] { return stepState(bound, 0) == STEP_RUNNING; }, 30s))
        << why(bound) << cluster_.log("NegotiatorLog");
    int other = submitAs(0, "other");
    ASSERT_GT(other, 0);
    EXPECT_TRUE(eventually(
        [&] { return why(other).find("reservations hold the others") != std::string::npos; },
        20s))
        << why(other);
    EXPECT_EQ(STEP_IDLE, stepState(other, 0));
    r = as(0, "qdrmres", {"-R", rid});
    ASSERT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return stepState(other, 0) == STEP_RUNNING; }, 30s))
        << why(other);
}

} // namespace
