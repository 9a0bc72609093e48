// qdctl on a cluster whose configuration is kept in a database (SQLite):
// stop, recycle, reconfig and rmshm run the configurator on the registered
// hosts through the remote shell, one after the other, and a host that
// cannot be reached does not stop the others. The other hosts are not
// here: the remote shell is a script that records what it is given.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigDatabase.h"
#include "ConfigTables.h"
#include "DBConnection.h"
#include "MasterCluster.h"
#include "core/Config.h"

using namespace qdtest;
using namespace std::chrono_literals;
using Args = std::vector<std::string>;

namespace {

class QdctlDb : public ::testing::Test {
  protected:
    void SetUp() override {
        db = std::make_unique<ConfigDatabase>(ConfigDatabase::SQLITE, dir, nullptr);
        setenv("QUEND_CFGLOC", dir.file("cfgloc").c_str(), 1);
        dir.write("cfgloc", "DSN = " + db->dsn() + "\n");
        // nodeb does not answer: its remote shell ends with 255.
        std::string rsh = dir.write("rsh",
                                    "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + dir.file("calls") +
                                        "\n[ \"$1\" = nodeb ] && exit 255\nexit 0\n",
                                    0755);
        c = std::make_unique<MasterCluster>();
        c->set("QD_RSH_COMMAND", rsh);
        Result r = run(c->command({program("qdconfig"), "-i", "-q"}), 60s);
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        std::string file = c->clusterConfig();
        ASSERT_EQ(0, std::rename(file.c_str(), (file + ".old").c_str()));
        ASSERT_TRUE(QdConfig::initDBConnectionPool(db->dsn().c_str(), 1, 1));
        TxObject tx(DBConnectionPool::Instance());
        for (const char* h : {"nodea", "nodeb", "bad;host", "nodec"})
            ASSERT_EQ(0, qddb::registerHost(tx, h, c->hostName()));
    }
    void TearDown() override {
        c.reset();
        QdConfig::terminateDBConnectionPool();
        unsetenv("QUEND_CFGLOC");
    }
    Result qdctl(const Args& words) {
        Args argv = {program("qdctl_intree")};
        argv.insert(argv.end(), words.begin(), words.end());
        return run(c->command(argv), 60s);
    }
    std::string calls() {
        std::ifstream in(dir.file("calls"));
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        unlink(dir.file("calls").c_str());
        return s;
    }

    TempDir dir;
    std::unique_ptr<ConfigDatabase> db;
    std::unique_ptr<MasterCluster> c;
};

TEST_F(QdctlDb, EveryRegisteredHostIsToldInTurn) {
    const std::string conf = program("Quend_configurator");
    struct Case {
        const char* keyword;
        std::string line;
    };
    for (const Case& k :
         {Case{"reconfig", conf + " -u reconfig"}, Case{"recycle", conf + " -u recycle"},
          Case{"stop", conf + " -u stop"}, Case{"rmshm", conf + " -d"}}) {
        SCOPED_TRACE(k.keyword);
        Result r = qdctl({"-g", k.keyword});
        // Whatever happened on the hosts.
        EXPECT_EQ(0, r.exit_code) << r.err;
        std::string kw = k.keyword;
        EXPECT_EQ("qdctl: Unable to reach host bad;host.\n" + ("qdctl: Sent " + kw) +
                      " command to host nodea\n" + "qdctl: Unable to reach host nodeb.\n" +
                      "qdctl: Sent " + kw + " command to host nodec\n",
                  r.out);
        // In the database's (name) order; the host name a shell would read
        // is never handed on.
        EXPECT_EQ("nodea -n " + k.line + "\nnodeb -n " + k.line + "\nnodec -n " + k.line + "\n",
                  calls());
    }
}

TEST_F(QdctlDb, OneHostAloneWithH) {
    Result r = qdctl({"-q", "-h", "nodea", "reconfig"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("nodea -n " + program("Quend_configurator") + " -u reconfig\n", calls());
    r = qdctl({"-q", "-h", "nodeb", "stop"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdctl: Unable to reach host nodeb.\n", r.out);
    EXPECT_EQ("nodeb -n " + program("Quend_configurator") + " -u stop\n", calls());
    // The other keywords go to the masters as on any cluster.
    r = qdctl({"-h", "nodea", "drain", "startd"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdctl: 2512-183 Error occurred sending drain command to nodea\n", r.out);
    EXPECT_EQ("", calls());
}

} // namespace
