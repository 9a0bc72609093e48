// Control requests to a real master with real daemons: each operation's
// effect seen from outside, the -n cases, refusals and unknown operations.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "JobSubmit.h"
#include "MasterCluster.h"
#include "QueueProbe.h"
#include "api/ProtocolResetTx.h"
#include "core/Machine.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// The operation codes as the master knows them.
enum {
    // These numbers travel as decimal text in control(), so a change here sends another operation.
    // The gaps are deliberate for the reader of the tests: 9 and 17 have no name here and are sent
    // as bare numbers by the test of refused and unknown requests.
    STOP = 1,
    RECYCLE = 2,
    RECONFIG = 3,
    DRAIN = 4,
    DRAINSTARTD = 5,
    DRAINSCHEDD = 6,
    DRAINCLASS = 7,
    FLUSH = 8,
    SUSPEND = 10,
    RESUME = 11,
    RESUMESTARTD = 12,
    RESUMESCHEDD = 13,
    RESUMECLASS = 14,
    CAPTURE = 15,
    DUMPLOGS = 19
};

// The condition is tried before the clock is looked at, so it runs at least once even with a
// timeout of zero. A slow condition can overrun the timeout by its own length plus one pause of 50
// ms. The steady clock keeps a change of the system time from cutting the wait short.
bool eventually(const std::function<bool()>& f, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!f()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A file that cannot be opened reads as empty, so callers can poll for one that does not exist
// yet: atol of the empty string is 0. Reading until fread returns nothing, and not by the file's
// size, also suits files under /proc, which report a size of 0.
std::string slurp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return "";
    std::string s;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

// The state letter of a process (R, S, T, ...), '?' when it is gone.
char processState(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    // The program name stands in parentheses and may itself hold a parenthesis and a space, so the
    // last ") " is the one that ends it. In "12 (a) b) S 1" the letter taken is S, two characters
    // past that match.
    size_t close = stat.rfind(") ");
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Each test gets a fixture, and so a cluster, of its own. The tests call start() inside
// ASSERT_NO_FATAL_FAILURE because a failed ASSERT in a helper only leaves the helper; without the
// wrapper the test would go on against a master that does not serve.
class MasterControl : public ::testing::Test {
  protected:
    // The master's port is awaited first, since control() needs it. With daemons false the wait
    // ends there, for a master that starts none. Otherwise the processes and then their ports are
    // awaited: a process can exist some time before it listens, and an order sent in between would
    // not reach it.
    void start(const Args& args = {"-f", "-q"}, bool daemons = true) {
        c_.startMaster(args);
        ASSERT_TRUE(Cluster::waitForPort(c_.port("MASTER_STREAM_PORT"), 20s))
            << c_.log("MasterLog");
        if (!daemons) return;
        ASSERT_TRUE(c_.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
            << c_.log("MasterLog");
        for (const char* p : {"SCHEDD_STREAM_PORT", "NEGOTIATOR_STREAM_PORT", "STARTD_STREAM_PORT"})
            ASSERT_TRUE(Cluster::waitForPort(c_.port(p), 20s)) << p;
    }
    // The master's answer to a control request (99 when none came).
    int control(int op, const Args& words = {}, std::optional<uid_t> uid = std::nullopt,
                const std::string& claim = "-") {
        // The sending is done by a helper program, so that a request can come from another user
        // than the test's own. The words of the operation, such as a class name, follow the claim.
        Args argv = {"qdtest_send_control", std::to_string(op), claim};
        argv.insert(argv.end(), words.begin(), words.end());
        Result r = run_as(c_, argv, uid);
        // A helper that fails is a test failure by itself, and 99 is neither of the answers the
        // tests expect (0 and -1). Because of this recorded failure, control() does not suit a
        // loop that retries until a master answers.
        if (r.exit_code != 0) {
            ADD_FAILURE() << r.err;
            return 99;
        }
        return std::atoi(r.out.c_str());
    }
    std::string summary() { return run_as(c_, {"qdq"}).out; }
    // Each try runs qdq again, so the text searched is the queue as it is at that moment.
    bool waitSummary(const std::string& part, std::chrono::milliseconds t = 20s) {
        return eventually([&] { return summary().find(part) != std::string::npos; }, t);
    }
    // A step whose shell writes its process id to pid and then sleeps.
    std::string sleeper() {
        // A process id left by an earlier step would be taken by stepPid() for the new one, so the
        // file goes before the job is written. The shell loops over short sleeps, which keeps the
        // process with the noted id alive until something ends it.
        unlink(c_.path("pid").c_str());
        return job_file(c_, "#!/bin/sh\n# @quend shell = /bin/sh\n# @quend queue\n"
                            "echo $$ > " +
                                c_.path("pid") + "\nwhile :; do sleep 0.1; done\n");
    }
    // The file may exist and still be empty between its creation by the shell and the write of
    // echo; that reads as 0 and the polling goes on. After the timeout 0 is returned, and callers
    // must check for it: processState(0) finds no such process and gives '?', which a test would
    // take for a step that has ended.
    pid_t stepPid() {
        pid_t pid = 0;
        eventually([&] { return (pid = (pid_t)std::atol(slurp(c_.path("pid")).c_str())) > 0; });
        return pid;
    }
    // This is the whole output of qdstatus, in which a drained schedd and a drained startd both
    // show as "Drned". The word alone does not tell which of them it is, so the tests drain one of
    // the two and look into the logs for the other.
    std::string startdState() {
        Result st = run_as(c_, {"qdstatus"});
        return st.out;
    }

    MasterCluster c_;
};

// The job is submitted while the startd is drained and stays the same one throughout: it must wait
// first and then run after the resume, which shows that a drain delays steps and does not drop
// them.
TEST_F(MasterControl, ADrainedStartdTakesNoStepAndAResumedOneDoes) {
    ASSERT_NO_FATAL_FAILURE(start());
    // DRAIN drains the startd, not the schedd.
    EXPECT_EQ(0, control(DRAIN));
    // The answer to a control request does not mean that the daemon has acted on it. Submitting
    // before this line is in the log could let the step start on a startd not yet drained.
    ASSERT_TRUE(c_.waitForLog("StartdLog", "Drained: no step is taken")) << c_.log("MasterLog");
    EXPECT_TRUE(c_.waitForLog("MasterLog", "Got DRAIN command from \"root\" with uid = 0"));
    EXPECT_TRUE(eventually([&] { return startdState().find("Drned") != std::string::npos; }))
        << startdState();
    int job = submit(c_, "# @quend executable = /bin/true\n# @quend queue\n", NOBODY);
    ASSERT_GE(job, 0);
    // That a step does not start cannot be polled for, so the test leaves time in which it would
    // have started and looks once afterwards.
    std::this_thread::sleep_for(3s);
    EXPECT_NE(std::string::npos, summary().find("1 job step(s) in queue, 1 waiting")) << summary();
    // The schedd writes a line with "Drained" when it is drained, as the next test relies on; its
    // absence here shows that DRAIN went to the startd only.
    EXPECT_EQ(std::string::npos, c_.log("ScheddLog").find("Drained")) << c_.log("ScheddLog");
    // RESUMESTARTD: the step runs and ends.
    EXPECT_EQ(0, control(RESUMESTARTD));
    // The job is /bin/true, so an empty queue means that its step was started and has ended.
    EXPECT_TRUE(waitSummary("There is currently no job status to report."))
        << summary() << c_.log("StartdLog");
    // DRAINSTARTD and RESUME do the same.
    EXPECT_EQ(0, control(DRAINSTARTD));
    // The drained state must be seen before RESUME is sent. The last check looks for the word to
    // be absent, and would pass at once if the drain had not shown yet.
    ASSERT_TRUE(eventually([&] { return startdState().find("Drned") != std::string::npos; }));
    EXPECT_EQ(0, control(RESUME));
    EXPECT_TRUE(eventually([&] { return startdState().find("Drned") == std::string::npos; }))
        << startdState();
}

// The same job file is submitted twice, refused and then taken, so only the state of the schedd
// can account for the difference.
TEST_F(MasterControl, ADrainedScheddTakesNoJobUntilResumed) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(0, control(DRAINSCHEDD));
    // A submit sent before the schedd has noted the drain could still be taken, and the test would
    // fail by chance.
    ASSERT_TRUE(c_.waitForLog("ScheddLog", "Drained: no job is taken")) << c_.log("MasterLog");
    std::string file = job_file(c_, "# @quend executable = /bin/true\n# @quend queue\n");
    Result refused = run_as(c_, {"qdsubmit", file}, NOBODY);
    EXPECT_NE(0, refused.exit_code) << refused.out;
    // The reason may come out on either stream, so both are searched as one text.
    EXPECT_NE(std::string::npos, (refused.out + refused.err).find("this schedd is drained"))
        << refused.out << refused.err;
    // The startd was not drained; the machine status shows the schedd so.
    EXPECT_EQ(std::string::npos, c_.log("StartdLog").find("Drained"));
    // The startd is not drained here, so the word in the machine status can come only from the
    // schedd.
    EXPECT_TRUE(eventually([&] { return startdState().find("Drned") != std::string::npos; }))
        << startdState();
    EXPECT_EQ(0, control(RESUMESCHEDD));
    ASSERT_TRUE(c_.waitForLog("ScheddLog", "Resumed: jobs are taken again."));
    Result taken = run_as(c_, {"qdsubmit", file}, NOBODY);
    EXPECT_EQ(0, taken.exit_code) << taken.out << taken.err;
    EXPECT_EQ(std::string::npos, startdState().find("Drned")) << startdState();
}

// The effect is read from the kernel and not only from the startd's log: a stopped process has the
// state letter T in /proc.
TEST_F(MasterControl, SuspendedStepsStopAndAResumeContinuesThem) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string file = sleeper();
    ASSERT_EQ(0, run_as(c_, {"qdsubmit", file}).exit_code);
    pid_t pid = stepPid();
    ASSERT_GT(pid, 0) << c_.log("StartdLog");
    EXPECT_EQ(0, control(SUSPEND));
    EXPECT_TRUE(eventually([&] { return processState(pid) == 'T'; })) << c_.log("StartdLog");
    EXPECT_TRUE(c_.waitForLog("StartdLog", "Suspended 1 step(s)."));
    EXPECT_EQ(0, control(RESUME));
    // A running shell changes between R and S, so the test asks only that it is no longer T. A
    // process that has ended gives '?' and would pass as well; the log line awaited next ties the
    // change to a continued step.
    EXPECT_TRUE(eventually([&] { return processState(pid) != 'T'; })) << c_.log("StartdLog");
    EXPECT_TRUE(c_.waitForLog("StartdLog", "1 step(s) continued."));
}

// The order of the steps matters here: the step runs, then the startd is drained, then the flush
// is sent. Each stage is awaited before the next order goes out.
TEST_F(MasterControl, AFlushVacatesTheStepsOfTheMachine) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::string file = sleeper();
    ASSERT_EQ(0, run_as(c_, {"qdsubmit", file}).exit_code);
    pid_t pid = stepPid();
    ASSERT_GT(pid, 0) << c_.log("StartdLog");
    // The shell writes its process id before the queue necessarily shows the step as running.
    // Waiting for both sides keeps the flush from meeting a step that is still being started.
    ASSERT_TRUE(waitSummary("1 running")) << summary();
    // Drained first, so the vacated step stays in the queue.
    EXPECT_EQ(0, control(DRAIN));
    ASSERT_TRUE(c_.waitForLog("StartdLog", "Drained"));
    EXPECT_EQ(0, control(FLUSH));
    // The flush is looked for in the negotiator's log, under this machine's name, and not in the
    // startd's: the order takes its way through the central manager.
    EXPECT_TRUE(c_.waitForLog("NegotiatorLog", "Flush of " + c_.hostName()))
        << c_.log("NegotiatorLog");
    // Gone from /proc, not merely stopped: a vacated step gives up its process, where a suspended
    // one keeps it.
    EXPECT_TRUE(eventually([&] { return processState(pid) == '?'; })) << c_.log("StartdLog");
    // The one step is counted as waiting again, so vacating has put it back in the queue and not
    // removed it.
    EXPECT_TRUE(waitSummary("1 job step(s) in queue, 1 waiting")) << summary();
}

TEST_F(MasterControl, ClassDrainsCaptureAndLogDumps) {
    ASSERT_NO_FATAL_FAILURE(start());
    // An empty class list sends nothing.
    EXPECT_EQ(0, control(DRAINCLASS, {""}));
    // The request was answered with 0 although nothing was sent on, so the log is the only place
    // where the difference shows.
    EXPECT_TRUE(c_.waitForLog("MasterLog", "Class list for DrainClassCommand is empty, not "
                                           "sending DrainClassCommand to CM"));
    // The job below names no class and is then handled as one of No_Class, as the startd's message
    // shows. Draining that class is therefore enough to hold it back.
    EXPECT_EQ(0, control(DRAINCLASS, {"No_Class"}));
    ASSERT_TRUE(c_.waitForLog("StartdLog", "Classes drained: No_Class.")) << c_.log("MasterLog");
    int job = submit(c_, "# @quend executable = /bin/true\n# @quend queue\n", NOBODY);
    ASSERT_GE(job, 0);
    // This line shows that the step was offered to the startd and turned down for its class.
    // Without it, a step seen waiting could just be one that nobody had tried to place yet.
    EXPECT_TRUE(c_.waitForLog("StartdLog", "its class No_Class is drained here"))
        << c_.log("StartdLog");
    EXPECT_NE(std::string::npos, summary().find("1 waiting")) << summary();
    EXPECT_EQ(0, control(RESUMECLASS, {"No_Class"}));
    EXPECT_TRUE(waitSummary("There is currently no job status to report."))
        << summary() << c_.log("StartdLog");

    // The word sent with the operation must arrive unchanged, as the quoted name in the startd's
    // log shows.
    EXPECT_EQ(0, control(CAPTURE, {"shift-end"}));
    EXPECT_TRUE(c_.waitForLog("StartdLog", "Accounting event \"shift-end\" recorded."));

    // One order is passed on to three daemons, and each must note it in its own log.
    EXPECT_EQ(0, control(DUMPLOGS));
    for (const char* log : {"StartdLog", "ScheddLog", "NegotiatorLog"})
        EXPECT_TRUE(c_.waitForLog(log, "Log dump asked")) << log;
    EXPECT_TRUE(c_.waitForLog("MasterLog", "Got DUMPLOGS command"));
}

// A refusal is answered with -1, but an operation the master does not know gets 0 like one it
// carries out. For those only the log and the state of the master show that nothing was done.
TEST_F(MasterControl, RefusedAndUnknownRequestsLeaveTheMasterRunning) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Without a uid the helper runs as the test's own user, whom the master logs as root. The
    // claim is the name sent with the request, and answer is what control() must return.
    struct Case {
        const char* what;
        int op;
        std::optional<uid_t> uid;
        std::string claim;
        int answer;
    };
    // The refused cases ask for STOP, since a request wrongly granted would then show at once by
    // the end of the master. The case with "ROOT" comes from the administrator's own user and
    // still fails: the claimed name is compared with regard to case.
    std::vector<Case> cases = {
        {"a user who is no administrator", STOP, NOBODY, "-", -1},
        {"a claim of an administrator by another user", STOP, NOBODY, "root", -1},
        {"an administrator's name in another case", STOP, std::nullopt, "ROOT", -1},
        {"purge, a schedd's operation", 9, std::nullopt, "-", 0},
        {"an operation no master acts on", 17, std::nullopt, "-", 0},
        {"an operation past the table", 25, std::nullopt, "-", 0},
        {"a negative operation", -3, std::nullopt, "-", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.answer, control(k.op, {}, k.uid, k.claim));
        EXPECT_TRUE(c_.master().running());
    }
    std::string log = c_.log("MasterLog");
    EXPECT_NE(std::string::npos,
              log.find("Only the Quendar administrator is permitted to issue control commands."));
    EXPECT_NE(std::string::npos,
              log.find("Got unknown command from \"root\" with uid = 0 on machine \""));
    // Neither the start nor the end of a shutdown may be logged, which covers a STOP that was
    // accepted but had not yet ended the master when it was checked above.
    EXPECT_EQ(std::string::npos, log.find("Got SHUTDOWN")) << log;
    EXPECT_EQ(std::string::npos, log.find("Master shutting down now.")) << log;
    // The daemons still run and serve.
    EXPECT_TRUE(c_.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}));
}

// The log must have the line for an accepted order even when it goes no further, so that -n can be
// told apart from a refusal.
TEST_F(MasterControl, WithMinusNOrdersAreAcceptedButNotSent) {
    // With -n the master starts no daemons, so waiting for them or their ports would only run into
    // the timeout.
    ASSERT_NO_FATAL_FAILURE(start({"-f", "-q", "-n"}, false));
    for (int op : {DRAIN, DRAINSTARTD, DRAINSCHEDD, RESUME, RESUMESTARTD, RESUMESCHEDD, DUMPLOGS})
        EXPECT_EQ(0, control(op)) << op;
    for (const char* word : {"DRAIN", "DRAINSTARTD", "DRAINSCHEDD", "RESUME", "RESUMESTARTD",
                             "RESUMESCHEDD", "DUMPLOGS"})
        EXPECT_TRUE(c_.waitForLog("MasterLog", std::string("Got ") + word + " command from"))
            << word;
    // The master's own log dump is skipped too.
    EXPECT_EQ(std::string::npos, c_.log("MasterLog").find("The logging buffer is disabled."));
    // No daemon was started on account of the orders either: a resume does not bring one up.
    EXPECT_TRUE(c_.daemons().empty());
    // -n does not stop the other operations.
    EXPECT_EQ(0, control(STOP));
    // The master was started with -f and stays in the foreground as the test's own child, so its
    // end and exit code can be waited for directly.
    Result r = c_.master().wait(20s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, c_.log("MasterLog").find("Master shutting down now."));
}

// The notice is sent four times in all: once by a user who may not, twice before a reconfiguration
// and once after it. That must give two mails.
TEST_F(MasterControl, ASavelogFailureIsMailedOnceUntilTheNextReconfiguration) {
    if (!MasterCluster::mailSpooled()) GTEST_SKIP() << "a sendmail program takes the mail here";
    ASSERT_NO_FATAL_FAILURE(start());
    // Mails are counted by the number of the message in the spool. Moving one character past each
    // match is enough to find the next and not the same one again.
    auto mails = [&] {
        std::string m = c_.mail();
        int n = 0;
        for (size_t at = 0; (at = m.find("2512-434", at)) != std::string::npos; at++)
            n++;
        return n;
    };
    // Only a daemon of this machine may say so.
    EXPECT_EQ(0, run_as(c_, {"qdtest_send_control", "savelog"}, NOBODY).exit_code);
    // The refusal in the log shows that the request has been dealt with. Only then does a count of
    // 0 mean that no mail was sent, and not that none was sent yet.
    EXPECT_TRUE(c_.waitForLog("MasterLog", "not a daemon of this machine"));
    EXPECT_EQ(0, mails());
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(0, run_as(c_, {"qdtest_send_control", "savelog"}).exit_code);
    ASSERT_TRUE(c_.waitForMail("Saving log files is disabled.")) << c_.log("MasterLog");
    // The first mail has arrived, but a second one could still be on its way; the pause gives it
    // time to show before the count.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(1, mails()) << c_.mail();
    EXPECT_NE(std::string::npos, c_.mail().find("Subject: Quendar Problem\n"));
    EXPECT_EQ(0, control(RECONFIG));
    // The startd gets its SIGHUP from the master's reconfiguration, so this line shows that the
    // order was carried out before the next notice is sent.
    EXPECT_TRUE(c_.waitForLog("StartdLog", "Received SIGHUP"));
    EXPECT_EQ(0, run_as(c_, {"qdtest_send_control", "savelog"}).exit_code);
    EXPECT_TRUE(eventually([&] { return mails() == 2; })) << c_.mail();
}

// The three operations go from the mildest to the last: after RECONFIG the same master runs, after
// RECYCLE a new one, after STOP none.
TEST_F(MasterControl, ReconfigRecycleAndStop) {
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(0, control(RECONFIG));
    EXPECT_TRUE(c_.waitForLog("StartdLog", "Received SIGHUP")) << c_.log("MasterLog");
    EXPECT_TRUE(c_.master().running());
    // Taken before the recycling, so that the new schedd can be told from the old one by its
    // process id.
    pid_t schedd = c_.daemons()["Quend_schedd"].pid;
    // The recycled master is the program run again with -r alone: it goes
    // to the background.
    EXPECT_EQ(0, control(RECYCLE));
    EXPECT_NE(0, c_.waitForNewPid("Quend_schedd", schedd, 30s)) << c_.log("MasterLog");
    ASSERT_TRUE(c_.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}, 30s));
    // The recycled master is no longer the child that the test started, so it is found among the
    // running masters. Exactly one must be left.
    ASSERT_TRUE(eventually([&] { return c_.masters().size() == 1; })) << c_.log("MasterLog");
    // The new master takes requests again; STOP ends it and its daemons.
    EXPECT_TRUE(eventually([&] {
        // The helper is run directly and not through control(), which would record a failure each
        // time the new master does not answer yet. Here such a try is just repeated.
        Result r = run_as(c_, {"qdtest_send_control", std::to_string(STOP), "-"});
        return r.exit_code == 0 && std::atoi(r.out.c_str()) == 0;
    }));
    // Both lists must be empty in the same try. There is no child to wait for any more, so the end
    // is polled.
    EXPECT_TRUE(eventually([&] { return c_.masters().empty() && c_.daemons().empty(); }))
        << c_.log("MasterLog");
    EXPECT_NE(std::string::npos, c_.log("MasterLog").find("Master shutting down now."));
}

// This request does not come from the helper program: the test's own process builds the
// transaction and sends it to the master, which hands it on to the daemons.
TEST_F(MasterControl, AProtocolResetReachesEachDaemonOfTheMachine) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Not named again below, but it must stand before the lookup of the machine: it gives this
    // process the cluster's configuration.
    ClusterConfig cfg(c_);
    ProtocolReset r;
    r.value = 7;
    r.machine = "peer.example.org";
    auto* t = new OutProtocolResetCommand(r);
    // The transaction is counted by references. The test holds one from before the sending until
    // after it, so that the object is not freed under it when the sending side lets go of its own.
    t->get_ref(nullptr);
    string why;
    QdMachine* here = Machine::find_machine(c_.hostName().c_str());
    // A machine that is not found fails the assertion before anything is called on it. For a
    // failed sending, why holds the reason.
    ASSERT_TRUE(here && here->sendTransaction(QD_MASTER_STREAM_PORT, t, why)) << why.data();
    t->rel_ref(nullptr);
    // Both the value 7 and the name of the peer must appear in each log, so neither may be lost or
    // replaced on the way through the master.
    for (const char* log : {"NegotiatorLog", "ScheddLog", "StartdLog"})
        EXPECT_TRUE(c_.waitForLog(log, "Protocol of machine peer.example.org reset to 7."))
            << log << c_.log("MasterLog");
    EXPECT_TRUE(c_.master().running());
}

} // namespace
