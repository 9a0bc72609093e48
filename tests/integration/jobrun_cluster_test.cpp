// Jobs that run: a cluster of one machine with its negotiator, schedd and
// startd; qdsubmit -s as an ordinary user waits for the steps, which run as
// that user with their files; the history file; a startd that is killed
// while a step runs, drained or ends one that is cancelled; steps that
// qdpreempt suspends, resumes or sends back to the queue; steps that wait
// on the exit status of an earlier step.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "Cluster.h"
#include "Harness.h"
#include "JobRunCluster.h"
#include "QueueProbe.h"
#include "acct/History.h"
#include "api/StepTx.h"
#include "core/NetStream.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;
using qdtest::JobRun;
using qdtest::Leftover;
using qdtest::NOBODY;
using qdtest::Preempt;
using qdtest::processState;
using qdtest::slurp;

// No executable is named, so the command file itself is the script and both steps run its last two
// lines. The step id goes to standard error, which leaves the uid alone in the output files.
TEST_F(JobRun, TwoStepsRunAsTheSubmitterAndTheWaitEndsAfterBoth) {
    startAll();
    job("two.cmd", "#!/bin/sh\n"
                   "# @quend job_name = two\n"
                   "# @quend shell = /bin/sh\n"
                   "# @quend output = step0.out\n"
                   "# @quend queue\n"
                   "# @quend output = step1.out\n"
                   "# @quend queue\n"
                   "id -u\n"
                   "echo \"$QUEND_STEP_ID\" >&2\n");
    qdtest::Result r = submit({"-s", "two.cmd"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("with 2 job steps has been submitted")) << r.out;
    for (const char* f : {"step0.out", "step1.out"}) {
        std::string p = work_.file(f);
        // The uid printed by the program shows whom it ran as; the owner of the file, checked
        // below, shows on whose behalf the output was created. The two could differ, so both are
        // checked.
        EXPECT_EQ("65534\n", slurp(p)) << f;
        struct stat st {};
        ASSERT_EQ(0, stat(p.c_str(), &st)) << f;
        EXPECT_EQ(NOBODY, st.st_uid) << f << " is written by the step's owner";
    }
    // Both steps have ended when qdsubmit returns: each is in the history.
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(2u, h.size()) << cluster_.log("ScheddLog");
    for (size_t i = 0; i < h.size(); i++) {
        EXPECT_EQ(STEP_COMPLETED, h[i].state);
        EXPECT_EQ("nobody", h[i].owner);
        EXPECT_EQ(65534, h[i].uid);
        EXPECT_EQ("two", h[i].jobName);
        // The history holds a raw wait status, not an exit code, so it has to be taken apart with
        // the wait macros.
        EXPECT_TRUE(WIFEXITED(h[i].status) && WEXITSTATUS(h[i].status) == 0);
        ASSERT_EQ(1u, h[i].machines.size());
        EXPECT_EQ(cluster_.hostName(), h[i].machines[0]);
        EXPECT_GT(h[i].dispatched, 0);
        EXPECT_GE(h[i].completed, h[i].dispatched);
    }
    // The two steps do not depend on each other and may end in either order, so the test asks only
    // that the records name different steps.
    EXPECT_NE(h[0].step, h[1].step);
    // The job has left the queue.
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    // Without an answer the lookup below would find no job either, and the test would pass for the
    // wrong reason.
    ASSERT_TRUE(jobs.answered);
    EXPECT_EQ(nullptr, jobs.job(jobNumber(r.out)));
}

TEST_F(JobRun, AStepThatFailsStillEndsTheWait) {
    startAll();
    job("fail.cmd", "# @quend executable = /bin/sh\n"
                    "# @quend arguments = -c \"exit 3\"\n"
                    "# @quend queue\n");
    qdtest::Result r = submit({"-s", "fail.cmd"});
    // With -s qdsubmit reports that the submission and the wait went well, not how the step ended:
    // it exits 0 although the step exits 3. The step's own result is found only in the history,
    // where the state is still completed.
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_TRUE(WIFEXITED(h[0].status) && WEXITSTATUS(h[0].status) == 3) << h[0].status;
    EXPECT_EQ(STEP_COMPLETED, h[0].state);
}

TEST_F(JobRun, AStepThatCannotStartEndsAndTheStartdGoesOn) {
    startAll();
    // The owner may not write there: the startd does not write it for him.
    job("denied.cmd", "# @quend executable = /bin/true\n"
                      "# @quend output = /root/denied.out\n"
                      "# @quend queue\n"
                      "# @quend output = ok.out\n"
                      "# @quend executable = /bin/echo\n"
                      "# @quend arguments = 'still running' \"two words\"\n"
                      "# @quend queue\n");
    qdtest::Result r = submit({"-s", "denied.cmd"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    struct stat st {};
    EXPECT_NE(0, stat("/root/denied.out", &st));
    EXPECT_TRUE(cluster_.waitForLog("StartdLog", "cannot open the output file: Permission denied"));
    // Each quoted part reaches echo as one argument without its quotes, and echo joins the two
    // with a blank. The line also shows that the startd still runs steps after the one that could
    // not start.
    EXPECT_EQ("still running two words\n", slurp(work_.file("ok.out")));
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(2u, h.size());
    // The records may come in either order, so the failed step is found by its id: the first step
    // ends in .0 and sorts before the second, which ends in .1.
    int failed = h[0].step < h[1].step ? 0 : 1;
    // A step whose output cannot be opened is recorded as an ordinary exit with status 126, and
    // not as a signal or a missing record. That is what lets the wait of qdsubmit end.
    EXPECT_TRUE(WIFEXITED(h[failed].status) && WEXITSTATUS(h[failed].status) == 126);
    EXPECT_TRUE(startd_->running());
}

// A second step that runs when the first exits 0, and writes after it.
const char* const IN_ORDER = "# @quend step_name = first\n"
                             "# @quend executable = /bin/echo\n"
                             "# @quend arguments = first\n"
                             "# @quend output = order.out\n"
                             "# @quend queue\n"
                             "# @quend step_name = second\n"
                             "# @quend dependency = first == 0\n"
                             "# @quend arguments = second\n"
                             "# @quend queue\n";

TEST_F(JobRun, AStepWaitsForTheStepItDependsOnThenRuns) {
    // Drained, the startd keeps the first step waiting until it is resumed.
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    // A drained startd holds the first step back, which gives the test time to look at the
    // unresolved dependency and to restart the schedd before anything runs.
    std::unique_ptr<qdtest::Child> startd = startDrained();
    job("order.cmd", IN_ORDER);
    // With -s the command does not return until the steps have ended, so it runs as a child while
    // the test goes on. Its wait spans the restart of the schedd below.
    qdtest::Child submitter(submitCommand({"-s", "order.cmd"}));
    int number = -1;
    // The job number is read from output that is still being written: jobNumber gives a negative
    // value until the number is there, and the lambda keeps the last one read.
    ASSERT_TRUE(eventually([&] { return (number = jobNumber(submitter.out())) >= 0; }))
        << submitter.out();
    // Steps count from 0, so 1 is the second step. While its dependency is open it is not queued,
    // which is a different state from idle, where a step waits for a machine.
    EXPECT_EQ(STEP_NOT_QUEUED, stepState(number, 1));
    std::string second = cluster_.hostName() + "." + std::to_string(number) + ".1";
    qdtest::Result diagnosis = cluster_.run({qdtest::program("qdq"), "-s", second});
    EXPECT_EQ(0, diagnosis.exit_code) << diagnosis.out << diagnosis.err;
    EXPECT_NE(std::string::npos,
              diagnosis.out.find("This job step has a dependency which is not yet resolved.\n"
                                 "The following dependency expression is associated with this "
                                 "job step: first == 0\n"))
        << diagnosis.out;
    // What the step waits for is kept over a restart of its schedd.
    EXPECT_EQ(0, cluster_.stopDaemon(*schedd_).exit_code);
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    EXPECT_EQ(STEP_NOT_QUEUED, stepState(number, 1));

    // Only now may the first step run. Resumed before the restart, it could end too early and
    // resolve the dependency that the restart is meant to preserve.
    resumeStartd();
    qdtest::Result r = submitter.wait(60s);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err << cluster_.log("ScheddLog");
    // The second step names neither an executable nor an output and takes both over from the
    // first. Both lines being there shows that its output is added to the shared file and does not
    // replace it.
    EXPECT_EQ("first\nsecond\n", slurp(work_.file("order.out")));
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(2u, h.size()) << cluster_.log("ScheddLog");
    for (const HistoryRecord& step : h)
        EXPECT_EQ(STEP_COMPLETED, step.state) << step.step;
    // The second step may not be handed out before the first has ended. Equal times are accepted,
    // as one can follow the other within the resolution of the clock.
    EXPECT_GE(h[1].dispatched, h[0].completed);
    startd->signal(SIGTERM);
    EXPECT_EQ(0, startd->wait(10s).exit_code);
}

TEST_F(JobRun, AStepWhoseDependencyFailsIsNotRun) {
    startAll();
    job("fails.cmd", "# @quend step_name = first\n"
                     "# @quend executable = /bin/sh\n"
                     "# @quend arguments = -c \"exit 1\"\n"
                     "# @quend queue\n"
                     "# @quend step_name = second\n"
                     "# @quend dependency = first == 0\n"
                     "# @quend output = second.out\n"
                     "# @quend arguments = -c \"echo ran\"\n"
                     "# @quend queue\n");
    qdtest::Result r = submit({"-s", "fails.cmd"});
    // The wait ends although one of the two steps is never started, so a step that is not run has
    // to count as ended for qdsubmit too.
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(2u, h.size()) << cluster_.log("ScheddLog");
    EXPECT_EQ(STEP_COMPLETED, h[0].state);
    EXPECT_TRUE(WIFEXITED(h[0].status) && WEXITSTATUS(h[0].status) == 1) << h[0].status;
    // The second step gets a history record like any other, but with a dispatch time of 0 and no
    // machine, because it was never given out. Its end is dated no earlier than that of the step
    // that decided it.
    EXPECT_EQ(STEP_NOT_RUN, h[1].state);
    EXPECT_EQ("second", h[1].stepName);
    EXPECT_EQ(0, h[1].dispatched);
    EXPECT_TRUE(h[1].machines.empty());
    EXPECT_GE(h[1].completed, h[0].completed);
    struct stat st {};
    // The second step would have created this file, as it takes over /bin/sh and echoes into it.
    // Its absence shows that the program did not run, whatever the record says.
    EXPECT_NE(0, stat(work_.file("second.out").c_str(), &st)) << "the second step ran";
}

TEST_F(JobRun, AHeldStepWhoseDependencyIsMetRunsOnceReleasedAfterARestart) {
    startAll();
    std::string text = IN_ORDER;
    // rfind finds the last queue directive, so the hold lands in the second step only. Inserted
    // before the first queue it would hold the first step, and the dependency would not be met.
    text.insert(text.rfind("# @quend queue"), "# @quend hold = user\n");
    job("held.cmd", text);
    // Without -s: a restart may drop a notification that is not yet sent.
    qdtest::Result r = submit({"held.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    // One record means that the first step has ended. From here on only the hold keeps the second
    // step back.
    ASSERT_TRUE(eventually([&] { return history().size() == 1; })) << cluster_.log("ScheddLog");
    EXPECT_EQ(STEP_HOLD, stepState(number, 1));
    EXPECT_EQ(0, cluster_.stopDaemon(*schedd_).exit_code);
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    // Both facts must outlive the restart: that the step is held, and that its dependency was met
    // by a step which has already left for the history.
    EXPECT_EQ(STEP_HOLD, stepState(number, 1));

    std::string second = cluster_.hostName() + "." + std::to_string(number) + ".1";
    qdtest::Result released = cluster_.run({qdtest::program("qdhold"), "-r", second});
    EXPECT_EQ(0, released.exit_code) << released.out << released.err;
    // Asserted and not merely expected, because the second record is read by index below.
    ASSERT_TRUE(eventually([&] { return history().size() == 2; })) << cluster_.log("ScheddLog");
    EXPECT_EQ("first\nsecond\n", slurp(work_.file("order.out")));
    EXPECT_EQ(STEP_COMPLETED, history()[1].state);
}

// The port the qdsubmit with that process id listens on.
int listenPort(pid_t pid) {
    // Lists listening TCP sockets without a header, with numeric ports and with the processes that
    // own them.
    qdtest::Command c;
    c.argv = {"ss", "-Hltnp"};
    qdtest::Result r = qdtest::run(c, 10s);
    std::regex line(":([0-9]+) .*pid=" + std::to_string(pid) + ",");
    std::istringstream in(r.out);
    std::string l;
    std::smatch m;
    while (std::getline(in, l))
        if (std::regex_search(l, m, line)) return std::stoi(m[1]);
    // Also the result while the process has not opened its socket yet, so the caller asks again
    // until the port is above 0.
    return -1;
}

// Opens a connection on the loopback address, sends the text and closes without waiting for a
// reply. The function returns void because the ASSERT macros need that; a failure in here leaves
// this function but not the test that called it.
void sendTo(int port, const std::string& text) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    ASSERT_EQ(0, connect(fd, (sockaddr*)&a, sizeof a));
    ASSERT_EQ((ssize_t)text.size(), write(fd, text.data(), text.size()));
    close(fd);
}

TEST_F(JobRun, ConnectionsWithoutANotificationDoNotCount) {
    startAll();
    job("slow.cmd", "# @quend executable = /bin/sleep\n"
                    "# @quend arguments = 3\n"
                    "# @quend queue\n");
    qdtest::Child submitter(submitCommand({"-s", "slow.cmd"}));
    int port = -1;
    ASSERT_TRUE(eventually([&] { return (port = listenPort(submitter.pid())) > 0; }));
    // The port is open before the submission is over. Waiting for the message makes sure that the
    // stray connections arrive while qdsubmit waits for the step.
    ASSERT_TRUE(eventually(
        [&] { return submitter.out().find("has been submitted") != std::string::npos; }));
    // Three connections that must not end the wait: plain text, a short fragment, and a longer one
    // that starts with the same fragment.
    sendTo(port, "hello");
    sendTo(port, "IWHGEJ");
    sendTo(port, "IWHGEJMUNGE:forged:");
    // Long enough for a wrong end of the wait to show, and shorter than the 3 seconds the step
    // sleeps, so a submitter that has gone by then did not leave because the step ended.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(submitter.running()) << "a connection without a credential ended the wait";
    // The real notification must still get through after the strays.
    qdtest::Result r = submitter.wait(30s);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(1u, history().size());
}

TEST_F(JobRun, AStartdKilledWhileAStepRunsLosesNothingOfTheQueue) {
    startAll();
    Leftover left{work_.file("pid")};
    // The shell writes its own process id and then becomes sleep through exec, which keeps the id.
    // The file therefore names the program that goes on running, not a shell that has ended.
    job("long.cmd", "#!/bin/sh\n"
                    "# @quend shell = /bin/sh\n"
                    "# @quend queue\n"
                    "echo $$ > pid\n"
                    "exec sleep 60\n");
    qdtest::Result r = submit({"long.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    ASSERT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }))
        << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
    // The step may be shown as running before its script has written the file, so the two are
    // waited for separately.
    ASSERT_TRUE(eventually([&] { return !slurp(work_.file("pid")).empty(); }));
    // SIGKILL cannot be caught, so the startd has no chance to end its step or to report anything
    // to the schedd. AStartdThatIsEndedGivesItsStepsBack covers the orderly end.
    startd_->signal(SIGKILL);
    startd_->wait(10s);
    // A step queued now goes nowhere: no startd answers.
    job("more.cmd", "# @quend executable = /bin/true\n# @quend queue\n");
    qdtest::Result more = submit({"more.cmd"}, 30s);
    ASSERT_EQ(0, more.exit_code) << more.out << more.err;
    // Past a few cycles of the central manager: still there, not completed.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(STEP_RUNNING, stepState(number, 0));
    EXPECT_EQ(STEP_IDLE, stepState(jobNumber(more.out), 0));
    EXPECT_TRUE(history().empty());
    std::string log = cluster_.log("ScheddLog");
    // The state above shows only the present moment. The log would also reveal a step that was
    // completed for a while and then put back.
    EXPECT_EQ(std::string::npos, log.find("Running -> Completed")) << log;
    // A restarted schedd has it still, as it was.
    EXPECT_EQ(0, cluster_.stopDaemon(*schedd_).exit_code);
    cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    ASSERT_NE(nullptr, jobs.step(number, 0));
    EXPECT_EQ(STEP_RUNNING, jobs.step(number, 0)->state);
    // The machine the step was given to is kept over the restart as well, not only its state.
    ASSERT_EQ(1, jobs.step(number, 0)->machineCount());
    EXPECT_STREQ(cluster_.hostName().c_str(), jobs.step(number, 0)->machines[0].name.data());
}

TEST_F(JobRun, ADrainedStartdTakesNoStepUntilResumed) {
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    std::unique_ptr<qdtest::Child> startd = startDrained();
    job("one.cmd", "# @quend executable = /bin/true\n# @quend queue\n");
    qdtest::Result r = submit({"one.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    // Time for the step to be given out if draining did not hold. Without this pause the idle
    // state would prove nothing, as a new step is idle at first anyway.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(STEP_IDLE, stepState(number, 0));

    resumeStartd();
    EXPECT_TRUE(eventually([&] { return history().size() == 1; }))
        << cluster_.log("StartdLog") << cluster_.log("NegotiatorLog");
    // The drained startd is held by the test itself, so the test ends it and checks that it leaves
    // in good order.
    startd->signal(SIGTERM);
    EXPECT_EQ(0, startd->wait(10s).exit_code);
}

TEST_F(JobRun, ACancelledStepIsEndedByItsStartd) {
    startAll();
    job("long.cmd", "# @quend executable = /bin/sleep\n"
                    "# @quend arguments = 60\n"
                    "# @quend queue\n");
    qdtest::Child submitter(submitCommand({"-s", "long.cmd"}));
    int number = -1;
    ASSERT_TRUE(eventually([&] { return (number = jobNumber(submitter.out())) >= 0; }));
    // Cancelled before it runs, the step would have no program to end and no signal in its status.
    ASSERT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }))
        << cluster_.log("StartdLog");
    // An id without a step number names the whole job, which here has one step.
    qdtest::Result c = cluster_.run(
        {qdtest::program("qdcancel"), cluster_.hostName() + "." + std::to_string(number)});
    EXPECT_EQ(0, c.exit_code) << c.out << c.err;
    qdtest::Result r = submitter.wait(30s);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(STEP_REMOVED, h[0].state);
    // The program is ended with SIGTERM, which sleep does not catch, so that signal stands in the
    // status. A step past its wall-clock limit is recorded with SIGKILL instead.
    EXPECT_TRUE(WIFSIGNALED(h[0].status) && WTERMSIG(h[0].status) == SIGTERM) << h[0].status;
}

TEST_F(JobRun, AStartdThatIsEndedGivesItsStepsBack) {
    startAll();
    Leftover left{work_.file("pid")};
    job("long.cmd", "#!/bin/sh\n"
                    "# @quend shell = /bin/sh\n"
                    "# @quend queue\n"
                    "echo $$ > pid\n"
                    "exec sleep 60\n");
    qdtest::Result r = submit({"long.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int number = jobNumber(r.out);
    ASSERT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }));
    ASSERT_TRUE(eventually([&] { return !slurp(work_.file("pid")).empty(); }));
    pid_t pid = (pid_t)std::stol(slurp(work_.file("pid")));
    qdtest::Result end = cluster_.stopDaemon(*startd_, 20s);
    EXPECT_EQ(0, end.exit_code) << cluster_.log("StartdLog");
    // Signal 0 delivers nothing and only asks whether the process exists. A result other than 0
    // means that the program is gone.
    EXPECT_NE(0, ::kill(pid, 0)) << "the step's program is ended with the startd";
    // The step goes back to idle and leaves no history record: being ended along with its startd
    // is not a completion, and the step stays in the queue to run again.
    EXPECT_EQ(STEP_IDLE, stepState(number, 0)) << cluster_.log("ScheddLog");
    EXPECT_TRUE(history().empty());
    // It runs again when a startd is back.
    cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }));
}

TEST_F(JobRun, AStepPastItsWallClockLimitIsEnded) {
    startAll();
    job("limit.cmd", "# @quend executable = /bin/sleep\n"
                     "# @quend arguments = 60\n"
                     "# @quend wall_clock_limit = 2\n"
                     "# @quend queue\n");
    auto begun = std::chrono::steady_clock::now();
    qdtest::Result r = submit({"-s", "limit.cmd"}, 30s);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    // The limit is 2 seconds and the program would sleep for 60, so a wait of less than 20 shows
    // that the limit ended it, with room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_TRUE(WIFSIGNALED(h[0].status) && WTERMSIG(h[0].status) == SIGKILL) << h[0].status;
    EXPECT_TRUE(cluster_.waitForLog("StartdLog", "reached its wall-clock limit"));
}

TEST_F(JobRun, StepsAreGivenOutByPriorityThenQueueDate) {
    // With a single slot the steps run one after another, so the order of the lines in the file is
    // the order in which they were given out. With two slots, neighbours could overtake each
    // other.
    cluster_.set("STARTD_SLOTS", "1");
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    // Drained until all four are queued. Otherwise "low", which is submitted first, would start at
    // once on the free slot.
    std::unique_ptr<qdtest::Child> startd = startDrained();
    for (auto [name, prio] :
         {std::pair{"low", 10}, {"high", 90}, {"high-later", 90}, {"middle", 50}}) {
        // Each step adds its name to the same file with >>, which keeps the lines of the steps
        // before it.
        job(std::string(name) + ".cmd", "# @quend executable = /bin/sh\n"
                                        "# @quend arguments = -c \"echo " +
                                            std::string(name) +
                                            " >> order\"\n"
                                            "# @quend user_priority = " +
                                            std::to_string(prio) + "\n# @quend queue\n");
        qdtest::Result r = submit({std::string(name) + ".cmd"}, 30s);
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    }
    resumeStartd();
    EXPECT_TRUE(eventually([&] { return history().size() == 4; }, 30s))
        << cluster_.log("NegotiatorLog");
    // The two steps of priority 90 come first, in the order they were submitted, then 50, then 10.
    // The first one submitted therefore runs last.
    EXPECT_EQ("high\nhigh-later\nmiddle\nlow\n", slurp(work_.file("order")));
}

TEST_F(Preempt, ASuspendedStepStopsRunningAndResumes) {
    Leftover left{work_.file("pid")};
    int number = startTicking();
    pid_t pid = program();
    ASSERT_GT(pid, 0);

    qdtest::Result r = asOwner("qdpreempt", {stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(SENT, r.out);
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_PREEMPTED; }));
    // The schedd's state and the process are checked apart, since the first can change before the
    // startd has acted. T is the state the system shows for a stopped process.
    EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; })) << cluster_.log("StartdLog");
    EXPECT_EQ("Preempted (user-initiated)", listedStatus(number));
    // Stopped: nothing more is written.
    std::string stopped = ticks();
    // The output is read twice with a pause between. It must not grow, which a program that is
    // merely slow or waiting would not pass.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(stopped, ticks());

    r = asOwner("qdpreempt", {"-r", stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ(SENT, r.out);
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }));
    // Growth past the text saved during the stop shows that the same program carries on. The state
    // letter alone would not do, as a ticking program may be asleep whenever it is looked at.
    EXPECT_TRUE(eventually([&] { return ticks().size() > stopped.size(); }))
        << cluster_.log("StartdLog");
    EXPECT_NE('T', processState(pid));
    EXPECT_EQ("Running", listedStatus(number));

    // Suspended again, then cancelled: the startd ends it all the same.
    r = asOwner("qdpreempt",
                {"-q", "-m", "su", cluster_.hostName() + "." + std::to_string(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out);
    // The program has to be stopped before the cancel is sent, or this would only repeat the
    // cancelling of a running step.
    EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; }));
    r = asOwner("qdcancel", {stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return history().size() == 1; })) << cluster_.log("StartdLog");
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(STEP_REMOVED, h[0].state);
    // A stopped process does not act on SIGTERM until it is continued. This status therefore shows
    // that the startd let it go on to receive the signal, and did not fall back on SIGKILL.
    EXPECT_TRUE(WIFSIGNALED(h[0].status) && WTERMSIG(h[0].status) == SIGTERM) << h[0].status;
    EXPECT_TRUE(eventually([&] { return processState(pid) == '?'; }));
}

TEST_F(Preempt, AStepPreemptedOnHoldWaitsInTheQueue) {
    Leftover left{work_.file("pid")};
    int number = startTicking();
    pid_t pid = program();
    qdtest::Result r = asOwner("qdpreempt", {"-m", "uh", stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_HOLD; }))
        << cluster_.log("ScheddLog");
    // Unlike a suspended step, one preempted on hold loses its program: the process is gone and
    // not just stopped.
    EXPECT_TRUE(eventually([&] { return processState(pid) == '?'; }));
    EXPECT_EQ("User Hold", listedStatus(number));
    // Its end on the machine was no completion.
    EXPECT_TRUE(history().empty());

    // Released, it runs again.
    r = asOwner("qdhold", {"-r", stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }));
    // The released step starts anew as another process. The pid file still has the old number
    // until the script writes again, and may be empty for a moment, so both conditions must hold.
    EXPECT_TRUE(eventually([&] { return program() != pid && program() > 0; }));
}

TEST_F(Preempt, AStepPreemptedByRemovalIsRemoved) {
    Leftover left{work_.file("pid")};
    int number = startTicking();
    qdtest::Result r = asOwner("qdpreempt", {"-m", "rm", stepId(number)});
    EXPECT_EQ(0, r.exit_code) << r.out;
    // Removal by preemption leaves a history record as a cancel does, whereas the hold in the test
    // above leaves none.
    EXPECT_TRUE(eventually([&] { return history().size() == 1; })) << cluster_.log("StartdLog");
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(STEP_REMOVED, h[0].state);
}

} // namespace

// The steps start on what the daemons tell the central manager, not on its
// interval: a submission, a slot freed by a step's end.
TEST_F(JobRun, StepsStartOnTheDaemonsNotices) {
    // An interval far longer than the test waits, set before the daemons start. If the steps run
    // at all, something other than the interval has set off the cycle.
    cluster_.set("NEGOTIATOR_INTERVAL", "3600");
    startAll();
    // Three steps on two slots: the third waits for an end.
    job("three.cmd", "# @quend executable = /bin/true\n# @quend queue\n# @quend queue\n"
                     "# @quend queue\n");
    qdtest::Result r = submit({"three.cmd"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // Two records could come from the submission's notice alone. The third needs the notice that a
    // slot has become free.
    EXPECT_TRUE(qdtest::eventually([&] { return history().size() == 3; }))
        << cluster_.log("NegotiatorLog");
}

// With the interval disabled nothing starts of its own accord, notices or
// not; qdrunscheduler runs a cycle.
TEST_F(JobRun, ADisabledIntervalLeavesTheStepsToQdrunscheduler) {
    cluster_.set("NEGOTIATOR_INTERVAL", "0");
    startAll();
    job("one.cmd", "# @quend executable = /bin/true\n# @quend queue\n");
    qdtest::Result r = submit({"one.cmd"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int n = jobNumber(r.out);
    // The notices of the submission have long arrived by then.
    std::this_thread::sleep_for(2s);
    // A step that is idle after the pause was not started by the submission's notices, so the run
    // that follows is the work of the command below.
    EXPECT_EQ(STEP_IDLE, stepState(n, 0));
    // The step was left in the queue as it was, so one requested cycle is enough to start it.
    qdtest::Result run = cluster_.run({qdtest::program("qdrunscheduler")});
    EXPECT_EQ(0, run.exit_code) << run.out << run.err;
    EXPECT_TRUE(qdtest::eventually([&] { return history().size() == 1; }))
        << cluster_.log("NegotiatorLog");
}

// The central manager keeps a view of the schedd's queue and is sent only
// what changed: the steps of one job still run once each, all of them,
// when the schedd starts anew (another queue epoch) and when the central
// manager does (a view of nothing) while the job runs.
TEST_F(JobRun, AJobsStepsRunOnceEachAcrossRestartsOfTheScheddAndTheCentralManager) {
    // Kept in a local pointer because this test stops the central manager itself, halfway through
    // the job.
    qdtest::Child* negotiator =
        &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    // Enough steps, each sleeping 0.4 seconds, that both restarts come while some have ended and
    // others still wait.
    const int steps = 12;
    std::string text;
    for (int i = 0; i < steps; i++)
        text += "# @quend executable = /bin/sleep\n# @quend arguments = 0.4\n# @quend queue\n";
    job("many.cmd", text);
    qdtest::Result r = submit({"many.cmd"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // At least 2 and not exactly 2: further steps can end between two looks at the history, and an
    // exact count could be missed.
    ASSERT_TRUE(eventually([&] { return history().size() >= 2; }, 60s))
        << cluster_.log("NegotiatorLog");
    EXPECT_EQ(0, cluster_.stopDaemon(*schedd_).exit_code);
    schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    // Six of twelve leaves work for the central manager after its restart, and shows that steps
    // went on ending after the schedd's.
    ASSERT_TRUE(eventually([&] { return history().size() >= 6; }, 60s))
        << cluster_.log("NegotiatorLog");
    EXPECT_EQ(0, cluster_.stopDaemon(*negotiator).exit_code);
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    ASSERT_TRUE(eventually([&] { return history().size() >= (size_t)steps; }, 60s))
        << cluster_.log("NegotiatorLog") << cluster_.log("ScheddLog");
    // A step that was wrongly given out twice would need about 0.4 seconds to run, so this pause
    // lets its second record reach the history before the count.
    std::this_thread::sleep_for(1s);
    std::set<std::string> ran;
    for (const HistoryRecord& h : history()) {
        EXPECT_EQ(STEP_COMPLETED, h.state) << h.step;
        // insert reports false for an id that is already in the set, which catches a second run.
        // Together with the size below, this means that the twelve records belong to twelve
        // different steps.
        EXPECT_TRUE(ran.insert(h.step).second) << h.step << " ran twice";
    }
    EXPECT_EQ((size_t)steps, ran.size());
}
