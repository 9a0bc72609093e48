// The failover decisions of a master: what a heartbeat, a notification or a
// check does to the manager lists, the believed-active candidate and the
// current manager.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "Master.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"

namespace {

std::string local_host() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// A master whose central-manager list is `list` (HOST: this machine); the
// other candidates are machines on loopback addresses where nothing
// listens, so that what the master sends them fails at once.
class MasterFailover : public ::testing::Test {
  protected:
    void load(std::string list) {
        std::string host = local_host();
        for (size_t at; (at = list.find("HOST")) != std::string::npos;)
            list.replace(at, 4, host);
        dir.write("Quend.cfg",
                  "QuendUserid = root\nQuendConfigFile = " + dir.file("Quend_config") + "\n");
        dir.write("Quend_config",
                  "MASTER = /bin/true\nMASTER_LOG = " + dir.file("MasterLog") +
                      "\nLOG = " + dir.path() +
                      "\nQUEND_ADMIN = root\nBIN = /usr/bin\nNEGOTIATOR = /bin/true\n" +
                      "NEGOTIATOR_LOG = " + dir.file("NegotiatorLog") +
                      "\nREGION_MGR = /bin/true\nREGION_MGR_LOG = " + dir.file("RegionMgrLog") +
                      "\nMASTER_STREAM_PORT = 1\nMASTER_DGRAM_PORT = 1\n" +
                      "CENTRAL_MANAGER_LIST = " + list + "\nREGION_MANAGER_LIST = " + list +
                      "\n[machine " + host + "]\naddress = 127.0.0.1\n" +
                      "[machine hosta]\naddress = 127.213.0.1\n" +
                      "[machine hostb]\naddress = 127.213.0.2\n" +
                      "[machine hostc]\naddress = 127.213.0.3\n");
        setenv("QUEND_CONFIG", dir.file("Quend.cfg").c_str(), 1);
        QdError* err = nullptr;
        config = QdConfig::load(&err);
        ASSERT_NE(nullptr, config);
        QdNetProcess::theConfig = config;
        QdMachine::update(config);
        master = new Master(1);
        master->init_params();
    }
    void TearDown() override {
        delete master;
        master = nullptr;
        QdNetProcess::theConfig = nullptr;
        delete config;
        config = nullptr;
        unsetenv("QUEND_CONFIG");
    }
    std::string recorded() const {
        return qd_read_manager_record(QD_KIND_CENTRAL_MANAGER, dir.path().c_str()).data();
    }

    qdtest::TempDir dir;
    QdConfig* config = nullptr;
    Master* master = nullptr;
};

TEST_F(MasterFailover, ListLoadGivesRoleAndIndexes) {
    struct Case {
        std::string list;
        int state, own;
    };
    for (const Case& c : std::vector<Case>{
             {"HOST hostb", 2, 0},       // the primary is active
             {"hosta HOST hostc", 1, 1}, // an alternate stands by
             {"hosta hostb", 0, -1},     // no part
             {"HOST hosta HOST", 1, 2},  // the last of duplicate names counts
         }) {
        SCOPED_TRACE(c.list);
        load(c.list);
        EXPECT_EQ(c.state, master->cm.state);
        EXPECT_EQ(c.own, master->cm.own_index);
        EXPECT_EQ(0, master->cm.active_index);
        EXPECT_EQ("", recorded()); // removed at every load
        for (const FailoverEntry& e : master->cm.list)
            EXPECT_EQ(1, e.alive);
        TearDown();
    }
}

TEST_F(MasterFailover, NotificationsMoveOnlyWhatTheyShould) {
    struct Case {
        const char* what;
        std::string list;
        int state, active; // set before the notification
        const char* from;
        int state_after, active_after;
        const char* current_after; // NULL: the primary, as loaded
    };
    for (const Case& c : std::vector<Case>{
             {"from a candidate listed after this host: nothing", "hosta HOST hostc", 1, 0, "hostc",
              1, 0, "hosta"},
             {"an active alternate steps back for one listed before it", "hosta HOST", 2, 1,
              "hosta", 1, 0, "hosta"},
             {"a stand-by believes the earlier candidate", "hosta hostb HOST", 1, 1, "hosta", 1, 0,
              "hosta"},
             {"a stand-by records the later one it already believes", "hosta hostb HOST", 1, 1,
              "hostb", 1, 1, "hostb"},
             {"the primary takes nobody else", "HOST hostb", 2, 0, "hostb", 2, 0, nullptr},
         }) {
        SCOPED_TRACE(c.what);
        load(c.list);
        std::string primary = master->cm.current.data();
        master->cm.state = c.state;
        master->cm.active_index = c.active;
        master->manager_notify(master->cm, string(c.from));
        EXPECT_EQ(c.state_after, master->cm.state);
        EXPECT_EQ(c.active_after, master->cm.active_index);
        std::string want = c.current_after ? c.current_after : primary;
        EXPECT_EQ(want, master->cm.current.data());
        TearDown();
    }
}

TEST_F(MasterFailover, OnlyAReturningHeartbeatCountsAsANotification) {
    load("hosta hostb HOST");
    master->cm.active_index = 1;
    master->manager_notify(master->cm, string("hostb"));
    ASSERT_EQ("hostb", recorded());
    // hosta's entry is alive: its heartbeat is no return.
    master->manager_heartbeat(master->cm, string("hosta"));
    EXPECT_EQ(1, master->cm.active_index);
    EXPECT_EQ("hostb", recorded());
    // Counted dead, it comes back.
    master->cm.list[0].alive = 0;
    master->manager_heartbeat(master->cm, string("hosta"));
    EXPECT_EQ(0, master->cm.active_index);
    EXPECT_EQ(1, master->cm.list[0].alive);
    EXPECT_EQ("hosta", recorded());
    // A host that is no candidate changes nothing.
    master->manager_heartbeat(master->cm, string("hostc"));
    EXPECT_EQ("hosta", recorded());
}

TEST_F(MasterFailover, TheCheckMovesTheBelievedActiveOneCandidateAtATime) {
    load("hosta hostb HOST");
    ManagerKind& k = master->cm;
    time_t later = time(nullptr) + k.timeout;
    // Both earlier candidates silent for a timeout: both dead, but the
    // believed-active one moves by one entry per check.
    master->check_on(k, later);
    EXPECT_EQ(0, k.list[0].alive);
    EXPECT_EQ(0, k.list[1].alive);
    EXPECT_EQ(1, k.active_index);
    EXPECT_EQ(1, k.state);
    // hostb speaks again before the next check: this host stands by.
    master->manager_heartbeat(k, string("hostb"));
    master->check_on(k, time(nullptr) + 1);
    EXPECT_EQ(0, k.list[0].alive); // never set alive by a check
    EXPECT_EQ(1, k.active_index);
    EXPECT_EQ(1, k.state);
}

TEST_F(MasterFailover, AReconfigurationGivesAnAlternatesRoleBack) {
    load("hosta HOST");
    master->cm.state = 2;
    master->cm.active_index = 1;
    master->giveBackAlternateRoles();
    EXPECT_EQ(1, master->cm.state);
    EXPECT_EQ(0, master->cm.active_index);
    // The primary keeps its role.
    TearDown();
    load("HOST hostb");
    master->giveBackAlternateRoles();
    EXPECT_EQ(2, master->cm.state);
}

} // namespace
