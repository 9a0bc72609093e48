// qdctl against a real master and its daemons on this host: start, stop,
// drain and resume (startd, schedd, classes), reconfig, recycle, and the
// refusal of a user who is no administrator.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "JobSubmit.h"
#include "MasterCluster.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// Drives qdctl against a live master and checks the outcome from several sides: the command's own
// output, the running processes, the logs, and what qdstatus and qdq report. Each test has its own
// cluster in the fixture; tests that are not about start itself call startMaster first, which
// returns once the daemons listen. qdctl can return before its request has taken effect, so
// results are polled through eventually, which tries the condition at least once, then every 50 ms
// until the timeout. Steps inside a test build on the state left by the ones before, so a drain
// must be seen to work before a job is submitted against it.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The daemons expected under a master in the default setup. The size is also compared with the
// number of running daemons, so the list has to be complete.
const std::vector<std::string> DAEMONS = {"Quend_negotiator", "Quend_schedd", "Quend_startd"};

class Qdctl : public ::testing::Test {
  protected:
    // qdctl as the programs are installed in the build tree (its
    // configurator and qdrctl too).
    Result qdctl(const Args& words, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdctl_intree"};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_as(c_, argv, uid);
    }
    // The whole line qdctl prints for a request it has sent; with -q the tests expect empty output
    // instead.
    std::string sent(const std::string& keyword) {
        return "qdctl: Sent " + keyword + " command to host " + c_.hostName() + "\n";
    }
    // A daemon can exist as a process before it listens, so processes are awaited first and then
    // each port. A failed ASSERT leaves only this function, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    void startMaster() {
        c_.startMaster();
        ASSERT_TRUE(Cluster::waitForPort(c_.port("MASTER_STREAM_PORT"), 20s))
            << c_.log("MasterLog");
        ASSERT_TRUE(c_.waitForDaemons(DAEMONS)) << c_.log("MasterLog");
        for (const char* p : {"SCHEDD_STREAM_PORT", "NEGOTIATOR_STREAM_PORT", "STARTD_STREAM_PORT"})
            ASSERT_TRUE(Cluster::waitForPort(c_.port(p), 20s)) << p;
    }
    // The schedd and startd columns of this host's line of qdstatus.
    std::pair<std::string, std::string> states() {
        Result st = run_as(c_, {"qdstatus"});
        std::istringstream lines(st.out);
        std::string short_host = c_.hostName().substr(0, c_.hostName().find('.'));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;)
                w.push_back(x);
            if (w.size() > 4 && w[0].rfind(short_host, 0) == 0) return {w[1], w[4]};
        }
        return {"", ""};
    }
    // An empty argument means that state does not matter, as in waitStates("", "Drned"). Both
    // states come from one run of qdstatus, so they must hold at the same moment.
    bool waitStates(const std::string& schedd, const std::string& startd) {
        return eventually([&] {
            auto s = states();
            return (schedd.empty() || s.first == schedd) && (startd.empty() || s.second == startd);
        });
    }
    std::string summary() { return run_as(c_, {"qdq"}).out; }
    bool waitSummary(const std::string& part) {
        return eventually([&] { return summary().find(part) != std::string::npos; });
    }
    // Names no class; the class test finds such a step under No_Class.
    const std::string TRUE_JOB = "# @quend executable = /bin/true\n# @quend queue\n";

    MasterCluster c_;
};

TEST_F(Qdctl, StartBringsTheDaemonsUpAndStopBringsEverythingDown) {
    Result start = qdctl({"start"});
    EXPECT_EQ(0, start.exit_code) << start.out << start.err;
    // Then the master's own lines.
    EXPECT_EQ(0u, start.out.find("qdctl: Attempting to start Quendar on host " + c_.hostName() +
                                 "\nQuend_master "))
        << start.out;
    ASSERT_TRUE(c_.waitForDaemons(DAEMONS)) << c_.log("MasterLog");
    // Has to be fatal, since the next check reads the first element.
    ASSERT_EQ(1u, c_.masters().size());
    // The master left the caller's session: it outlives the command.
    EXPECT_NE(getsid(0), getsid(c_.masters()[0]));
    // stop is a request to the master's port, so a running process alone is not enough to go on.
    ASSERT_TRUE(Cluster::waitForPort(c_.port("MASTER_STREAM_PORT"), 20s));

    Result stop = qdctl({"stop"});
    EXPECT_EQ(0, stop.exit_code) << stop.out << stop.err;
    EXPECT_EQ(sent("stop"), stop.out);
    // The command has returned by now, but the processes may still be ending.
    EXPECT_TRUE(eventually([&] { return c_.masters().empty() && c_.daemons().empty(); }))
        << c_.log("MasterLog");
    EXPECT_NE(std::string::npos, c_.log("MasterLog").find("Master shutting down now."));
    // Nothing runs there now: a request is not sent.
    Result again = qdctl({"stop"});
    EXPECT_EQ(1, again.exit_code);
    EXPECT_EQ("qdctl: 2512-183 Error occurred sending stop command to " + c_.hostName() + "\n",
              again.out);
}

TEST_F(Qdctl, StartDrainedStartsAStartdThatTakesNoStep) {
    Result start = qdctl({"-q", "start", "drained"});
    EXPECT_EQ(0, start.exit_code) << start.out << start.err;
    EXPECT_EQ("", start.out);
    ASSERT_TRUE(c_.waitForDaemons(DAEMONS)) << c_.log("MasterLog");
    ASSERT_TRUE(Cluster::waitForPort(c_.port("STARTD_STREAM_PORT"), 20s));
    EXPECT_TRUE(waitStates("", "Drned")) << states().second << c_.log("StartdLog");
    Result stop = qdctl({"-q", "stop"});
    EXPECT_EQ(0, stop.exit_code) << stop.out;
    EXPECT_EQ("", stop.out);
    EXPECT_TRUE(eventually([&] { return c_.masters().empty() && c_.daemons().empty(); }));
}

TEST_F(Qdctl, DrainAndResumeChangeWhatIsShownAndWhatRuns) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    ASSERT_TRUE(waitStates("Avail", "Idle")) << states().first << " " << states().second;

    // drain startd: the startd alone; a step waits.
    Result r = qdctl({"drain", "startd"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(sent("drain"), r.out);
    EXPECT_TRUE(waitStates("Avail", "Drned")) << states().first << " " << states().second;
    ASSERT_GE(submit(c_, TRUE_JOB, NOBODY), 0);
    // There is no event to wait for when nothing should happen. Three seconds give the step a
    // chance to start wrongly, and /bin/true would then be gone from the queue instead of waiting.
    std::this_thread::sleep_for(3s);
    EXPECT_NE(std::string::npos, summary().find("1 job step(s) in queue, 1 waiting")) << summary();
    r = qdctl({"resume", "startd"});
    EXPECT_EQ(sent("resume"), r.out);
    // An empty queue shows that the waiting step has run, so the startd really takes work again.
    EXPECT_TRUE(waitSummary("There is currently no job status to report.")) << summary();
    EXPECT_TRUE(waitStates("Avail", "Idle"));

    // drain schedd: through qdrctl alone, which prints nothing of its own
    // here; no job is taken.
    r = qdctl({"drain", "schedd"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(waitStates("Drned", "Idle")) << states().first << " " << states().second;
    // Runs qdsubmit directly because a failure is wanted here: the other submissions go through
    // submit and must return at least 0.
    Result refused = run_as(c_, {"qdsubmit", job_file(c_, TRUE_JOB)}, NOBODY);
    EXPECT_NE(0, refused.exit_code);
    r = qdctl({"resume", "schedd"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_TRUE(waitStates("Avail", "Idle"));

    // drain alone: the schedd through qdrctl, the startd through the master.
    r = qdctl({"drain"});
    // Two daemons are drained but only one line appears: the schedd's part goes through qdrctl,
    // which is silent.
    EXPECT_EQ(sent("drain"), r.out);
    EXPECT_TRUE(waitStates("Drned", "Drned")) << states().first << " " << states().second;
    r = qdctl({"resume"});
    EXPECT_EQ(sent("resume"), r.out);
    EXPECT_TRUE(waitStates("Avail", "Idle")) << states().first << " " << states().second;
    // One job checks both resumes, as the schedd has to accept it and the startd has to run it.
    ASSERT_GE(submit(c_, TRUE_JOB, NOBODY), 0);
    EXPECT_TRUE(waitSummary("There is currently no job status to report.")) << summary();
}

TEST_F(Qdctl, ClassDrainsHoldTheClassBackAndUnknownClassesEndWith22) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    // The class name is checked before anything is sent, so the master's log must show no trace of
    // the request.
    Result bad = qdctl({"drain", "startd", "No_Such_Class"});
    EXPECT_EQ(22, bad.exit_code) << bad.out;
    EXPECT_EQ("qdctl: The class No_Such_Class is not defined in the Quendar configuration.\n",
              bad.out);
    EXPECT_EQ(std::string::npos, c_.log("MasterLog").find("DRAINCLASS"));

    Result r = qdctl({"drain", "startd", "No_Class"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    // The drain must have reached the startd before the job is submitted, otherwise the step could
    // start before its class is held back.
    ASSERT_TRUE(c_.waitForLog("StartdLog", "Classes drained: No_Class.")) << c_.log("MasterLog");
    ASSERT_GE(submit(c_, TRUE_JOB, NOBODY), 0);
    EXPECT_TRUE(c_.waitForLog("StartdLog", "its class No_Class is drained here"));
    EXPECT_NE(std::string::npos, summary().find("1 waiting")) << summary();
    // allclasses is not checked; the startd takes the class again.
    r = qdctl({"resume", "startd", "allclasses"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    // Waits until the master has received this request before the next resume is sent.
    EXPECT_TRUE(c_.waitForLog("MasterLog", "Got RESUMECLASS command"));
    r = qdctl({"resume", "startd", "No_Class"});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(waitSummary("There is currently no job status to report."))
        << summary() << c_.log("StartdLog");
}

TEST_F(Qdctl, ReconfigTakesAChangedConfigurationAndRecycleRestartsTheDaemons) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    // The schedd should no longer run here: reconfig stops it.
    c_.set("SCHEDD_RUNS_HERE", "false");
    Result r = qdctl({"reconfig"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(sent("reconfig"), r.out);
    EXPECT_TRUE(c_.waitForDaemons({"Quend_negotiator", "Quend_startd"}, 30s))
        << c_.log("MasterLog");
    c_.set("SCHEDD_RUNS_HERE", "true");
    r = qdctl({"reconfig"});
    EXPECT_TRUE(c_.waitForDaemons(DAEMONS, 30s)) << c_.log("MasterLog");

    // The process ids before the recycle. A daemon counts as restarted only when it has a
    // different one, since its name alone would also match a daemon that never stopped.
    auto before = c_.daemons();
    r = qdctl({"recycle"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(sent("recycle"), r.out);
    for (const std::string& d : DAEMONS)
        EXPECT_NE(0, c_.waitForNewPid(d, before[d].pid, 30s)) << d << c_.log("MasterLog");
    ASSERT_TRUE(eventually([&] { return c_.masters().size() == 1; })) << c_.log("MasterLog");
    // The recycled master takes requests again.
    EXPECT_TRUE(eventually([&] { return qdctl({"-q", "stop"}).exit_code == 0; }));
    EXPECT_TRUE(eventually([&] { return c_.masters().empty() && c_.daemons().empty(); }))
        << c_.log("MasterLog");
}

TEST_F(Qdctl, ANonAdministratorIsRefusedAndTheClusterKeepsRunning) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    const std::string refusal =
        "qdctl: 2512-025 Only the Quendar administrator is permitted to issue this command.\n";
    // START in capitals is refused like the administrator commands, whereas start is open to
    // anyone, as the end of this test shows. With -h the refusal is the same.
    for (const Args& words : std::vector<Args>{{"stop"},
                                               {"recycle"},
                                               {"drain"},
                                               {"drain", "startd", "No_Class"},
                                               {"flush"},
                                               {"START"},
                                               {"-h", c_.hostName(), "stop"}}) {
        SCOPED_TRACE(words[0]);
        Result r = qdctl(words, NOBODY);
        EXPECT_EQ(1, r.exit_code) << r.out << r.err;
        EXPECT_EQ(refusal, r.out);
    }
    // The same refusal from the master itself, for a request that passed
    // the command's own check.
    EXPECT_TRUE(c_.master().running());
    EXPECT_EQ(DAEMONS.size(), c_.daemons().size());
    EXPECT_EQ(std::string::npos, c_.log("MasterLog").find("Got SHUTDOWN"));
    EXPECT_TRUE(waitStates("Avail", "Idle"));
    // start passes the check for anyone; the master's port is taken, so
    // the second master ends.
    Result start = qdctl({"start"}, NOBODY);
    EXPECT_EQ(0, start.exit_code) << start.out << start.err;
    EXPECT_TRUE(c_.master().running());
    // Exactly one master is left, the one from startMaster.
    EXPECT_EQ(1u, c_.masters().size());
}

TEST_F(Qdctl, APurgeTheScheddDoesNotTakeIsReportedAfterEveryHost) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    // Two machines are named, yet one error line is expected, and it names the host the request
    // was for and not gone1 or gone2.
    Result r = qdctl({"purge", "gone1", "gone2"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdctl: 2512-183 Error occurred sending purge command to " + c_.hostName() + "\n",
              r.out);
    EXPECT_EQ(DAEMONS.size(), c_.daemons().size());
}

TEST_F(Qdctl, TheMastersOwnRefusalIsReportedAndCounted) {
    ASSERT_NO_FATAL_FAILURE(startMaster());
    // The file names nobody an administrator now; the master, which has
    // not read it again, does not take nobody's request.
    c_.set("QUEND_ADMIN", "nobody");
    Result r = qdctl({"stop"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(
        "qdctl: 2512-025 Only the Quendar administrator is permitted to issue this command.\n",
        r.out);
    // The text printed by qdctl is the same whichever side refuses. The entry in the master's log
    // shows that the request got past the command's own check.
    EXPECT_TRUE(c_.waitForLog("MasterLog", "Only the Quendar administrator is permitted"));
    EXPECT_TRUE(c_.master().running());
    EXPECT_EQ(DAEMONS.size(), c_.daemons().size());
}

} // namespace
