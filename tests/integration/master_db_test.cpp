// A real master, as root, on a machine whose master file names a
// configuration database (SQLite): it starts its daemons from the
// database, serves a machine of the cluster its raw configuration and
// withdraws its registration, and answers the configuration statistics,
// rereading a changed configuration.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ConfigDatabase.h"
#include "ConfigTables.h"
#include "DBConnection.h"
#include "MasterCluster.h"
#include "QueueProbe.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"
#include "core/TransAction.h"

using namespace qdtest;
using namespace std::chrono_literals;

namespace {

// A request of code with an empty body and no answer.
struct NoAnswer : OutboundTransAction {
    explicit NoAnswer(int code) : OutboundTransAction(code, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) ? 1 : 0;
    }
};

// Code 13: the reply, and for reply 0 the statistics that follow it.
struct StatsAnswer : OutboundTransAction {
    StatsAnswer() : OutboundTransAction(13, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) && s->decode() && s->route(answer) ? 1 : 0;
        if (status && answer == 0) status = s->route(static_cast<Element&>(stats));
    }
    int answer = -99;
    QdConfigStats stats;
};

// Code 79: the acknowledgement, then for 0 the count and the buffers.
struct RawAnswer : OutboundTransAction {
    RawAnswer() : OutboundTransAction(79, QD_STREAM_SOCKET) {}
    ~RawAnswer() override {
        for (datum& d : raw)
            std::free(d.dptr);
    }
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) && s->decode() && s->route(ack) ? 1 : 0;
        if (!status || ack != 0 || !s->route(count) || count != 8) return;
        raw.assign(count, datum{nullptr, 0});
        for (datum& d : raw)
            status = status && s->route(d);
    }
    int ack = -99, count = -1;
    std::vector<datum> raw;
};

class MasterDbTest : public ::testing::Test {
  protected:
    void SetUp() override {
        db = std::make_unique<ConfigDatabase>(ConfigDatabase::SQLITE, dir, nullptr);
        // qdconfig -i takes the data source from the cfgloc file, imports
        // the cluster file and points the master file at the database.
        setenv("QUEND_CFGLOC", dir.file("cfgloc").c_str(), 1);
        dir.write("cfgloc", "DSN = " + db->dsn() + "\n");
        cluster = std::make_unique<MasterCluster>();
        Result r = run(cluster->command({program("qdconfig"), "-i", "-q"}), 60s);
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
        // The files are no longer the source.
        std::string file = cluster->clusterConfig();
        ASSERT_EQ(0, std::rename(file.c_str(), (file + ".old").c_str()));
    }
    void TearDown() override {
        cluster.reset();
        QdConfig::terminateDBConnectionPool();
        unsetenv("QUEND_CFGLOC");
    }

    std::vector<std::string> registered() {
        std::vector<std::string> hosts;
        if (!QdConfig::initDBConnectionPool(db->dsn().c_str(), 1, 1)) return {"no connection"};
        TxObject tx(DBConnectionPool::Instance());
        if (qddb::registeredHosts(tx, hosts) != 0) return {"no table"};
        return hosts;
    }

    TempDir dir;
    std::unique_ptr<ConfigDatabase> db;
    std::unique_ptr<MasterCluster> cluster;
};

TEST_F(MasterDbTest, StartsItsDaemonsAndServesAMachineOfTheCluster) {
    MasterCluster& c = *cluster;
    c.startMaster();
    ASSERT_TRUE(c.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << c.log("MasterLog") << c.master().err();
    Result r;
    for (int i = 0; i < 100; i++) {
        r = c.run({program("qdstatus"), "-r", "%n", c.hostName()});
        if (r.exit_code == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(c.hostName() + "\n", r.out);

    // The configurator's -s registers this machine (run in an IPC
    // namespace of its own, so that no segment of the machine is touched);
    // a 224 from it withdraws the registration.
    r = run(c.command({"unshare", "--ipc", "--pid", "--fork", "--mount-proc",
                       program("qdtest_configurator_ns"), program("Quend_configurator"), "-",
                       dir.file("signals"), "-s"}),
            60s);
    ASSERT_EQ("== rc 0\n", r.out) << r.err;
    ASSERT_EQ(std::vector<std::string>{c.hostName()}, registered());
    ASSERT_TRUE(Cluster::waitForPort(c.port("MASTER_STREAM_PORT"), 10s));
    ClusterConfig cfg(c);
    QdMachine::update(QdNetProcess::theConfig);
    QdMachine* m = Machine::find_machine(c.hostName().c_str());
    ASSERT_NE(nullptr, m);
    NoAnswer t(224);
    string why;
    EXPECT_TRUE(m->sendTransaction(QD_MASTER_STREAM_PORT, &t, why)) << why.data();
    std::vector<std::string> now;
    for (int i = 0; i < 100 && !(now = registered()).empty(); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::vector<std::string>{}, now) << c.log("MasterLog");

    // A 79 from it gets the raw configuration and registers it again.
    RawAnswer raw;
    EXPECT_TRUE(m->sendTransaction(QD_MASTER_STREAM_PORT, &raw, why)) << why.data();
    EXPECT_EQ(0, raw.ack);
    ASSERT_EQ(8, raw.count);
    ASSERT_EQ(8u, raw.raw.size());
    QdConfigApi rebuilt;
    for (int slot = 0; slot < 6; slot++)
        EXPECT_EQ(1, rebuilt.readFromRawBuffer(QdConfig::bufferKinds[slot], raw.raw[slot])) << slot;
    rebuilt.finish();
    EXPECT_STREQ(c.path("comm").c_str(), rebuilt.cluster()->value("COMM"));
    // The master registers the sender after its answer went out.
    for (int i = 0; i < 100 && (now = registered()).empty(); i++)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(std::vector<std::string>{c.hostName()}, now);
    EXPECT_EQ(0, c.stopMaster().exit_code);
}

TEST_F(MasterDbTest, StatisticsAreThoseOfTheCurrentConfiguration) {
    MasterCluster& c = *cluster;
    c.startMaster();
    ASSERT_TRUE(c.waitForDaemons({"Quend_negotiator", "Quend_schedd", "Quend_startd"}))
        << c.log("MasterLog") << c.master().err();
    ASSERT_TRUE(Cluster::waitForPort(c.port("MASTER_STREAM_PORT"), 10s));
    ClusterConfig cfg(c);
    QdMachine::update(QdNetProcess::theConfig);
    QdMachine* m = Machine::find_machine(c.hostName().c_str());
    ASSERT_NE(nullptr, m);
    // The statistics: as loaded while nothing changed; after a change of
    // the master file or of the database, those of the configuration the
    // master reread first.
    auto stats = [&](StatsAnswer& a) {
        string why;
        EXPECT_TRUE(m->sendTransaction(QD_MASTER_STREAM_PORT, &a, why)) << why.data();
        EXPECT_EQ(0, a.answer) << c.log("MasterLog");
    };
    StatsAnswer first;
    stats(first);
    EXPECT_EQ(c.masterConfig(), first.stats.master_path.data());
    StatsAnswer same;
    stats(same);
    EXPECT_EQ(first.stats.db_serial, same.stats.db_serial);
    EXPECT_EQ(first.stats.master_size, same.stats.master_size);
    {
        std::ofstream out(c.masterConfig(), std::ios::app);
        out << "# changed\n";
    }
    StatsAnswer file_changed;
    stats(file_changed);
    EXPECT_EQ(first.stats.master_size + 10, file_changed.stats.master_size);
    Result r = run(c.command({program("qdconfig"), "-h", c.hostName(), "-c", "custom_metric=42"}));
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    StatsAnswer db_changed;
    stats(db_changed);
    EXPECT_LT(first.stats.db_serial, db_changed.stats.db_serial);
    EXPECT_EQ(0, c.stopMaster().exit_code);
}

} // namespace
