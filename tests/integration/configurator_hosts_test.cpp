// Quend_configurator on a machine that takes its configuration from
// configuration hosts: transaction 79 brings the raw configuration, which it
// writes into the segment; -d tells the host by transaction 224. This test
// process stands in for the configuration host's master daemon.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/TempDir.h"
#include "Cluster.h"
#include "ServingProcess.h"
#include "core/CommandDriver.h"
#include "core/Config.h"
#include "core/NetStream.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

using namespace qdtest;

namespace {

// Plays the configuration host inside the test process and runs the real Quend_configurator
// against it. The fixture first has the configurator print the raw configuration of an ordinary
// cluster file, splits that output into its buffers and keeps them in served. A ServingProcess
// then answers the two transactions: RawConfigIn sends the buffers out, and DeregisterHostIn
// records who asked and how often. The tests start the configurator with a master file that names
// this host and look at its exit status, its messages and the segment it filled. The buffers must
// be in place before the host starts serving.
std::vector<std::string>* served; // the buffers the stand-in serves
std::atomic<int> deregistrations{0};
std::atomic<int> deregistered_uid{-1};

class RawConfigIn : public InboundTransAction {
  public:
    // The reply is an int 0, the number of buffers, then each buffer as a datum, all closed as one
    // record. The count is taken from served when the request arrives, so a test can change the
    // reply by changing the vector between two runs.
    RawConfigIn(QdStream& s, Machine* m) : InboundTransAction(QD_RAW_CONFIG_TX, s, m) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int ack = 0, count = (int)served->size();
        bool ok = s && s->encode() && s->route(ack) && s->route(count);
        // After a failed route the loop goes on without sending, because ok guards each call, and
        // the status becomes 0.
        for (std::string& b : *served) {
            datum d{b.data(), (int)b.size()};
            ok = ok && s->route(d);
        }
        status = ok && s->endofrecord(TRUE) ? 1 : 0;
    }
};

class DeregisterHostIn : public InboundTransAction {
  public:
    DeregisterHostIn(QdStream& s, Machine* m) : InboundTransAction(QD_DEREGISTER_HOST_TX, s, m) {}
    void do_command() override {
        // The uid is stored before the counter goes up: a test that sees the counter at 1 can then
        // rely on the uid being there too.
        deregistered_uid = (int)peer().uid;
        deregistrations++;
        status = 1;
    }
};

// Size 0 and no flags make both calls plain lookups, so nothing is created for a key that is free.
// The segment and the semaphore set are looked up separately, since either may exist without the
// other.
void remove_ipc(int key) {
    int shm = shmget(key, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(key, 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
}

class ConfigHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The raw configuration of a cluster file, as the configurator hands
        // it to a parent.
        std::string files =
            dir.write("files.cfg",
                      "QuendUserid = root\nQuendConfigFile = " + dir.file("Quend_config") + "\n");
        dir.write("Quend_config", "LOG = /var/log/nowhere\nQUEND_ADMIN = root\n"
                                  "[class default]\nwall_clock_limit = 100\n"
                                  "[class short]\nwall_clock_limit = 10\n"
                                  "[machine node1]\naddress = 127.0.0.1\n");
        setenv("QUEND_CONFIG", files.c_str(), 1);
        // The key follows from the master file that QUEND_CONFIG names, so the variable has to be
        // set first. The -r run below builds its segment under this key.
        keys.push_back(QdConfig::generateShmKey(1));
        // The key for the segment filled from the host carries the low 24 bits of the process id,
        // which keeps test processes running side by side apart: pid 4660 (0x1234) gives
        // 0x51001234.
        keys.push_back(0x51000000 | (getpid() & 0xffffff));
        Result raw = configurator(files, {"-r"});
        ASSERT_EQ(0, raw.exit_code) << raw.err;
        datum d{raw.out.data(), (int)raw.out.size()};
        NetRecordStream s(&d, XDR_DECODE);
        int count = 0;
        // The output is two records, the count alone and then the buffers, so the stream has to
        // step into each one before reading from it.
        ASSERT_TRUE(s.skiprecord() && s.route(count) && count == 8 && s.skiprecord());
        served = new std::vector<std::string>;
        for (int i = 0; i < count; i++) {
            // A null pointer makes the decoder allocate the memory, which is freed here once the
            // bytes are copied. An empty buffer still becomes an entry, so the positions and the
            // count of 8 are kept.
            datum b{nullptr, 0};
            ASSERT_TRUE(s.route(b));
            served->emplace_back(b.dptr ? b.dptr : "", (size_t)b.dsize);
            std::free(b.dptr);
        }

        ASSERT_NO_FATAL_FAILURE(load_cluster_config(cluster, config));
        port = Cluster::freePort();
        host = new ServingProcess("test_config_host", port, [](CommandTable* t) {
            t->set(QD_RAW_CONFIG_TX, "RawCfgCmd", CommandDriver<RawConfigIn>::run);
            t->set(QD_DEREGISTER_HOST_TX, "DeregisterHostCmd",
                   CommandDriver<DeregisterHostIn>::run);
        });
        // An ASSERT that fails inside a helper ends just the helper; the wrapper makes it end
        // SetUp as well.
        ASSERT_NO_FATAL_FAILURE(host->serve(Cluster::freePort()));
        master = hostsMaster(port);
    }
    void TearDown() override {
        // The host stops first because its handlers read served. The static pointer to the
        // configuration is cleared before the object goes, so that it does not dangle into the
        // next test. After a SetUp that broke off early these pointers are still null, which the
        // deletes accept.
        if (host) ServingProcess::stop(host);
        QdNetProcess::theConfig = nullptr;
        delete config;
        delete served;
        served = nullptr;
        for (int k : keys)
            remove_ipc(k);
        unsetenv("QUEND_CONFIG");
    }

    // A master file that names the configuration host, its service port and
    // the segment key.
    std::string hostsMaster(int service_port) {
        // The port is part of the file name, so a second master file for another port does not
        // overwrite the first.
        return dir.write("hosts" + std::to_string(service_port) + ".cfg",
                         "QuendUserid = root\nQuendConfig = 127.0.0.1\nMASTER_CONFIG_PORT = " +
                             std::to_string(service_port) +
                             "\nMUNGE_SOCKET = " + cluster.mungeSocket() +
                             "\nQuendConfigShmKey = " + std::to_string(keys[1]) + "\n");
    }
    Result configurator(const std::string& master_file, const std::vector<std::string>& args) {
        Command c;
        c.argv = {program("Quend_configurator")};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        // The variable is set for the child alone; this process keeps naming files.cfg, whose key
        // TearDown removes as well.
        setEnv(c.env, "QUEND_CONFIG", master_file);
        return run(c, std::chrono::seconds(60));
    }

    TempDir dir;
    Cluster cluster;
    QdConfig* config = nullptr;
    ServingProcess* host = nullptr;
    int port = 0;
    std::string master;
    std::vector<int> keys;
};

} // namespace

TEST_F(ConfigHostTest, RawConfigurationOfAConfigurationHostFillsTheSegment) {
    Result r = configurator(master, {});
    ASSERT_EQ(0, r.exit_code) << r.err;
    // The master file names no cluster file, so the values checked below can come from nowhere but
    // the buffers the host sent.
    std::unique_ptr<QdConfig> cfg(QdConfig::loadFromShm(keys[1], master));
    ASSERT_NE(nullptr, cfg);
    EXPECT_STREQ("root", cfg->cluster()->value("QUEND_ADMIN"));
    ASSERT_NE(nullptr, cfg->cluster()->stanza("class", "short"));
    EXPECT_STREQ("10", cfg->cluster()->stanza("class", "short")->value("wall_clock_limit"));
    EXPECT_NE(nullptr, cfg->cluster()->stanza("machine", "node1"));

    // A host that serves a wrong count: served, but nothing to rebuild.
    served->pop_back();
    // The reply is well formed, with a count of 7 followed by 7 buffers. The configurator must
    // refuse it for the number alone, with status 8.
    Result wrong = configurator(master, {});
    EXPECT_EQ(8, wrong.exit_code);
    EXPECT_NE(std::string::npos,
              wrong.err.find("Failed to read configuration data from raw configuration buffers."))
        << wrong.err;
}

TEST_F(ConfigHostTest, NoConfigurationHostToBeReached) {
    // The fixture's host listens on another port than the one written into this master file, so
    // the configurator finds nobody to ask. It reports the failed transaction first and then what
    // this means for the node.
    Result r = configurator(hostsMaster(Cluster::freePort()), {});
    EXPECT_EQ(8, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.err.find("int QdConfigToShm::sendTransactionToConfigServer(QdConfigOutboundTx*): "
                         "No server could be used to retrieve configuration data.\n"))
        << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("No Quendar daemon is available on the configuration hosts to provide "
                         "configuration data for this node.\n"))
        << r.err;
}

TEST_F(ConfigHostTest, RemovalDeregistersTheHost) {
    // In IPC and process namespaces of their own: the removal takes every
    // configuration segment it sees.
    Command c;
    c.argv = {"unshare",
              "--ipc",
              "--pid",
              "--fork",
              "--mount-proc",
              program("qdtest_configurator_ns"),
              program("Quend_configurator"),
              "-",
              dir.file("signals"),
              "--",
              "-d"};
    setEnv(c.env, "QUEND_CONFIG", master);
    Result r = run(c, std::chrono::seconds(120));
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // Two statuses for one named step: the arguments before the first "--" are empty, which is a
    // run without options that builds the segment -d then removes.
    EXPECT_EQ("== rc 0\n== rc 0\n", r.out);
    EXPECT_NE(std::string::npos, r.err.find("qdctl: 1 Quendar configuration semaphores and 1 "))
        << r.err;
    // The transaction has no answer: the host may take it in after the
    // configurator ended.
    for (int waited = 0; waited < 10000 && deregistrations.load() == 0; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one request, sent by root. The uid starts at -1, so 0 cannot be a leftover of the
    // initial value.
    EXPECT_EQ(1, deregistrations.load());
    EXPECT_EQ(0, deregistered_uid.load());
}
