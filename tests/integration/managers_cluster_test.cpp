// The resource manager and the region manager on a cluster of one machine:
// the active schedds the resource manager serves, the startds the region
// manager holds down, and what becomes of the steps of a silent startd.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <sstream>

#include "JobRunCluster.h"
#include "MasterCluster.h"
#include "api/SubmitTx.h"
#include "common/RegionTx.h"
#include "core/CentralManager.h"
#include "support/Element.h"

namespace {

using namespace std::chrono_literals;
using qdtest::eventually;
using Names = std::vector<std::string>;

// Code 15 of a master: its active public schedds, one array.
struct ScheddListAsk : OutboundTransAction {
    ScheddListAsk() : OutboundTransAction(15, QD_STREAM_SOCKET) {}
    int reInit(int) override { return 0; }
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        Element* e = nullptr;
        status = s && s->endofrecord(TRUE) && s->decode() && Element::route_decode(*s, e) && e;
        SimpleVector<string> v(0, 5);
        if (status) status = e->to_vector(v);
        if (e) e->deallocate();
        for (const string& n : v)
            names.push_back(n.data());
    }
    Names names;
};

// Sends t to the daemon behind port of this machine; false when it did not
// run to its end.
bool ask(const qdtest::Cluster& c, QD_PortKind port, OutboundTransAction& t) {
    qdtest::ClusterConfig cfg(c);
    string why;
    QdMachine* m = Machine::find_machine(c.hostName().c_str());
    return m && m->sendTransaction(port, &t, why);
}

// The schedds the resource manager names to a user (root: a daemon of the
// cluster); {"?"} when it does not answer.
Names activeSchedds(const qdtest::Cluster& c, uid_t uid = 0) {
    qdtest::Command cmd = c.command({qdtest::program("qdtest_active_schedds")});
    cmd.uid = uid;
    cmd.gid = uid;
    qdtest::Result r = qdtest::run(cmd);
    if (r.exit_code != 0) return Names{"?"};
    Names out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The machines the central manager holds down; {"?"} when it does not answer.
Names downMachines(const qdtest::Cluster& c) {
    DownMachinesOut t;
    return ask(c, QD_NEGOTIATOR_PORT, t) ? t.names() : Names{"?"};
}

// A master's order of code to the schedd of this machine (drain 45, resume 46).
void orderSchedd(const qdtest::Cluster& c, int code) {
    struct Order : OutboundTransAction {
        explicit Order(int code) : OutboundTransAction(code, QD_STREAM_SOCKET) {}
        void do_command() override {
            NetStream* s = dynamic_cast<NetStream*>(stream);
            status = s && s->endofrecord(TRUE) ? 1 : 0;
        }
    } order(code);
    ASSERT_TRUE(ask(c, QD_SCHEDD_PORT, order));
}

TEST(ResourceManager, ServesTheSchedsThatAnswerAndTakeJobs) {
    qdtest::Cluster c;
    c.set("SCHEDD_RUNS_HERE", "true");
    c.set("RESOURCE_MANAGER_LIST", c.hostName());
    c.set("RESOURCE_MGR_INTERVAL", "1");
    qdtest::Child* schedd = &c.startDaemon("Quend_schedd", c.port("SCHEDD_STREAM_PORT"));
    c.startDaemon("Quend_resmgr", c.port("RESOURCE_MGR_STREAM_PORT"));
    const Names here{c.hostName()};
    EXPECT_TRUE(eventually([&] { return activeSchedds(c) == here; }, 20s))
        << c.log("ResourceMgrLog");
    // A user is no daemon of the cluster.
    EXPECT_EQ(Names{}, activeSchedds(c, qdtest::NOBODY));
    EXPECT_NE(std::string::npos, c.log("ResourceMgrLog").find("Refused the active schedds"));

    // Drained, it takes no job: it is not handed out until it is resumed.
    orderSchedd(c, 45);
    EXPECT_TRUE(eventually([&] { return activeSchedds(c).empty(); }, 20s));
    orderSchedd(c, 46);
    EXPECT_TRUE(eventually([&] { return activeSchedds(c) == here; }, 20s));

    c.stopDaemon(*schedd);
    EXPECT_TRUE(eventually([&] { return activeSchedds(c).empty(); }, 20s));
    EXPECT_NE(std::string::npos, c.log("ResourceMgrLog").find("is no longer active"));
    c.startDaemon("Quend_schedd", c.port("SCHEDD_STREAM_PORT"));
    EXPECT_TRUE(eventually([&] { return activeSchedds(c) == here; }, 20s))
        << c.log("ResourceMgrLog");
}

// The master tells the region manager of its machine who the resource
// manager is.
TEST(RegionManager, TakesTheMastersNotificationOfTheResourceManager) {
    qdtest::Cluster c;
    c.set("REGION_MANAGER_LIST", c.hostName());
    c.startDaemon("Quend_region_mgr", c.port("REGION_MGR_STREAM_PORT"));
    struct Notify : OutboundTransAction {
        Notify() : OutboundTransAction(QD_RESD_NOTIFY_TX, QD_STREAM_SOCKET) {}
        void do_command() override {
            NetStream* s = dynamic_cast<NetStream*>(stream);
            string name("rm2.example.org");
            status = s && s->route(name) && s->endofrecord(TRUE) ? 1 : 0;
        }
    } notify;
    ASSERT_TRUE(ask(c, QD_REGMGR_PORT, notify));
    EXPECT_TRUE(c.waitForLog("RegionMgrLog", "The resource manager is rm2.example.org."))
        << c.log("RegionMgrLog");
}

// Reports sent from this machine as a region manager would send them.
TEST(RegionReports, TakenOnlyFromAListedRegionManagerAndOnlyWhileTheyHold) {
    struct Case {
        const char* what;
        bool listed;
        int answer;
        bool held;
    } cases[] = {
        {"from a machine of REGION_MANAGER_LIST", true, 0, true},
        {"from any other machine", false, -1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        qdtest::Cluster c;
        c.set("STARTD_RUNS_HERE", "true");
        c.set("REGION_MANAGER_LIST", k.listed ? c.hostName() : "regmgr.invalid");
        c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
        RegionReport report;
        report.valid_seconds = 2;
        report.machines.push_back(RegionMachine{c.hostName(), 1, (int)time(nullptr)});
        RegionReportOut t(report);
        ASSERT_TRUE(ask(c, QD_NEGOTIATOR_PORT, t));
        EXPECT_EQ(k.answer, t.answer());
        Names down = downMachines(c);
        EXPECT_EQ(k.held ? Names{c.hostName()} : Names{}, down);
        qdtest::Result st = c.run({qdtest::program("qdstatus")});
        EXPECT_EQ(k.held, st.out.find("Down") != std::string::npos) << st.out;
        // A report that is not renewed lapses.
        EXPECT_TRUE(eventually([&] { return downMachines(c).empty(); }, 10s));
    }
}

// A startd that is stopped or killed: its region manager has it held down,
// and the schedd takes its steps off it.
class SilentStartd : public qdtest::Preempt {
  protected:
    void SetUp() override {
        Preempt::SetUp();
        cluster_.set("REGION_MANAGER_LIST", cluster_.hostName());
        cluster_.set("REGION_MGR_INTERVAL", "1");
        cluster_.set("REGION_MGR_TIMEOUT", "2");
    }
    void TearDown() override {
        // A stopped startd takes its end only once it runs again.
        if (startd_ && startd_->running()) kill(startd_->pid(), SIGCONT);
    }
    void startRegionManager() {
        cluster_.startDaemon("Quend_region_mgr", cluster_.port("REGION_MGR_STREAM_PORT"));
    }
    bool heldDown() { return downMachines(cluster_) == Names{cluster_.hostName()}; }
    std::string logs() {
        return cluster_.log("RegionMgrLog") + cluster_.log("ScheddLog") +
               cluster_.log("NegotiatorLog");
    }
};

TEST_F(SilentStartd, AStoppedStartdsStepGoesBackToTheQueueAndRunsWhenItIsBack) {
    qdtest::Leftover left{work_.file("pid")};
    int job = startTicking();
    startRegionManager();
    pid_t first = program();
    ASSERT_EQ(0, kill(startd_->pid(), SIGSTOP));
    EXPECT_TRUE(eventually([&] { return heldDown(); }, 60s)) << logs();
    // A step given out is left to its startd for a while first.
    EXPECT_TRUE(eventually([&] { return stepState(job, 0) == STEP_IDLE; }, 60s)) << logs();
    qdtest::Result st = cluster_.run({qdtest::program("qdstatus")});
    EXPECT_NE(std::string::npos, st.out.find("Down")) << st.out;

    // Back: the program it still runs is ended, and the step runs anew.
    ASSERT_EQ(0, kill(startd_->pid(), SIGCONT));
    EXPECT_TRUE(eventually([&] { return downMachines(cluster_).empty(); }, 60s)) << logs();
    EXPECT_TRUE(eventually(
        [&] {
            char st = qdtest::processState(first);
            return st == '?' || st == 'Z';
        },
        60s))
        << logs();
    EXPECT_TRUE(eventually([&] { return stepState(job, 0) == STEP_RUNNING; }, 60s)) << logs();
}

TEST_F(SilentStartd, AKilledStartdsStepThatMayNotRestartEndsVacated) {
    qdtest::Leftover left{work_.file("pid")};
    startAll();
    job("once.cmd", std::string(qdtest::TICKING)
                        .insert(std::string("#!/bin/sh\n").size(), "# @quend restart = no\n"));
    qdtest::Result r = submit({"once.cmd"}, 30s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    int job = jobNumber(r.out);
    ASSERT_TRUE(eventually([&] { return stepState(job, 0) == STEP_RUNNING; })) << logs();
    ASSERT_TRUE(eventually([&] { return !qdtest::slurp(work_.file("pid")).empty(); }));
    startRegionManager();
    ASSERT_EQ(0, kill(startd_->pid(), SIGKILL));
    // Ended, the job leaves the queue for the history.
    ASSERT_TRUE(eventually([&] { return stepState(job, 0) == -1; }, 60s)) << logs();
    std::vector<HistoryRecord> h = history();
    ASSERT_EQ(1u, h.size());
    EXPECT_EQ(STEP_VACATED, h[0].state);
}

// The master starts both managers as its other daemons, and serves the
// schedds the resource manager names; the central manager names them to a
// submission from a machine without a schedd.
TEST(ManagersUnderTheMaster, StartedOnTheFirstMachineOfTheirListsAndAsked) {
    qdtest::MasterCluster c;
    // A schedd the configuration names that does not run.
    c.addLines("\n[machine ghost]\naddress = 127.0.0.2\nschedd_runs_here = true\n"
               "startd_runs_here = false\nSCHEDD_STREAM_PORT = " +
               std::to_string(qdtest::Cluster::freePort()) + "\n");
    c.set("RESOURCE_MANAGER_LIST", c.hostName());
    c.set("REGION_MANAGER_LIST", c.hostName());
    c.set("RESOURCE_MGR", qdtest::program("Quend_resmgr"));
    c.set("REGION_MGR", qdtest::program("Quend_region_mgr"));
    c.set("RESOURCE_MGR_INTERVAL", "1");
    c.startMaster();
    ASSERT_TRUE(c.waitForDaemons(
        {"Quend_negotiator", "Quend_schedd", "Quend_startd", "Quend_resmgr", "Quend_region_mgr"}))
        << c.log("MasterLog");
    auto seen = c.daemons();
    EXPECT_EQ((Names{"Quend_resmgr", "-f", "-c", c.path("comm")}), seen["Quend_resmgr"].argv);
    EXPECT_EQ((Names{"Quend_region_mgr", "-f", "-c", c.path("comm")}),
              seen["Quend_region_mgr"].argv);
    // The master's first question comes 5 seconds after it started.
    EXPECT_TRUE(eventually(
        [&] {
            ScheddListAsk t;
            return ask(c, QD_MASTER_STREAM_PORT, t) && t.names == Names{c.hostName()};
        },
        30s))
        << c.log("MasterLog") << c.log("ResourceMgrLog");
    for (int i = 0; i < 3; i++) {
        NameScheddOut t;
        ASSERT_TRUE(ask(c, QD_NEGOTIATOR_PORT, t));
        EXPECT_EQ(c.hostName(), t.host().data());
    }
    EXPECT_TRUE(c.stopMaster().exit_code == 0);
    EXPECT_TRUE(c.daemons().empty());
}

} // namespace
