// Checkpoints through the whole path: qdckpt, the schedd, the startd of
// the step, the master of that machine and a checkpoint tool of the test's
// own where the master looks for it (beside the starter), and back.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "../common/FreeIds.h"
#include "JobRunCluster.h"
#include "JobSubmit.h"
#include "MasterCluster.h"
#include "QueueProbe.h"
#include "api/CkptTx.h"
#include "core/Machine.h"
#include "model/Step.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// The test's tool: it notes its user and arguments, leaves the checkpoint
// file, and fails with a text when the file "fail" exists. With "slow" it
// waits (a child holding its standard error) until it is interrupted;
// with "die" it ends by a signal.
const char* const TOOL =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "echo \"$(id -u) $*\" >> \"$d/calls\"\n"
    "if [ -e \"$d/slow\" ]; then trap 'exit 1' INT\n"
    "  sleep 60 & echo $! > \"$d/sleeper\"; wait; fi\n"
    "if [ -e \"$d/die\" ]; then kill -9 $$; fi\n"
    "if [ -e \"$d/fail\" ]; then echo 'no room for the images' >&2; exit 3; fi\n"
    "touch \"$2\"\n";

class MasterCkpt : public ::testing::Test {
  protected:
    void SetUp() override {
        tools_ = c_.path("starter");
        ASSERT_EQ(0, mkdir(tools_.c_str(), 0777));
        ASSERT_EQ(0, chmod(tools_.c_str(), 0777));
        ASSERT_EQ(0, mkdir(ckptDir().c_str(), 0755));
        ASSERT_EQ(0, chown(ckptDir().c_str(), NOBODY, NOBODY));
        c_.set("HOLDFAST_ENABLEMENT", "true");
        c_.set("STARTD_SLOTS", "2");
    }
    // Our tool beside a starter of our own.
    void useTestTool() {
        ASSERT_EQ(0, symlink(program("Quend_startd").c_str(), (tools_ + "/Quend_starter").c_str()));
        std::ofstream(tools_ + "/qd_hfcr-checkpoint") << TOOL;
        ASSERT_EQ(0, chmod((tools_ + "/qd_hfcr-checkpoint").c_str(), 0755));
        c_.set("STARTER", tools_ + "/Quend_starter");
    }
    void start() {
        c_.startMaster();
        ASSERT_TRUE(Cluster::waitForPort(c_.port("MASTER_STREAM_PORT"), 20s))
            << c_.log("MasterLog");
        ASSERT_TRUE(c_.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
            << c_.log("MasterLog");
        for (const char* p : {"SCHEDD_STREAM_PORT", "NEGOTIATOR_STREAM_PORT", "STARTD_STREAM_PORT"})
            ASSERT_TRUE(Cluster::waitForPort(c_.port(p), 20s)) << p;
    }
    std::string ckptDir() const { return c_.path("ckpt"); }
    // A running step of nobody's; its id.
    std::string runStep(const std::string& limit = "") {
        std::string pid = ckptDir() + "/pid" + std::to_string(++steps_);
        int job = submit(c_,
                         "#!/bin/sh\n# @quend shell = /bin/sh\n# @quend ckpt_dir = " + ckptDir() +
                             "\n" + limit + "# @quend queue\necho $$ > " + pid +
                             "\nwhile :; do sleep 0.1; done\n",
                         NOBODY);
        EXPECT_GE(job, 0);
        EXPECT_TRUE(eventually([&] { return std::atol(slurp(pid).c_str()) > 0; }))
            << c_.log("StartdLog");
        pids_.push_back(std::atol(slurp(pid).c_str()));
        return id(c_, job, 0);
    }
    Result qdckpt(const Args& args, std::optional<uid_t> uid = NOBODY) {
        Args argv = {"qdckpt"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_as(c_, argv, uid);
    }
    int state(const std::string& step) {
        Jobs jobs = askJobs(c_, QD_SCHEDD_PORT);
        size_t a = step.rfind('.', step.size() - 3), b = step.rfind('.');
        Step* st = jobs.step(std::atoi(step.substr(a + 1, b - a - 1).c_str()), 0);
        return st ? st->state : -1;
    }
    std::string calls() const { return slurp(tools_ + "/calls"); }

    MasterCluster c_;
    std::string tools_;
    int steps_ = 0;
    std::vector<long> pids_;
};

TEST_F(MasterCkpt, ASuccessAndAFailureReachTheCommand) {
    useTestTool();
    ASSERT_NO_FATAL_FAILURE(start());
    std::string step = runStep();
    Result r = qdckpt({step});
    EXPECT_EQ(0, r.exit_code) << r.out << c_.log("MasterLog") << c_.log("StartdLog");
    EXPECT_EQ("qdckpt: The qdckpt command will wait for the results of the checkpoint operation "
              "on job step " +
                  step +
                  " before returning.\n"
                  "qdckpt: Checkpoint of job step " +
                  step + " completed successfully.\n",
              r.out);
    // As the step's owner, with its process and the first checkpoint file.
    EXPECT_EQ("65534 " + std::to_string(pids_[0]) + " " + ckptDir() + "/ckpt_1\n", calls());
    // The next one goes to the other file, so the last good one is kept.
    r = qdckpt({"-q", step});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, calls().find(ckptDir() + "/ckpt_0\n")) << calls();
    EXPECT_EQ(STEP_RUNNING, state(step));

    // A failure: the tool's text, whatever -q says.
    std::ofstream(tools_ + "/fail") << "";
    r = qdckpt({"-q", step});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("qdckpt: 2512-754 Checkpoint FAILED for job step " + step +
                  ", with the following error:\nno room for the images\n\n",
              r.out);
    EXPECT_EQ(STEP_RUNNING, state(step));
}

TEST_F(MasterCkpt, FollowUpsAndNoWait) {
    useTestTool();
    ASSERT_NO_FATAL_FAILURE(start());
    std::string a = runStep(), b = runStep();
    // -r: handed on, and the command does not wait.
    Result r = qdckpt({"-r", a});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_EQ("qdckpt: The qdckpt command will not wait for the checkpoint of job step " + a +
                  " to complete before returning.\n"
                  "qdckpt: Sending request for checkpoint of job step " +
                  a + " to the schedd machine.\n",
              r.out);
    EXPECT_TRUE(
        eventually([&] { return calls().find(std::to_string(pids_[0])) != std::string::npos; }));
    // -u: checkpointed, then held by its user and off its machine.
    r = qdckpt({"-u", a});
    EXPECT_EQ(0, r.exit_code) << r.out << c_.log("ScheddLog");
    EXPECT_TRUE(eventually([&] { return state(a) == STEP_HOLD; }))
        << state(a) << c_.log("ScheddLog");
    EXPECT_TRUE(eventually([&] { return kill((pid_t)pids_[0], 0) != 0; }));
    // -k: checkpointed, then ended.
    r = qdckpt({"-k", b});
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_TRUE(eventually([&] { return state(b) == -1 || state(b) == STEP_REMOVED; })) << state(b);
    EXPECT_TRUE(eventually([&] { return kill((pid_t)pids_[1], 0) != 0; }));
    // Options that do not go together, and a step that does not run.
    r = qdckpt({"-k", "-u", b});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(0u,
              r.out.find("qdckpt: 2512-038 The -u option and the -k option are not compatible.\n"))
        << r.out;
    r = qdckpt({"-q", b});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("2512-754")) << r.out;
}

TEST_F(MasterCkpt, OnlyTheOwnerAndTheStepsMachineAreTaken) {
    useTestTool();
    c_.addLines("\n[machine otherhost.example.org]\naddress = 127.0.0.2\n");
    ASSERT_NO_FATAL_FAILURE(start());
    std::string step = runStep();
    // Another user of the machine may not.
    uid_t other = free_id(62001);
    Result r = qdckpt({step}, other);
    EXPECT_EQ(255, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find("Only the owner of job step")) << r.out;
    EXPECT_EQ("", calls());

    // An order that names another machine than its sender's is refused,
    // and nothing is reported there.
    ClusterConfig cfg(c_);
    HoldfastCkptParms p;
    p.step = step.c_str();
    p.machine = "otherhost.example.org";
    p.jobId = std::to_string(pids_[0]).c_str();
    p.ckptDir = ckptDir().c_str();
    p.userName = "nobody";
    p.uid = p.gid = (int)NOBODY;
    auto* t = new CkptOrderOut(p);
    t->get_ref(nullptr);
    string why;
    QdMachine* here = Machine::find_machine(c_.hostName().c_str());
    ASSERT_TRUE(here && here->sendTransaction(QD_MASTER_STREAM_PORT, t, why)) << why.data();
    t->rel_ref(nullptr);
    EXPECT_TRUE(c_.waitForLog("MasterLog", "CKPT: CkptOrder for step " + step + " refused"))
        << c_.log("MasterLog");
    // Nor for root, nor with a job id that is an option.
    for (auto [uid, job] : {std::pair<int, std::string>{0, std::to_string(pids_[0])},
                            {(int)NOBODY, "-k"},
                            {(int)NOBODY, "1 2"}}) {
        p.machine = c_.hostName().c_str();
        p.uid = p.gid = uid;
        p.jobId = job.c_str();
        auto* o = new CkptOrderOut(p);
        o->get_ref(nullptr);
        ASSERT_TRUE(here->sendTransaction(QD_MASTER_STREAM_PORT, o, why)) << why.data();
        o->rel_ref(nullptr);
    }
    EXPECT_TRUE(eventually([&] {
        std::string log = c_.log("MasterLog");
        size_t n = 0;
        for (size_t at = 0; (at = log.find("2512-753", at)) != std::string::npos; at++)
            n++;
        return n >= 3;
    })) << c_.log("MasterLog");
    EXPECT_EQ("", calls());
}

// An abort order of the step's machine interrupts the running tool; one
// marked for an exceeded limit says so.
TEST_F(MasterCkpt, AnAbortInterruptsTheRunningCheckpoint) {
    useTestTool();
    ASSERT_NO_FATAL_FAILURE(start());
    std::string step = runStep("# @quend ckpt_time_limit = 20,10\n");
    std::ofstream(tools_ + "/slow") << "";
    Command cmd = c_.command({program("qdckpt"), "-q", step});
    cmd.uid = cmd.gid = NOBODY;
    Child waiting(cmd);
    struct Sleeper {
        std::string file;
        ~Sleeper() {
            long pid = std::atol(slurp(file).c_str());
            if (pid > 0) kill((pid_t)pid, SIGKILL);
        }
    } sleeper{tools_ + "/sleeper"};
    ASSERT_TRUE(eventually([&] { return std::atol(slurp(sleeper.file).c_str()) > 0; }))
        << waiting.out() << calls() << c_.log("ScheddLog");
    ClusterConfig cfg(c_);
    HoldfastCkptParms p;
    p.step = step.c_str();
    p.machine = c_.hostName().c_str();
    p.type = HoldfastCkptParms::ABORT;
    p.jobId = "1";
    p.abortMark = 1;
    auto* t = new CkptOrderOut(p);
    t->get_ref(nullptr);
    string why;
    QdMachine* here = Machine::find_machine(c_.hostName().c_str());
    ASSERT_TRUE(here && here->sendTransaction(QD_MASTER_STREAM_PORT, t, why)) << why.data();
    t->rel_ref(nullptr);
    Result r = waiting.wait(30s);
    EXPECT_EQ(255, r.exit_code) << r.out << c_.log("MasterLog");
    EXPECT_EQ("qdckpt: 2512-754 Checkpoint FAILED for job step " + step +
                  ", with the following error:\nQuend_master: Soft ckpt_time limit exceeded. "
                  "Soft limit 10, Hard limit 20\n\n",
              r.out);

    // A tool that ends by a signal.
    unlink((tools_ + "/slow").c_str());
    std::ofstream(tools_ + "/die") << "";
    r = qdckpt({step});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("2512-841 Checkpoint operation failed because the process initiating "
                         "the checkpoint terminated abnormally (exit code = 0 signal = 9)."))
        << r.out;
    EXPECT_EQ(STEP_RUNNING, state(step));
}

// A schedd that ends does not wait for the outcome of a checkpoint: the
// waiting request fails at once.
TEST_F(MasterCkpt, AWaitingRequestEndsWithItsSchedd) {
    useTestTool();
    ASSERT_NO_FATAL_FAILURE(start());
    std::string step = runStep();
    std::ofstream(tools_ + "/slow") << "";
    Command cmd = c_.command({program("qdckpt"), "-q", step});
    cmd.uid = cmd.gid = NOBODY;
    Child waiting(cmd);
    struct Sleeper {
        std::string file;
        ~Sleeper() {
            long pid = std::atol(slurp(file).c_str());
            if (pid > 0) kill((pid_t)pid, SIGKILL);
        }
    } sleeper{tools_ + "/sleeper"};
    ASSERT_TRUE(eventually([&] { return std::atol(slurp(sleeper.file).c_str()) > 0; }));
    pid_t schedd = c_.daemons()["Quend_schedd"].pid;
    ASSERT_GT(schedd, 0);
    ASSERT_EQ(0, kill(schedd, SIGTERM));
    Result r = waiting.wait(30s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(255, r.exit_code);
    // Its answer, or its connection closing as it ends.
    EXPECT_NE(std::string::npos, r.out.find("2512-754 Checkpoint FAILED")) << r.out;
    EXPECT_NE(0, c_.waitForNewPid("Quend_schedd", schedd, 20s)) << c_.log("MasterLog");
}

TEST_F(MasterCkpt, TheInstalledToolSaysWhyItCannot) {
    // Beside the startd, the starter of a configuration that names none.
    ASSERT_NO_FATAL_FAILURE(start());
    std::string step = runStep();
    Result r = qdckpt({step});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdckpt: The qdckpt command will wait")) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("qdckpt: 2512-754 Checkpoint FAILED for job step " + step +
                         ", with the following error:\nqd_hfcr-checkpoint: "))
        << r.out << c_.log("MasterLog");
    EXPECT_EQ(STEP_RUNNING, state(step));
}

TEST_F(MasterCkpt, ARequestThatCannotBeHandedOn) {
    // No schedd runs: -r says so at once, a waiting request as a failure.
    std::string step = id(c_, 1, 0);
    Result r = qdckpt({"-r", "-q", step});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdckpt: 2512-844 Initialization of checkpoint for job step " + step +
                             " has been unsuccessful. \n The Quend_schedd on " + c_.hostName() +
                             " could not be reached: "))
        << r.out;
    r = qdckpt({"-q", step});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdckpt: 2512-754 Checkpoint FAILED for job step " + step +
                             ", with the following error:\nThe Quend_schedd on "))
        << r.out;
}

TEST_F(MasterCkpt, DisabledWithoutTheKeyword) {
    c_.set("HOLDFAST_ENABLEMENT", "false");
    Result r = qdckpt({"somehost.1.0"});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("This command is not available since the value of the HOLDFAST_ENABLEMENT "
              "configuration keyword is FALSE.\n",
              r.out);
}

} // namespace
