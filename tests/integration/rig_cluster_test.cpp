// The multi-host rig itself: hosts apart from one another and from the
// machine, one cluster across them.

#include <gtest/gtest.h>

#include <thread>

#include "rig/Rig.h"

using namespace qdtest;

namespace {

// qdstatus -r %n of a host, until it lists every name or the bound passes.
std::string machines_seen(RigHost& from, const std::vector<std::string>& names) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        out = from.run({program("qdstatus"), "-r", "%n"}).out;
        // The added newline in front of the output lets the first line match like the rest, and
        // the newlines round each name keep hosta from matching inside a longer name such as
        // hosta2.
        bool all = true;
        for (const std::string& n : names)
            all = all && ("\n" + out).find("\n" + n + "\n") != std::string::npos;
        if (all) return out;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return out;
}

} // namespace

TEST(Rig, HostsHaveTheirOwnNamesAddressesAndFiles) {
    Rig rig;
    for (size_t i = 0; i < rig.size(); i++) {
        RigHost& h = rig[i];
        EXPECT_EQ(h.name() + "\n", h.run({"hostname"}).out);
        // Its own directory at the common path.
        EXPECT_EQ("QuendUserid = root\nQuendConfigFile = " + rig.clusterConfig() + "\n",
                  h.run({"cat", rig.local() + "/Quend.cfg"}).out.substr(0, 200));
        // The address is looked for with its /24, so a host whose eth0 has the right address under
        // another mask fails here.
        EXPECT_NE(std::string::npos,
                  h.run({"ip", "-4", "-o", "addr", "show", "eth0"}).out.find(h.address() + "/24"));
    }
    // Every host reaches every other by name, and nothing beyond.
    EXPECT_TRUE(rig[2].reaches(rig[0].address(), 1));
    Result resolve = rig[2].run({"getent", "hosts", rig[0].name()});
    EXPECT_EQ(rig[0].address(), resolve.out.substr(0, rig[0].address().size()));
    // No route leads out of the rig's subnet, so the lookup has to fail; the route is printed when
    // it does not.
    Result route = rig[0].run({"ip", "-4", "route", "get", "1.1.1.1"});
    EXPECT_NE(0, route.exit_code) << route.out;
}

TEST(Rig, ThreeHostsFormOneCluster) {
    Rig rig;
    rig.startMasters();
    std::string schedd = "Quend_schedd", startd = "Quend_startd";
    ASSERT_TRUE(rig[0].waitForDaemons({"Quend_negotiator", schedd, startd}))
        << rig[0].log("MasterLog");
    for (size_t i = 1; i < rig.size(); i++) {
        ASSERT_TRUE(rig[i].waitForDaemons({schedd, startd})) << rig[i].log("MasterLog");
        // The first host is the central manager by default, so the negotiator has to be missing on
        // the others, not just present on the first.
        EXPECT_EQ(0u, rig[i].daemons().count("Quend_negotiator"));
    }
    std::string seen = machines_seen(rig[2], {"hosta", "hostb", "hostc"});
    for (const char* n : {"hosta\n", "hostb\n", "hostc\n"})
        EXPECT_NE(std::string::npos, seen.find(n)) << seen << rig[0].log("NegotiatorLog");
}

TEST(Rig, ACutHostIsUnreachableUntilRestored) {
    Rig rig({"hosta", "hostb"});
    ASSERT_TRUE(rig[1].reaches(rig[0].address(), 1));
    rig[0].cutNetwork();
    // Nothing needs to listen on port 1: a refusal counts as an answer, so false means that no
    // packet came back. The short timeout bounds the wait for that silence. Both directions are
    // tried, since one cable carries both.
    EXPECT_FALSE(rig[1].reaches(rig[0].address(), 1, std::chrono::milliseconds(500)));
    EXPECT_FALSE(rig[0].reaches(rig[1].address(), 1, std::chrono::milliseconds(500)));
    rig[0].restoreNetwork();
    EXPECT_TRUE(rig[1].reaches(rig[0].address(), 1, std::chrono::seconds(5)));
}
