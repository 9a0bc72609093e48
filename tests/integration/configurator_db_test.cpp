// Quend_configurator on a machine configured from the configuration
// database: the segment holds the database's configuration, -s registers
// the host and -d withdraws it again. Each run is in an IPC namespace of
// its own, so that no other segment of the machine is touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "ConfigDatabase.h"
#include "ConfigTables.h"
#include "DBConnection.h"
#include "Harness.h"
#include "core/Config.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"

using namespace qdtest;

namespace {

class ConfiguratorDbTest : public ::testing::TestWithParam<ConfigDatabase::Kind> {
  protected:
    void SetUp() override {
        if (GetParam() == ConfigDatabase::POSTGRES) {
            std::string bin = postgresBin();
            if (bin.empty()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
            pg = std::make_unique<PgServer>(bin);
        }
        db = std::make_unique<ConfigDatabase>(GetParam(), dir, pg.get());
        setenv("QUEND_CFGLOC", dir.file("cfgloc").c_str(), 1);
        master = dir.write("Quend.cfg", "QuendUserid = quend\nQuendDB = " + db->dsn() + "\n");
        std::string cluster = dir.write("Quend_config", "LOG = /var/log/nowhere\n"
                                                        "[class short]\nmaxjobs = 2\n");
        Result r = steps({program("qdconfig"), "-i", "-q", "-f", cluster});
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        host = name;
    }
    void TearDown() override {
        QdConfig::terminateDBConnectionPool();
        unsetenv("QUEND_CFGLOC");
    }

    Result steps(std::vector<std::string> argv) {
        Command c;
        c.argv = std::move(argv);
        setEnv(c.env, "QUEND_CONFIG", master);
        return run(c, std::chrono::seconds(120));
    }
    // Configurator runs, one namespace for all of them (see
    // drivers/ConfiguratorNs.cpp).
    Result inNamespace(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"unshare",
                                         "--ipc",
                                         "--pid",
                                         "--fork",
                                         "--mount-proc",
                                         program("qdtest_configurator_ns"),
                                         program("Quend_configurator"),
                                         "-",
                                         dir.file("signals")};
        argv.insert(argv.end(), args.begin(), args.end());
        return steps(argv);
    }
    std::vector<std::string> registered() {
        std::vector<std::string> hosts;
        if (!QdConfig::initDBConnectionPool(db->dsn().c_str(), 1, 1)) return {"no connection"};
        TxObject tx(DBConnectionPool::Instance());
        if (qddb::registeredHosts(tx, hosts) != 0) return {"no table"};
        return hosts;
    }

    TempDir dir;
    std::unique_ptr<PgServer> pg;
    std::unique_ptr<ConfigDatabase> db;
    std::string master, host;
};

TEST_P(ConfiguratorDbTest, RegistersAndDeregistersTheHost) {
    // A load alone registers nothing; -s does.
    Result r = inNamespace({"--", "@ipc"});
    EXPECT_EQ(0u, r.out.find("== rc 0\n")) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(" 744\n")) << r.out; // a complete segment
    EXPECT_EQ(std::vector<std::string>{}, registered());
    r = inNamespace({"-s"});
    EXPECT_EQ("== rc 0\n", r.out) << r.err;
    EXPECT_EQ(std::vector<std::string>{host}, registered());
    // -d with a readable segment: the host is withdrawn, the segment removed.
    r = inNamespace({"--", "-d"});
    EXPECT_EQ("== rc 0\n== rc 0\n", r.out);
    EXPECT_EQ("qdctl: 1 Quendar configuration semaphores and 1 Quendar shared memory segments "
              "have been removed from " +
                  host + ".\n",
              r.err);
    EXPECT_EQ(std::vector<std::string>{}, registered());
}

// The database's change counter that the segment under key was made from;
// -1 when there is no complete segment.
long segment_serial(int key) {
    std::vector<std::pair<int, std::string>> entries;
    if (!QdShmConfig::readComplete(key, entries) || entries.empty()) return -1;
    QdConfigStats stats;
    datum d{entries[0].second.data(), (int)entries[0].second.size()};
    NetRecordStream s(&d, XDR_DECODE);
    if (!s.skiprecord() || !stats.route(s)) return -1;
    return stats.db_serial;
}

TEST_P(ConfiguratorDbTest, SegmentIsRewrittenWhenTheDatabaseChanged) {
    // This process and the programs it runs in an IPC namespace of their own.
    ASSERT_EQ(0, unshare(CLONE_NEWIPC));
    setenv("QUEND_CONFIG", master.c_str(), 1);
    int key = QdConfig::generateShmKey(1);
    Result r = steps({program("Quend_configurator")});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    long first = segment_serial(key);
    EXPECT_GT(first, 0);
    // Nothing changed: the segment stays.
    r = steps({program("Quend_configurator")});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(first, segment_serial(key));
    // A change of the database makes it stale.
    r = steps({program("qdconfig"), "-c", "LOG=/var/log/elsewhere"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    r = steps({program("Quend_configurator")});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(first + 1, segment_serial(key));
    // And the programs read the new configuration from it.
    std::unique_ptr<QdConfig> cfg(QdConfig::loadFromShm(key, master));
    ASSERT_TRUE(cfg);
    EXPECT_STREQ("/var/log/elsewhere", cfg->cluster()->value("LOG"));
    unsetenv("QUEND_CONFIG");
}

TEST_P(ConfiguratorDbTest, UnreachableDatabaseEndsWithOne) {
    dir.write("Quend.cfg", "QuendDB = nosuchsource\n");
    Result r = inNamespace({"-s"});
    EXPECT_EQ("== rc 1\n", r.out) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Databases, ConfiguratorDbTest,
                         ::testing::Values(ConfigDatabase::SQLITE, ConfigDatabase::POSTGRES),
                         [](const auto& info) {
                             return info.param == ConfigDatabase::SQLITE ? "SQLite" : "PostgreSQL";
                         });

} // namespace
