// Every step runs once and ends once: a step being removed stays removed
// when its machine is forced down; forcing down a live machine ends the
// step's processes before it waits again; a startd killed while a step
// runs is restarted and its step leaves Running; processes that leave the
// step's session are ended with it; a suspend stops every process of the
// step; a dispatch that no startd confirms goes back to the queue; a
// startd starts an attempt once.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <set>
#include <thread>

#include "JobRunCluster.h"
#include "JobSubmit.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;
using qdtest::Leftover;
using qdtest::processState;
using qdtest::slurp;

// How long a schedd waits for a startd to confirm a dispatch, and how often
// it checks what the startds hold.
const auto CONFIRM_BOUND = 20s, CHECK_PERIOD = 5s;

// A step that notes each run in the file runs, writes its process id to
// pid and that of a child to child, and lives long unless ended; it takes
// no notice of SIGTERM, so that its end takes the startd's grace time.
const char* const STUBBORN = "#!/bin/sh\n"
                             "# @quend shell = /bin/sh\n"
                             "# @quend queue\n"
                             "trap '' TERM\n"
                             "echo run >> runs\n"
                             "sh -c 'trap \"\" TERM; exec sleep 120' &\n"
                             "echo $! > child\n"
                             "echo $$ > pid\n"
                             "wait\n";

// Process ids, one per line, in a file the step wrote.
std::vector<pid_t> pids(const std::string& text) {
    std::vector<pid_t> out;
    std::istringstream in(text);
    long p;
    while (in >> p)
        out.push_back((pid_t)p);
    return out;
}

int lines(const std::string& text) {
    return (int)std::count(text.begin(), text.end(), '\n');
}

class StepsOnce : public qdtest::Preempt {
  protected:
    // Submits text and waits until the step's program runs: the job number.
    int running(const std::string& text) {
        job("step.cmd", text);
        qdtest::Result r = submit({"step.cmd"}, 30s);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        int number = jobNumber(r.out);
        EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }))
            << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
        EXPECT_TRUE(eventually([&] { return !slurp(work_.file("pid")).empty(); }));
        return number;
    }
    qdtest::Result asRoot(const std::string& program, std::vector<std::string> args) {
        std::vector<std::string> argv = {qdtest::program(program)};
        argv.insert(argv.end(), args.begin(), args.end());
        return cluster_.run(argv);
    }
    int runs() { return lines(slurp(work_.file("runs"))); }
    // Ended: a process whose new parent has not reaped it yet is ended too.
    bool gone(pid_t p) {
        char c = processState(p);
        return c == '?' || c == 'Z';
    }
};

TEST_F(StepsOnce, ACancelledStepStaysRemovedWhenItsMachineIsForcedDown) {
    startAll();
    Leftover left{work_.file("pid")};
    int number = running(STUBBORN);
    pid_t pid = program();
    ASSERT_EQ(0, asOwner("qdcancel", {stepId(number)}).exit_code);
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_REMOVE_PENDING; }));
    qdtest::Result f = asRoot("qdcancel", {"-f", cluster_.hostName()});
    EXPECT_EQ(0, f.exit_code) << f.out << f.err;
    EXPECT_EQ(STEP_REMOVE_PENDING, stepState(number, 0)) << cluster_.log("ScheddLog");
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 30s))
        << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
    EXPECT_EQ(STEP_REMOVED, history()[0].state);
    EXPECT_TRUE(gone(pid));
    // It is never given out again.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(1, runs());
    EXPECT_EQ(1u, history().size());
}

TEST_F(StepsOnce, ForcingDownALiveMachineEndsTheProcessesBeforeTheStepWaits) {
    startAll();
    Leftover left{work_.file("pid")};
    int number = running(STUBBORN);
    pid_t pid = program();
    qdtest::Result f = asRoot("qdcancel", {"-f", cluster_.hostName()});
    EXPECT_EQ(0, f.exit_code) << f.out << f.err;
    // While its program lives the step is not back in the queue.
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_VACATE_PENDING; }));
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(gone(pid));
    EXPECT_EQ(STEP_VACATE_PENDING, stepState(number, 0));
    // Ended after the grace time, it runs once more: it may restart.
    EXPECT_TRUE(eventually([&] { return gone(pid); }, 15s));
    EXPECT_TRUE(eventually([&] { return runs() == 2; }, 30s)) << cluster_.log("ScheddLog");
    EXPECT_TRUE(history().empty());
    ASSERT_EQ(0, asOwner("qdcancel", {stepId(number)}).exit_code);
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 30s));
    EXPECT_EQ(STEP_REMOVED, history()[0].state);
    EXPECT_EQ(2, runs());
}

TEST_F(StepsOnce, AStepThatMayNotRestartEndsVacated) {
    startAll();
    Leftover left{work_.file("pid")};
    std::string text = STUBBORN;
    text.insert(text.find("# @quend queue"), "# @quend restart = no\n");
    int number = running(text);
    ASSERT_EQ(0, asRoot("qdcancel", {"-f", cluster_.hostName()}).exit_code);
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 30s))
        << cluster_.log("ScheddLog");
    EXPECT_EQ(STEP_VACATED, history()[0].state);
    EXPECT_EQ(-1, stepState(number, 0));
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(1, runs());
}

TEST_F(StepsOnce, AStartdKilledAndRestartedEndsWhatOutlivedIt) {
    startAll();
    Leftover left{work_.file("pid")}, kid{work_.file("child")};
    int number = running(STUBBORN);
    pid_t pid = program(), child = pids(slurp(work_.file("child")))[0];
    startd_->signal(SIGKILL);
    startd_->wait(10s);
    // The step's first process ends with its startd; what it made lives on
    // until a startd is back.
    EXPECT_TRUE(eventually([&] { return gone(pid); }, 5s));
    EXPECT_FALSE(gone(child));
    // Cancelled meanwhile: no startd can end it yet.
    ASSERT_EQ(0, asOwner("qdcancel", {stepId(number)}).exit_code);
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_REMOVE_PENDING; }));
    auto restarted = std::chrono::steady_clock::now();
    startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    EXPECT_TRUE(eventually([&] { return gone(child); }, 2s))
        << "the new startd ends what outlived the old one";
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 30s))
        << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
    EXPECT_EQ(STEP_REMOVED, history()[0].state);
    EXPECT_LT(std::chrono::steady_clock::now() - restarted, 15s);
    EXPECT_EQ(1, runs());
}

TEST_F(StepsOnce, ARunningStepOfAKilledStartdRunsOnceMoreAfterItsRestart) {
    startAll();
    Leftover left{work_.file("pid")}, kid{work_.file("child")};
    int number = running(STUBBORN);
    pid_t child = pids(slurp(work_.file("child")))[0];
    startd_->signal(SIGKILL);
    startd_->wait(10s);
    startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    EXPECT_TRUE(eventually([&] { return gone(child); }, 2s));
    // Back in the queue and given out again; the slot it held is free.
    EXPECT_TRUE(eventually([&] { return runs() == 2; }, 30s))
        << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }));
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    ASSERT_NE(nullptr, jobs.step(number, 0));
    EXPECT_EQ(2, jobs.step(number, 0)->attempt);
}

TEST_F(StepsOnce, ProcessesThatLeaveTheSessionEndWithTheStep) {
    startAll();
    // Its own session, its own process group: out of reach but for the
    // step's control group.
    job("escape.cmd", "#!/bin/sh\n"
                      "# @quend shell = /bin/sh\n"
                      "# @quend queue\n"
                      "setsid sleep 300 > /dev/null 2>&1 &\n"
                      "echo $! >> escaped\n"
                      "(set -m; sleep 300 > /dev/null 2>&1 &\n"
                      " echo $! >> escaped)\n"
                      "exit 0\n");
    Leftover a{work_.file("escaped")};
    qdtest::Result r = submit({"-s", "escape.cmd"}, 30s);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<pid_t> escaped = pids(slurp(work_.file("escaped")));
    ASSERT_EQ(2u, escaped.size());
    for (pid_t p : escaped)
        EXPECT_TRUE(eventually([&] { return gone(p); }, 5s)) << p << " outlived its step";

    // And with its cancel.
    job("cancel.cmd", "#!/bin/sh\n"
                      "# @quend shell = /bin/sh\n"
                      "# @quend queue\n"
                      "setsid sleep 300 > /dev/null 2>&1 &\n"
                      "echo $! > bg\n"
                      "echo $$ > pid\n"
                      "sleep 120\n");
    Leftover b{work_.file("bg")};
    r = submit({"cancel.cmd"}, 30s);
    int number = jobNumber(r.out);
    ASSERT_TRUE(eventually([&] { return !slurp(work_.file("bg")).empty(); }));
    pid_t bg = pids(slurp(work_.file("bg")))[0];
    ASSERT_EQ(0, asOwner("qdcancel", {stepId(number)}).exit_code);
    EXPECT_TRUE(eventually([&] { return gone(bg); }, 15s));
    EXPECT_TRUE(eventually([&] { return history().size() == 2; }));
}

TEST_F(StepsOnce, ASuspendStopsEveryProcessOfTheStep) {
    startAll();
    Leftover left{work_.file("pid")};
    Leftover kids{work_.file("children")};
    int number = running("#!/bin/sh\n"
                         "# @quend shell = /bin/sh\n"
                         "# @quend queue\n"
                         "for i in 1 2 3; do sleep 120 & echo $! >> children; done\n"
                         "setsid sleep 120 & echo $! >> children\n"
                         "echo $$ > pid\n"
                         "wait\n");
    ASSERT_TRUE(eventually([&] { return pids(slurp(work_.file("children"))).size() == 4; }));
    std::vector<pid_t> all = pids(slurp(work_.file("children")));
    all.push_back(program());
    qdtest::Result r = asOwner("qdpreempt", {stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    for (pid_t p : all)
        EXPECT_TRUE(eventually([&] { return processState(p) == 'T'; }, 10s)) << p;
    r = asOwner("qdpreempt", {"-r", stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    for (pid_t p : all)
        EXPECT_TRUE(eventually([&] { return processState(p) != 'T'; }, 10s)) << p;
    ASSERT_EQ(0, asOwner("qdcancel", {stepId(number)}).exit_code);
    for (pid_t p : all)
        EXPECT_TRUE(eventually([&] { return gone(p); }, 15s)) << p;
}

TEST_F(StepsOnce, AnOrdinaryUsersPreemptionByHostTakesHisJobsOnly) {
    startAll();
    Leftover left{work_.file("pid")};
    // Root's step in a directory of its own.
    qdtest::TempDir root_dir;
    int roots = qdtest::submit(cluster_, "#!/bin/sh\n# @quend shell = /bin/sh\n"
                                         "# @quend initialdir = " +
                                             root_dir.path() + "\n# @quend queue\nsleep 120\n");
    ASSERT_TRUE(eventually([&] { return stepState(roots, 0) == STEP_RUNNING; }))
        << cluster_.log("StartdLog");
    int mine = running(STUBBORN);
    qdtest::Result r = asOwner("qdpreempt", {"-h", cluster_.hostName()});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(SENT, r.out);
    EXPECT_TRUE(eventually([&] { return stepState(mine, 0) == STEP_PREEMPTED; }));
    EXPECT_EQ(STEP_RUNNING, stepState(roots, 0));
    // Naming the other user is still refused.
    r = asOwner("qdpreempt", {"-u", "root", "-h", cluster_.hostName()});
    EXPECT_NE(0, r.exit_code) << r.out;
    EXPECT_EQ(STEP_RUNNING, stepState(roots, 0));
    ASSERT_EQ(0, asRoot("qdcancel", {qdtest::id(cluster_, roots), stepId(mine)}).exit_code);
    EXPECT_TRUE(eventually([&] { return history().size() == 2; }, 30s));
}

TEST_F(StepsOnce, TheLimitsAStepLeavesOutAreItsClasss) {
    cluster_.addLines("[class short]\nwall_clock_limit = 3\ncpu_limit = 50, 40\n");
    startAll();
    job("short.cmd", "# @quend class = short\n"
                     "# @quend executable = /bin/sleep\n"
                     "# @quend arguments = 60\n"
                     "# @quend queue\n");
    // qdsubmit -P shows the step as it was queued.
    qdtest::Result r = submit({"-P", "short.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("wallClockLimit  : S = 3  H = 3")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("cpuLimit        : S = 40  H = 50")) << r.out;
    int number = jobNumber(r.out);
    qdtest::Result l = cluster_.run({qdtest::program("qdq"), "-l", stepId(number)});
    EXPECT_NE(std::string::npos, l.out.find("Wall Clk Hard Limit: 00:00:03 (3 seconds)")) << l.out;
    EXPECT_NE(std::string::npos, l.out.find("Wall Clk Soft Limit: 00:00:03 (3 seconds)")) << l.out;
    // And the startd holds it to them.
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }, 30s))
        << cluster_.log("StartdLog");
    std::vector<HistoryRecord> h = history();
    EXPECT_TRUE(WIFSIGNALED(h[0].status) && WTERMSIG(h[0].status) == SIGKILL) << h[0].status;
    EXPECT_LT(h[0].completed - h[0].dispatched, 15);
    EXPECT_TRUE(cluster_.waitForLog("StartdLog", "reached its wall-clock limit"));

    // What the file gives stays.
    job("own.cmd", "# @quend class = short\n"
                   "# @quend wall_clock_limit = 100\n"
                   "# @quend executable = /bin/true\n"
                   "# @quend queue\n");
    r = submit({"-P", "own.cmd"}, 30s);
    EXPECT_NE(std::string::npos, r.out.find("wallClockLimit  : S = 100  H = 100")) << r.out;
}

// The central manager's part, played by the test: root on the central
// manager's host.
class Dispatching : public StepsOnce {
  protected:
    int tellSchedd(int kind, const std::string& step, int attempt) {
        qdtest::ClusterConfig cfg(cluster_);
        StepUpdate u;
        u.kind = kind;
        u.step = step.c_str();
        u.machine = cluster_.hostName().c_str();
        u.attempt = attempt;
        StepUpdateOut t(u);
        string why;
        QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
        EXPECT_TRUE(m && m->sendTransaction(QD_SCHEDD_PORT, &t, why)) << why.data();
        return t.answer();
    }
    int startOnStartd(Job* j, int attempt) {
        EXPECT_NE(nullptr, j);
        if (!j) return -99;
        qdtest::ClusterConfig cfg(cluster_);
        StartStepOut t(j, 0, attempt);
        string why;
        QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
        EXPECT_TRUE(m && m->sendTransaction(QD_STARTD_PORT, &t, why)) << why.data();
        return t.result();
    }
};

TEST_F(Dispatching, AStepGivenOutThatNoStartdConfirmsWaitsAgain) {
    // No central manager: nothing else gives the step out.
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    job("one.cmd", "# @quend executable = /bin/true\n# @quend queue\n");
    qdtest::Result r = submit({"one.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    std::string id = stepId(number);
    // Out of date: the step has had no attempt yet.
    EXPECT_EQ(0, tellSchedd(StepUpdate::DISPATCHED, id, 2));
    ASSERT_EQ(1, tellSchedd(StepUpdate::DISPATCHED, id, 1));
    EXPECT_EQ(STEP_PENDING, stepState(number, 0));
    EXPECT_EQ(0, tellSchedd(StepUpdate::DISPATCHED, id, 1)) << "given out twice";
    // The startd never hears of it: idle again within the bound.
    auto given = std::chrono::steady_clock::now();
    ASSERT_TRUE(eventually([&] { return stepState(number, 0) == STEP_IDLE; },
                           CONFIRM_BOUND + 3 * CHECK_PERIOD))
        << cluster_.log("ScheddLog");
    EXPECT_GE(std::chrono::steady_clock::now() - given, 10s);
    EXPECT_NE(std::string::npos, cluster_.log("ScheddLog").find("which does not hold it"));
}

TEST_F(Dispatching, AStartdStartsAnAttemptOnce) {
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    job("echo.cmd", "# @quend executable = /bin/sh\n"
                    "# @quend arguments = -c \"echo run >> runs\"\n"
                    "# @quend queue\n");
    qdtest::Result r = submit({"echo.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    ASSERT_EQ(1, tellSchedd(StepUpdate::DISPATCHED, stepId(number), 1));
    EXPECT_EQ(QD_START_STEP_TAKEN, startOnStartd(jobs.job(number), 1));
    ASSERT_TRUE(eventually([&] { return history().size() == 1; }))
        << cluster_.log("StartdLog") << cluster_.log("ScheddLog");
    EXPECT_EQ(STEP_COMPLETED, history()[0].state);
    // The same attempt again (an answer that was lost, sent once more).
    ASSERT_TRUE(eventually([&] { return stepState(number, 0) == -1; }));
    EXPECT_EQ(QD_START_STEP_FAILED, startOnStartd(jobs.job(number), 1));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(1, runs());
    EXPECT_NE(std::string::npos, cluster_.log("StartdLog").find("was started here already"));
}

} // namespace
