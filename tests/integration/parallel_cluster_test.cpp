// Parallel steps on two machines of one cluster: this host, and a second
// host in a UTS namespace of its own (its own host name, address 127.0.0.2,
// its own startd ports, spool, log and a credential service that vouches
// for that address). The tasks of a step of two nodes of two tasks run on
// both startds with their ranks and the step's host list; qdq -l shows the
// machines, the task instances and the allocated hosts; a task that fails
// ends the step and the tasks of the other machine with it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "../common/TempDir.h"
#include "AdminCommands.h"
#include "Cluster.h"
#include "Harness.h"
#include "JobRunCluster.h"
#include "QueueProbe.h"
#include "acct/History.h"
#include "api/CtlParms.h"
#include "common/StepPlacement.h"
#include "core/Identity.h"
#include "core/Machine.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;
using qdtest::NOBODY;
using qdtest::slurp;

const char* const SECOND = "qdnodeb";

// Each task notes its id, its host and the host list, then waits (bounded)
// for the file go; it exits with the status in exit.<id> (0 without one).
// A task that is ended before it is let go leaves no done.<id>.
const char* const TASK = "#!/bin/sh\n"
                         "echo $$ > pid.$QUEND_TASK_ID\n"
                         "echo \"$QUEND_TASK_ID $(hostname) $QUEND_TOTAL_TASKS $QUEND_HOSTLIST\""
                         " > task.$QUEND_TASK_ID.tmp\n"
                         "mv task.$QUEND_TASK_ID.tmp task.$QUEND_TASK_ID\n"
                         "code=$(cat exit.$QUEND_TASK_ID 2>/dev/null || echo 0)\n"
                         "[ \"$code\" = 0 ] || exit \"$code\"\n"
                         "i=0\n"
                         "while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done\n"
                         "touch done.$QUEND_TASK_ID\n";

const char* const STEP = "# @quend job_name = par\n"
                         "# @quend job_type = parallel\n"
                         "# @quend node = 2\n"
                         "# @quend tasks_per_node = 2\n"
                         "# @quend executable = task.sh\n"
                         "# @quend queue\n";

class TwoMachines : public qdtest::JobRun {
  protected:
    // Credentials of this host name it by its address in the configuration.
    TwoMachines() : JobRun("127.0.0.1") {}

    void SetUp() override {
        JobRun::SetUp();
        secondPort_ = qdtest::Cluster::freePort();
        cluster_.addLines(std::string("\n[machine ") + SECOND +
                          "]\naddress = 127.0.0.2\nschedd_runs_here = false\n"
                          "STARTD_STREAM_PORT = " +
                          std::to_string(secondPort_) + "\nSTARTD_DGRAM_PORT = " +
                          std::to_string(qdtest::Cluster::freePort()) + "\n");
        ASSERT_EQ(0, chmod(second_.path().c_str(), 0755));
        for (const char* d : {"log", "spool", "comm", "execute"})
            second_.mkdir(d);
        chmod(second_.file("comm").c_str(), 01777);
        cluster_.startCredentialService(second_.file("munge.socket"), "127.0.0.2");
        // The second host's configuration: the cluster's, with its own
        // directories and credential service.
        std::istringstream in(slurp(cluster_.clusterConfig()));
        std::string text, line;
        const std::pair<std::string, std::string> own[] = {
            {"LOG", second_.file("log")},
            {"SPOOL", second_.file("spool")},
            {"COMM", second_.file("comm")},
            {"EXECUTE", second_.file("execute")},
            {"MUNGE_SOCKET", second_.file("munge.socket")},
        };
        while (std::getline(in, line)) {
            for (const auto& [k, v] : own)
                if (line.rfind(k + " = ", 0) == 0) line = k + " = " + v;
            text += line + "\n";
        }
        second_.write("Quend_config", text);
        second_.write("Quend.cfg", "QuendUserid = root\nQuendConfigFile = " +
                                       second_.file("Quend_config") + "\n");
        std::string script = work_.write("task.sh", TASK);
        ASSERT_EQ(0, chmod(script.c_str(), 0755));
    }

    void TearDown() override {
        if (secondStartd_ && secondStartd_->running()) {
            secondStartd_->signal(SIGTERM);
            secondStartd_->wait(10s);
        }
        secondStartd_.reset();
        qdtest::Cluster::removeStepGroups(secondPort_);
    }

    // The daemons of this host, and the startd of the second under its own
    // host name.
    void startBoth() {
        startAll();
        startSecond();
    }
    void startSecond() {
        qdtest::Command c = cluster_.command(
            {"/usr/bin/unshare", "--uts", "/bin/sh", "-c", "hostname \"$0\" && exec \"$@\"", SECOND,
             "/usr/bin/setpriv", "--pdeathsig", "KILL", qdtest::program("Quend_startd"), "-f", "-c",
             second_.file("comm")});
        qdtest::setEnv(c.env, "QUEND_CONFIG", second_.file("Quend.cfg"));
        secondStartd_ = std::make_unique<qdtest::Child>(c);
        ASSERT_TRUE(qdtest::Cluster::waitForPort(secondPort_, 10s)) << secondLog();
    }
    // Drains (or resumes) every class of the second startd, as its master
    // does: from that host, which its credentials name.
    void classesOfSecond(bool drain) {
        qdtest::ClusterConfig cfg(cluster_);
        QdCredential::setSocket(second_.file("munge.socket").c_str());
        CtlParms* p = new CtlParms;
        p->get_ref("test");
        p->args.insert(string("allclasses"));
        string why;
        QdMachine* m = Machine::find_machine(SECOND);
        bool sent = false;
        if (drain) {
            DrainClassCommand order(p);
            sent = m && m->sendTransaction(QD_STARTD_PORT, &order, why);
        } else {
            ResumeClassCommand order(p);
            sent = m && m->sendTransaction(QD_STARTD_PORT, &order, why);
        }
        p->rel_ref("test");
        QdCredential::setSocket("");
        EXPECT_TRUE(sent) << why.data();
        std::string said = drain ? "Classes drained: allclasses." : "Classes resumed: allclasses.";
        EXPECT_TRUE(eventually([&] { return secondLog().find(said) != std::string::npos; }))
            << secondLog();
    }
    std::string secondLog() const { return slurp(second_.file("log/StartdLog")); }
    std::string logs() const {
        return cluster_.log("NegotiatorLog") + cluster_.log("ScheddLog") +
               cluster_.log("StartdLog") + secondLog();
    }

    // Submits STEP: the step's id.
    std::string submitStep() {
        job("par.cmd", STEP);
        qdtest::Result r = submit({"par.cmd"}, 30s);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        number_ = jobNumber(r.out);
        return cluster_.hostName() + "." + std::to_string(number_) + ".0";
    }
    // What task id wrote, "" until it has.
    std::string task(int id) { return slurp(work_.file("task." + std::to_string(id))); }
    bool allNoted(int n) {
        for (int i = 0; i < n; i++)
            if (task(i).empty()) return false;
        return true;
    }
    void letGo() { work_.write("go", ""); }
    std::vector<HistoryRecord> ended() { return history(); }

    qdtest::TempDir second_;
    int secondPort_ = 0;
    std::unique_ptr<qdtest::Child> secondStartd_;
    int number_ = -1;
};

TEST_F(TwoMachines, FourTasksRunOnTwoStartdsWithTheirRanksAndQdqShowsThem) {
    startBoth();
    std::string id = submitStep();
    ASSERT_TRUE(eventually([&] { return allNoted(4); }, 40s)) << logs();

    // Ranks 0 and 1 share one machine, 2 and 3 the other; each task knows
    // the host of every rank.
    std::vector<std::string> host(4);
    std::string list;
    for (int i = 0; i < 4; i++) {
        std::istringstream words(task(i));
        int rank = -1, total = 0;
        words >> rank >> host[i] >> total;
        std::getline(words, list);
        EXPECT_EQ(i, rank);
        EXPECT_EQ(4, total);
    }
    EXPECT_EQ(host[0], host[1]);
    EXPECT_EQ(host[2], host[3]);
    EXPECT_NE(host[0], host[2]);
    std::set<std::string> hosts{host[0], host[2]};
    EXPECT_EQ((std::set<std::string>{cluster_.hostName(), SECOND}), hosts);
    EXPECT_EQ(" " + host[0] + " " + host[1] + " " + host[2] + " " + host[3], list);
    EXPECT_EQ(STEP_RUNNING, stepState(number_, 0));

    // The schedd's long listing: both machines, running, and the four
    // instances on their hosts.
    for (const char* where : {"-x", ""}) {
        std::vector<std::string> argv = {qdtest::program("qdq"), "-l", id};
        if (*where) argv.push_back(where);
        qdtest::Result q = cluster_.run(argv);
        ASSERT_EQ(0, q.exit_code) << q.out << q.err;
        std::string state = *where ? "RUNNING" : "";
        EXPECT_NE(std::string::npos, q.out.find("   Node actual     : 2\n")) << q.out;
        EXPECT_NE(std::string::npos,
                  q.out.find("   Allocated Hosts : " + host[0] + ":" + state + ":\n" +
                             "                   + " + host[2] + ":" + state + ":\n"))
            << q.out;
        EXPECT_NE(std::string::npos, q.out.find("      Num Task Inst: 4\n")) << q.out;
        for (int i = 0; i < 4; i++)
            EXPECT_NE(std::string::npos, q.out.find("      Task Instance: " + host[i] + ":" +
                                                    std::to_string(i) + ":,\n"))
                << q.out;
        // The schedd's listing draws the hosts' tree (of the default fan-out).
        std::string tree = "Job Step Status on Allocated Hosts \n"
                           "----------------------------------\n\n"
                           "    " +
                           host[0] + ":RUNNING\n    " + host[2] + ":RUNNING\n";
        EXPECT_EQ(*where != 0, q.out.find(tree) != std::string::npos) << q.out;
    }

    // The raw and the custom form: its type, its number of machines and
    // the first of them.
    qdtest::Result raw =
        cluster_.run({qdtest::program("qdq"), "-r", "%id", "%jt", "%nh", "%h", id});
    EXPECT_EQ(id + "!General Parallel!2!" + host[0] + "\n", raw.out) << raw.err;
    qdtest::Result custom = cluster_.run({qdtest::program("qdq"), "-f", "%jt", "%nh", id});
    EXPECT_NE(std::string::npos, custom.out.find("\nPAR  2   \n")) << custom.out;

    letGo();
    ASSERT_TRUE(eventually([&] { return ended().size() == 1; }, 40s)) << logs();
    HistoryRecord h = ended()[0];
    EXPECT_EQ(STEP_COMPLETED, h.state);
    EXPECT_TRUE(WIFEXITED(h.status) && WEXITSTATUS(h.status) == 0) << h.status;
    EXPECT_EQ((std::vector<std::string>{host[0], host[2]}), h.machines);
    for (int i = 0; i < 4; i++)
        EXPECT_TRUE(qdtest::eventually([&] {
            struct stat st {};
            return stat(work_.file("done." + std::to_string(i)).c_str(), &st) == 0;
        })) << i;
}

TEST_F(TwoMachines, ATaskThatFailsEndsTheStepAndTheOtherMachinesTasks) {
    startBoth();
    // Task 2 (the first of the second machine) fails at once; the others
    // wait for go, which never comes.
    work_.write("exit.2", "3\n");
    submitStep();
    ASSERT_TRUE(eventually([&] { return ended().size() == 1; }, 40s)) << logs();
    HistoryRecord h = ended()[0];
    EXPECT_EQ(STEP_COMPLETED, h.state);
    EXPECT_TRUE(WIFEXITED(h.status) && WEXITSTATUS(h.status) == 3) << h.status;
    EXPECT_EQ(2u, h.machines.size());
    // Every other task was ended before it was let go; the step ran once.
    letGo();
    std::this_thread::sleep_for(500ms);
    for (int i : {0, 1, 3}) {
        struct stat st {};
        EXPECT_NE(0, stat(work_.file("done." + std::to_string(i)).c_str(), &st)) << i;
    }
    EXPECT_EQ(1u, ended().size());
    EXPECT_EQ(-1, stepState(number_, 0));
}

TEST_F(TwoMachines, AStartdKilledWhileItsTasksRunEndsThemOnRestartAndTheStepRunsAgain) {
    startBoth();
    submitStep();
    ASSERT_TRUE(eventually([&] { return allNoted(4); }, 40s)) << logs();
    // The tasks of the second machine, whose startd dies.
    std::vector<pid_t> orphans;
    for (int i = 0; i < 4; i++) {
        std::istringstream words(task(i));
        int rank;
        std::string host;
        words >> rank >> host;
        if (host == SECOND)
            orphans.push_back((pid_t)std::stol(slurp(work_.file("pid." + std::to_string(i)))));
    }
    ASSERT_EQ(2u, orphans.size());
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(0, unlink(work_.file("task." + std::to_string(i)).c_str()));
    secondStartd_->signal(SIGKILL);
    secondStartd_->wait(10s);
    for (pid_t p : orphans)
        EXPECT_EQ(0, ::kill(p, 0)) << "a task outlives its startd";

    // The startd after it ends what the one before left; the step's other
    // part is ended and the step runs again, on both machines, as a new
    // attempt.
    startSecond();
    for (pid_t p : orphans)
        EXPECT_TRUE(eventually([&] { return ::kill(p, 0) != 0 || qdtest::processState(p) == 'Z'; }))
            << p << logs();
    ASSERT_TRUE(eventually([&] { return allNoted(4); }, 40s)) << logs();
    qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
    Step* st = jobs.step(number_, 0);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(2, st->attempt);
    EXPECT_EQ(STEP_RUNNING, st->state);
    EXPECT_EQ(2, st->machines.size());

    letGo();
    ASSERT_TRUE(eventually([&] { return ended().size() == 1; }, 40s)) << logs();
    EXPECT_EQ(STEP_COMPLETED, ended()[0].state);
}

TEST_F(TwoMachines, AStepThatOneStartdDoesNotTakeIsEndedOnTheOtherAndWaits) {
    startBoth();
    // The central manager does not see drained classes: it gives the step
    // to both machines, and the second does not take it.
    classesOfSecond(true);
    submitStep();
    std::string refused = "Quend_startd on " + std::string(SECOND) + " did not take step";
    ASSERT_TRUE(eventually(
        [&] { return cluster_.log("NegotiatorLog").find(refused) != std::string::npos; }, 30s))
        << logs();
    // What the first machine took it ends again: the step waits, no task
    // is left running there, and nothing has ended.
    EXPECT_TRUE(eventually([&] {
        return stepState(number_, 0) == STEP_IDLE &&
               cluster_.log("StartdLog").find("ended") != std::string::npos;
    })) << logs();
    EXPECT_TRUE(ended().empty());

    classesOfSecond(false);
    ASSERT_TRUE(eventually(
        [&] {
            qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
            Step* st = jobs.step(number_, 0);
            return st && st->state == STEP_RUNNING && st->machines.size() == 2 &&
                   StepPlacement::taskHosts(*st).size() == 4;
        },
        40s))
        << logs();
    letGo();
    ASSERT_TRUE(eventually([&] { return ended().size() == 1; }, 40s)) << logs();
    EXPECT_EQ(STEP_COMPLETED, ended()[0].state);
    for (int i = 0; i < 4; i++) {
        struct stat st {};
        EXPECT_EQ(0, stat(work_.file("done." + std::to_string(i)).c_str(), &st)) << i;
    }
}

} // namespace
