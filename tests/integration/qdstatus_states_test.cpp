// qdstatus against a central manager that this test process plays: it
// answers the cluster and machine queries of a test cluster (east) and of a
// second cluster (west) with machines in every state the listings tell
// apart; a third cluster (north) has no central manager running. qdstatus
// runs as its own program, over TCP with the cluster's credentials.
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"
#include "ServingProcess.h"
#include "api/MachineQueryTx.h"
#include "api/QdQueryCluster.h"
#include "api/QdQueryMulticlusters.h"
#include "core/CommandTable.h"
#include "model/JobQueryRequest.h"

namespace {

const std::string GOLDEN = std::string(QD_TEST_DIR) + "/qdstatus_states";

// The handlers below are plain functions without a context argument, so the tests pass them their
// data through these globals. They are dereferenced without a null check and must be set before
// the daemon serves and outlive it.
std::vector<QdMachineReport>* answer_machines = nullptr;
std::atomic<int> machine_answer{0}; // the answer's count when negative
std::string* active_cm = nullptr;

// A negative machine_answer is returned in place of a count and leaves the list untouched.
// Otherwise the machines that the request selects are appended and their number is returned, 0 if
// none matches.
int machines(const MachineQueryRequest& request, const PeerIdentity&,
             std::vector<QdMachineReport>& out, string&) {
    if (machine_answer < 0) return machine_answer;
    for (const QdMachineReport& m : *answer_machines)
        if (request.selects(m.name.data())) out.push_back(m);
    return (int)out.size();
}

int cluster(const PeerIdentity&, QdClusterInfo& out) {
    out.name = "east";
    out.multiclusterFlag = 1;
    out.centralManagers.insert(string("cm1.example.org"));
    // Read anew for each request, so a test can name another active central manager after the
    // daemon has started.
    out.activeCentralManager = active_cm->c_str();
    out.negotiatorInterval = 10;
    // Of the eight machines that SetUp reports, only a-busy and b-draining are on this list, which
    // leaves six strays for the summary. The other four names here have no report, so they are
    // known to the cluster but absent from the answer.
    for (const char* m : {"a-busy.example.org", "b-draining.example.org", "x-submit.example.org",
                          "y-absent1.example.org", "y-absent2.example.org", "cm1.example.org"})
        out.machineList.insert(string(m));
    // Stands in machineList as well, so a machine without a report can be told apart as
    // submit-only rather than simply absent.
    out.submitOnly.insert(string("x-submit.example.org"));
    out.schedulerType = "DEFAULT";
    return 1;
}

// A machine of the answer; startd state, running tasks, schedd state, load.
QdMachineReport machine(const char* name, const char* startd, int running, int schedd, double load,
                        const char* arch = "x86_64", const char* opsys = "Linux") {
    // Fills a complete report with fixed values, so that a test machine differs from the others
    // only in what its call or SetUp changes. The golden files depend on these values.
    QdMachineReport r;
    r.name = name;
    r.scheddState = schedd;
    QdMachineStatus& s = r.status;
    s.startdState = startd;
    s.runningTasks = running;
    s.maxStarters = 4;
    s.measures.loadAvg = load;
    s.measures.arch = arch;
    s.measures.opsys = opsys;
    s.measures.cpus = 8;
    s.measures.realMemoryMb = 32000;
    s.measures.freeMemoryMb = 1000;
    s.measures.freeSwapKb = 2048;
    s.measures.freeDiskKb = 500000;
    s.measures.freeTmpKb = 400000;
    s.keyboardIdle = 60;
    s.enteredState = 1796112000; // Dec 1 08:00 UTC
    // One hour after the state was entered, 09:00 against 08:00 UTC; the configuration time below
    // is 12000 seconds before that state, 04:40.
    s.timeStamp = 1796115600;
    s.configTime = 1796100000;
    s.subnet = "10.1.2.3";
    s.machineMode = "general";
    // The class slots as a central manager without CLASS counts them.
    s.configuredClasses = "No_Class(4) ";
    // Free slots are offered only in the states Idle and Running, compared exactly. Running with 1
    // task gives "No_Class(3) ", while Drain with 3 tasks has one slot left but offers none, and
    // Busy with 4 tasks has none to offer.
    int free = 4 - running;
    if (free > 0 && (!std::strcmp(startd, "Idle") || !std::strcmp(startd, "Running")))
        s.availableClasses = ("No_Class(" + std::to_string(free) + ") ").c_str();
    return r;
}

class QdstatusStates : public ::testing::Test {
  protected:
    // The order matters: the port goes into the configuration text, the configuration must be
    // loaded before the daemon is built, and the answers must exist before it can be asked.
    void SetUp() override {
        west_port_ = qdtest::Cluster::freePort();
        // One free port serves three entries: the schedd of gw, and the negotiator and the schedd
        // of west. So this process answers for both clusters. In outbound_hosts the gateway that
        // is down comes first, so a search for a schedd has to get past one failure.
        cluster_.addLines("\n[machine a-busy.example.org]\naddress = 127.0.0.1\n"
                          "\n[machine b-draining.example.org]\naddress = 127.0.0.1\n"
                          "\n[machine x-submit.example.org]\naddress = 127.0.0.1\n"
                          "submit_only = true\n"
                          "\n[machine y-absent1.example.org]\naddress = 127.0.0.1\n"
                          "\n[machine y-absent2.example.org]\naddress = 127.0.0.1\n"
                          "\n[machine cm1.example.org]\naddress = 127.0.0.1\n"
                          // The gateway schedds: this process on the second
                          // port, and one where nothing listens.
                          "\n[machine gw.example.org]\naddress = 127.0.0.1\n"
                          "SCHEDD_STREAM_PORT = " +
                          std::to_string(west_port_) +
                          "\n[machine down-gw.example.org]\naddress = 127.0.0.1\n"
                          "SCHEDD_STREAM_PORT = 1\n"
                          "\n[cluster east]\nlocal = true\n"
                          "outbound_hosts = down-gw.example.org gw.example.org\n"
                          "include_users = alice bob\nmulticluster_security = SSL\n"
                          "\n[cluster west]\ncentral_manager_list = 127.0.0.1\n"
                          "inbound_hosts = 127.0.0.1\ninbound_schedd_port = 9605\n"
                          "NEGOTIATOR_STREAM_PORT = " +
                          std::to_string(west_port_) +
                          "\nSCHEDD_STREAM_PORT = " + std::to_string(west_port_) +
                          "\n"
                          // Nothing listens on port 1 (tcpmux).
                          "\n[cluster north]\ncentral_manager_list = 127.0.0.1\n"
                          "NEGOTIATOR_STREAM_PORT = 1\n");
        // A fatal failure inside a helper only leaves the helper; the macro makes SetUp return
        // too.
        ASSERT_NO_FATAL_FAILURE(qdtest::load_cluster_config(cluster_, config_));
        active_cm = new std::string("cm1.example.org");
        answer_machines = new std::vector<QdMachineReport>;
        // The one machine with jobs, so its 10000 is also the job total of a cluster. The negative
        // pending count tests how the listings treat a value below zero.
        QdMachineReport busy = machine("a-busy.example.org", "Busy", 4, 0, 3.5);
        busy.status.totalJobs = 10000; // widens InQ, Act and Run
        busy.status.running = 2;
        busy.status.pending = -1;
        busy.status.starting = 1;
        busy.status.runningSteps.insert(string("a-busy.example.org.1.0"));
        busy.status.features.insert(string("fast"));
        busy.status.pools.insert(3);
        busy.status.keyboardIdle = 12000;
        busy.status.customMetric = 5;
        busy.status.masterMachine = 1;
        QdMachineReport vm = machine("c-swap.example.org", "Idle", 0, 5, 0.25);
        vm.status.measures.freeSwapKb = 3000000000L; // beyond 31 bits
        *answer_machines = {
            busy,
            machine("b-draining.example.org", "Drain", 3, 2, 99.99),
            machine("b-drained.example.org", "Drain", 0, 1, 999.9),
            vm,
            machine("d-down.example.org", "Down", 0, 7, -0.5),
            machine("e-loaded-machine-name-30-chars", "Running", 1, 0, 123456.7),
            machine("f-noarch.example.org", "None", 0, 3, 0, "", ""),
            machine("g-odd.example.org", "Reserved ", 0, 4, 1, "aarch64", "Linux"),
        };
        // The first and third entries are answered by the functions above; the multicluster query
        // is registered without a function from this test.
        daemon_ = new qdtest::ServingProcess(
            "test_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"), [](CommandTable* t) {
                t->serve({
                    qd_served<MachineQueryIn>(QD_QUERY_MACHINES_TX, "QueryMachines", machines),
                    qd_served<MulticlusterQueryIn>(QD_QUERY_MULTICLUSTER_TX, "QueryMulticluster"),
                    qd_served<ClusterQueryIn>(QD_QUERY_CLUSTER_TX, "QueryCluster", cluster),
                });
            });
        // Adds west's port to the same daemon and the same command table. A query sent to west
        // therefore gets the answer of cluster(), which calls itself east.
        ASSERT_NO_FATAL_FAILURE(daemon_->serve(west_port_));
    }

    void TearDown() override {
        // The daemon has to stop first, since its handlers use the globals deleted below.
        // machine_answer outlives the test and is reset, or a refusal set by one test would reach
        // the next.
        qdtest::ServingProcess::stop(daemon_);
        machine_answer = 0;
        delete answer_machines;
        answer_machines = nullptr;
        delete active_cm;
        active_cm = nullptr;
        // The global pointer is cleared before the object goes, so nothing can reach the deleted
        // configuration through it.
        QdNetProcess::theConfig = nullptr;
        delete config_;
    }

    // Each run must also finish in time and leave standard error empty; the messages expected in
    // these tests are therefore looked for in standard output.
    qdtest::Result qdstatus(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {qdtest::program("qdstatus")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Command c = cluster_.command(argv);
        // The reports carry fixed times in seconds. Without a fixed zone the golden texts would
        // depend on where the test runs.
        qdtest::setEnv(c.env, "TZ", "UTC0");
        qdtest::Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("", r.err);
        return r;
    }

    qdtest::Cluster cluster_;
    QdConfig* config_ = nullptr;
    int west_port_ = 0;
    qdtest::ServingProcess* daemon_ = nullptr;
};

TEST_F(QdstatusStates, StandardTableAndSummary) {
    qdtest::Result r = qdstatus({});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "standard.txt", r.out), r.out);
}

// The name is changed after SetUp has started the daemon, and cluster() picks it up with the next
// query. It differs from the one central manager that cluster() lists.
TEST_F(QdstatusStates, AnAlternateCentralManager) {
    *active_cm = "cm2.example.org";
    qdtest::Result r = qdstatus({"-f", "%n", "%sts"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "alternate.txt", r.out), r.out);
}

TEST_F(QdstatusStates, CustomWideAndRaw) {
    qdtest::Result r = qdstatus({"-W", "-f", "%n", "%scs", "%sts", "%v", "%m", "%l", "%i", "%mt",
                                 "%cpu", "%X", "-h", "c-swap.example.org", "d-down.example.org",
                                 "e-loaded-machine-name-30-chars"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "custom_wide.txt", r.out), r.out);
    // Unlike the wide listing above, this run names no hosts, so all eight machines go through the
    // raw format.
    r = qdstatus({"-r", "%n", "%scs", "%sts", "%inq", "%act", "%l", "%v", "%d", "%i", "%X"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "raw.txt", r.out), r.out);
}

TEST_F(QdstatusStates, LongListing) {
    // The hosts are given as bare words, without -h. They cover a full machine, one draining with
    // 3 tasks still running and one drained with none.
    qdtest::Result r =
        qdstatus({"-l", "a-busy.example.org", "b-draining.example.org", "b-drained.example.org"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "long.txt", r.out), r.out);
}

TEST_F(QdstatusStates, PerMachineViews) {
    qdtest::Result r = qdstatus({"-a", "d-down.example.org"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("===============================================================================\n"
              "d-down.example.org\nNo adapter found\n\n",
              r.out);
    // No report of the test cluster sets up consumable resources, MCMs or floating resources, so
    // these views answer with a sentence in place of a table.
    r = qdstatus({"-R"});
    EXPECT_EQ("qdstatus: No machine in the list of specified machine(s) is configured to use "
              "consumable resources.\n",
              r.out);
    r = qdstatus({"-R", "-M"});
    EXPECT_EQ("qdstatus: No machine in the list of specified machine(s) is configured to use "
              "MCMs.\n",
              r.out);
    r = qdstatus({"-F"});
    EXPECT_EQ("qdstatus: No floating consumable resource is defined in this Quendar cluster.\n",
              r.out);
    // The option table lets -F and -h pass together, as the list of -h holds only -b, -B and -P.
    // This refusal has a message of its own, followed by the usage.
    r = qdstatus({"-F", "-h", "a-busy.example.org"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdstatus: 2512-299 If -F option is specified then a host list can "
                             "not be specified.\nqdstatus: Usage:"))
        << r.out;
    // No Core Span system is served: the message, and the status stays 0.
    r = qdstatus({"-b", "-l"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdstatus: 2512-305 Support for Core Span is not enabled.\n", r.out);
}

TEST_F(QdstatusStates, ClustersInTurnOneOfThemDown) {
    // The cluster that is down stands in the middle, so the golden text also shows that west is
    // still asked after the failure. One failed cluster is enough for status 1.
    qdtest::Result r = qdstatus({"-X", "east", "north", "west", "-h", "d-down.example.org"});
    EXPECT_EQ(1, r.exit_code) << "a cluster that did not answer";
    EXPECT_EQ(qdtest::golden(GOLDEN, "clusters.txt", r.out), r.out);
    // Each pass sums up its own cluster only.
    r = qdstatus({"-X", "east", "west"});
    EXPECT_EQ(0, r.exit_code);
    const std::string stray =
        "The following 6 machines are present, but not on the machine_list.\n";
    // The second search starts one character after the first hit, so it can only succeed if the
    // sentence is printed again for the other cluster.
    size_t first = r.out.find(stray);
    ASSERT_NE(std::string::npos, first) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(stray, first + 1)) << r.out;
    // Searching from the heading of west skips the totals of east. Eight machines and 4 + 3 + 1 =
    // 8 running tasks belong to one pass; sums carried over from east would give 16 machines and
    // 20000 jobs.
    EXPECT_NE(std::string::npos, r.out.find("Total Machines              8 machines  10000  jobs"
                                            "      8  running tasks\n",
                                            r.out.find("Cluster west")))
        << r.out;
}

TEST_F(QdstatusStates, RefusedAndEmptyAnswers) {
    // Takes effect with the next query, because the handler reads this variable each time it is
    // called.
    machine_answer = QD_QUERY_REFUSED;
    qdtest::Result r = qdstatus({});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdstatus: 2512-716 You are not authorized to issue the qdstatus command.\n", r.out);
    // The refusal must be withdrawn before the list is emptied, or machines() would return it
    // again and never look at the list. An empty answer is no error and exits with 0.
    machine_answer = 0;
    answer_machines->clear();
    r = qdstatus({});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdstatus: There is currently no machine status to report.\n", r.out);
}

TEST_F(QdstatusStates, MulticlusterDefinitions) {
    // Named schedds: each is asked, a failure does not stop the next.
    qdtest::Result r = qdstatus({"-C", "down-gw.example.org", "gw.example.org"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(qdtest::golden(GOLDEN, "multicluster_named.txt", r.out), r.out);
    // Found: the local outbound schedds until one answers.
    qdtest::Result found = qdstatus({"-a", "-C"});
    // The status is 1 although the second schedd answers, because the first one failed. The search
    // follows outbound_hosts, which has the order used by name above, so both outputs must be
    // equal; r must keep the first one until then.
    EXPECT_EQ(1, found.exit_code);
    EXPECT_EQ(r.out, found.out);
    // The gateway of west reports itself local to east.
    r = qdstatus({"-C", "-X", "west"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("=================== Cluster west ====================================\n\n"
              "qdstatus: Sending request to Schedd \"127.0.0.1\" in cluster \"west\"\n\n"
              "qdstatus: The requested schedd \"127.0.0.1\" is in cluster \"east\" not in "
              "cluster \"west\".\n\n",
              r.out);
}

} // namespace
