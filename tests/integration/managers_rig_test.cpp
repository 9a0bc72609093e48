// The resource manager and the region manager on a cluster of several
// hosts: a machine that fails loses its running steps and its schedd's
// place among the active ones.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "JobSubmit.h"
#include "rig/Rig.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

template <class F> bool eventually(F ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(200ms);
    }
}

const char* const SLEEPER = "#!/bin/sh\n"
                            "# @quend shell = /bin/sh\n"
                            "# @quend queue\n"
                            "sleep 600\n";

// The step of job as qdq on host lists it: "STATE!HOST", "" when not listed.
std::string listed(RigHost& host, const std::string& step) {
    Result r = host.run({program("qdq"), "-r", "%id", "%st", "%h"});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(step + "!", 0) == 0) return line.substr(step.size() + 1);
    return "";
}

TEST(ManagersRig, AFailedMachinesStepLeavesRunningAndItsScheddIsNoLongerActive) {
    Rig rig;
    rig.set("RESOURCE_MANAGER_LIST", "hosta");
    rig.set("REGION_MANAGER_LIST", "hosta");
    rig.set("RESOURCE_MGR", program("Quend_resmgr"));
    rig.set("REGION_MGR", program("Quend_region_mgr"));
    rig.set("RESOURCE_MGR_INTERVAL", "1");
    rig.set("REGION_MGR_INTERVAL", "1");
    rig.set("REGION_MGR_TIMEOUT", "3");
    rig.startMasters();
    ASSERT_TRUE(rig[0].waitForDaemons(
        {"Quend_negotiator", "Quend_schedd", "Quend_startd", "Quend_resmgr", "Quend_region_mgr"}))
        << rig[0].log("MasterLog");
    for (size_t i = 1; i < rig.size(); i++)
        ASSERT_TRUE(rig[i].waitForDaemons({"Quend_schedd", "Quend_startd"}))
            << rig[i].log("MasterLog");
    for (const char* h : {"hosta", "hostb", "hostc"})
        EXPECT_TRUE(rig[0].waitForLog("ResourceMgrLog",
                                      std::string("The schedd of ") + h + " is active.", 30s))
            << rig[0].log("ResourceMgrLog");

    // Steps go to hostb alone: the other startds are drained.
    for (size_t i : {0u, 2u})
        ASSERT_EQ("0\n", rig[i].run({program("qdtest_send_control"), "4", "-"}).out)
            << rig[i].log("MasterLog");
    // Their startds have taken the drain before the step can be scheduled.
    std::string states;
    ASSERT_TRUE(eventually(
        [&] {
            states = rig[2].run({program("qdstatus"), "-r", "%n", "%sts"}).out;
            return states.find("hosta!Drain") != std::string::npos &&
                   states.find("hostc!Drain") != std::string::npos;
        },
        30s))
        << states;
    std::string work = rig.shared() + "/work";
    ASSERT_EQ(0, mkdir(work.c_str(), 0755));
    ASSERT_EQ(0, chown(work.c_str(), NOBODY, NOBODY));
    std::string cmd = work + "/sleep.cmd";
    { std::ofstream(cmd) << SLEEPER; }
    ASSERT_EQ(0, chown(cmd.c_str(), NOBODY, NOBODY));
    Command submit = rig[2].command({program("qdsubmit"), cmd});
    submit.uid = NOBODY;
    submit.gid = NOBODY;
    submit.cwd = work;
    Result r = run(submit, 60s);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("The job \"([^\"]*)\""))) << r.out;
    std::string step = std::string(m[1]) + ".0";
    ASSERT_TRUE(eventually([&] { return listed(rig[2], step) == "R!hostb"; }, 60s))
        << listed(rig[2], step) << rig[0].log("NegotiatorLog");

    // hostb fails as a whole: its master and daemons end at once.
    ASSERT_TRUE(rig[1].killAll());
    EXPECT_TRUE(rig[0].waitForLog("RegionMgrLog", "The startd of hostb has not answered", 30s))
        << rig[0].log("RegionMgrLog");
    EXPECT_TRUE(eventually([&] { return listed(rig[2], step) == "I!"; }, 60s))
        << listed(rig[2], step) << rig[2].log("ScheddLog");
    Result st = rig[2].run({program("qdstatus"), "-r", "%n", "%sts"});
    EXPECT_NE(std::string::npos, st.out.find("hostb!Down")) << st.out << st.err;
    EXPECT_TRUE(
        rig[0].waitForLog("ResourceMgrLog", "The schedd of hostb is no longer active.", 30s))
        << rig[0].log("ResourceMgrLog");
}

} // namespace
