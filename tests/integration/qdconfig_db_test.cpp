// qdconfig against a real configuration database, SQLite through its ODBC
// driver and a PostgreSQL server of the test's own: the import of a full
// configuration, keyword changes and their display, a value that looks like
// SQL, the configuration read back as the files give it, and a running
// cluster configured from the database taking a change.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/TempDir.h"
#include "Cluster.h"
#include "ConfigDatabase.h"
#include "ConfigTables.h"
#include "DBConnection.h"
#include "Harness.h"
#include "core/Config.h"
#include "core/ShmConfig.h"
#include "support/QdError.h"

using namespace qdtest;

namespace {

// This one file is both imported into the database and loaded directly, which is what makes the
// two configurations comparable. The values expected for node1, node2 and rack1 after an import
// come from it.
const std::string SAMPLE = std::string(QD_TEST_DIR) + "/qdconfig_db/Quend_config";

// A file that cannot be opened gives an empty string, not an error, so a comparison with the
// expected text is what catches it.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Each test runs once per database kind, with a fresh directory and database. The order of the
// members matters: they are destroyed in reverse, so the database goes before the server it was
// built on, and the directory goes last.
class QdconfigDbTest : public ::testing::TestWithParam<ConfigDatabase::Kind> {
  protected:
    void SetUp() override {
        // Only the PostgreSQL runs need a server. Skipping here leaves SetUp at once and the test
        // body does not run, so db stays null; TearDown still runs and copes with that.
        if (GetParam() == ConfigDatabase::POSTGRES) {
            std::string bin = postgresBin();
            if (bin.empty()) GTEST_SKIP() << "the PostgreSQL server programs are not installed";
            pg = std::make_unique<PgServer>(bin);
        }
        // For SQLite pg is empty and a null server is passed.
        db = std::make_unique<ConfigDatabase>(GetParam(), dir, pg.get());
        // The master file names a data source and no configuration file, so what qdconfig displays
        // has to come from the database.
        master = dir.write("Quend.cfg", "QuendUserid = quend\nQuendDB = " + db->dsn() + "\n");
        // No cfgloc file: the data source is the master file's.
        setenv("QUEND_CFGLOC", dir.file("cfgloc").c_str(), 1);
    }
    // The variable belongs to the whole test process and would otherwise point later tests at a
    // directory that is gone.
    void TearDown() override { unsetenv("QUEND_CFGLOC"); }

    // Runs the real program in a child process. QUEND_CONFIG is set in the child's environment
    // only; tests that load the configuration in this process have to set it themselves. An empty
    // config means the fixture's master file.
    Result qdconfig(const std::vector<std::string>& args, const std::string& config = "") {
        Command c;
        c.argv = {program("qdconfig")};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        setEnv(c.env, "QUEND_CONFIG", config.empty() ? master : config);
        return run(c, std::chrono::seconds(60));
    }
    // The starting point for tests that need a filled database but do not look at the import's
    // output. It returns void because ASSERT_EQ leaves the function without a value.
    void import() {
        Result r = qdconfig({"-i", "-q", "-f", SAMPLE});
        ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    }

    TempDir dir;
    std::unique_ptr<PgServer> pg;
    std::unique_ptr<ConfigDatabase> db;
    std::string master;
};

TEST_P(QdconfigDbTest, ImportChangeAndDisplay) {
    Result r = qdconfig({"-i", "-q", "-f", SAMPLE});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("Quendar tables are being created in the " + db->dsn() +
                  " database.\n"
                  "Initializing configuration data in the Quendar tables from the following file "
                  "or files:\n" +
                  SAMPLE +
                  "\n\n"
                  "qdconfig: The database initialization has completed.\n",
              r.out);
    // The same import again, now on a database that is already filled: it has to succeed and
    // announce that the old data is replaced.
    r = qdconfig({"-i", "-q", "-f", SAMPLE});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("The database specified, " + db->dsn() +
                         ", already contains Quendar configuration data.\nAll configuration data "
                         "in the Quendar tables is replaced.\n"))
        << r.out;

    // Own value, machine-group value, default value and none.
    r = qdconfig(
        {"-h", "node1", "node2", "node9", "default", "-d", "feature", "machine_mode", "LOG"});
    // A keyword without a value is an answer, not an error, so the status stays 0. The output goes
    // host by host, and within a host in the order of the keywords. For feature, node1 has its own
    // value, node2 falls back to its machine group rack1, and node9 has neither. The name default
    // asks for the default values themselves, which are printed without a host prefix.
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("node1:feature = gpu fast\n"
              "No configured value has been set for machine_mode on node1.\n"
              "No configured value has been set for LOG on node1.\n"
              "The configured default value: /var/quend/log is used.\n"
              "No configured value has been set for feature on node2.\n"
              "The configured value from machine group rack1 rack1default is used.\n"
              "No configured value has been set for machine_mode on node2.\n"
              "The configured value from machine group rack1 batch is used.\n"
              "No configured value has been set for LOG on node2.\n"
              "The configured default value: /var/quend/log is used.\n"
              "No configured value has been set for feature on node9.\n"
              "No configured value has been set for machine_mode on node9.\n"
              "No configured value has been set for LOG on node9.\n"
              "The configured default value: /var/quend/log is used.\n"
              "No configured default value has been set for feature.\n"
              "No configured default value has been set for machine_mode.\n"
              "LOG = /var/quend/log\n",
              r.out);

    // Values reach the database as written: quotes, semicolons and SQL.
    const std::string sql = "it's; DROP TABLE QD_Keyword; --";
    // The bare word after note= continues that value, joined by one space, so the display below
    // ends in -- "x". The next word with an equals sign starts a new keyword. Both keywords are
    // set on node9 and node2.
    r = qdconfig({"-h", "node9", "node2", "-c", "note=" + sql, "\"x\"", "custom_metric=7"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("", r.out);
    // Without -h the change goes to the default value, so the display below shows it as the
    // default for node9 and node1 alike.
    r = qdconfig({"-c", "SCHEDULER_TYPE=API'); DELETE FROM QD_Stanza; --"});
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    // node1 was not named in the change, so its custom_metric has to be 10 still while node9 shows
    // 7. That the stanzas can be read at all shows that the SQL in the values was stored as text.
    r = qdconfig(
        {"-h", "node9", "node1", "default", "-d", "note", "custom_metric", "SCHEDULER_TYPE"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("node9:note = " + sql +
                  " \"x\"\n"
                  "node9:custom_metric = 7\n"
                  "No configured value has been set for SCHEDULER_TYPE on node9.\n"
                  "The configured default value: API'); DELETE FROM QD_Stanza; -- is used.\n"
                  "No configured value has been set for note on node1.\n"
                  "node1:custom_metric = 10\n"
                  "No configured value has been set for SCHEDULER_TYPE on node1.\n"
                  "The configured default value: API'); DELETE FROM QD_Stanza; -- is used.\n"
                  "No configured default value has been set for note.\n"
                  "No configured default value has been set for custom_metric.\n"
                  "SCHEDULER_TYPE = API'); DELETE FROM QD_Stanza; --\n",
              r.out);
}

// The parent sees only the low eight bits of an exit status, so -4 arrives as 256 - 4 = 252. The
// first query has to come before import(), while the tables do not exist yet.
TEST_P(QdconfigDbTest, ResultsBecomeMessages) {
    // A database without configuration tables.
    Result r = qdconfig({"-d", "LOG"});
    EXPECT_EQ(252, r.exit_code); // -4
    EXPECT_NE(std::string::npos, r.out.find("qdconfig: A database operation was not successful.\n"))
        << r.out;
    import();
    // A keyword the configuration files would refuse.
    r = qdconfig({"-c", "[x=1"});
    EXPECT_EQ(253, r.exit_code); // -3
    EXPECT_NE(std::string::npos,
              r.out.find("qdconfig: 2544-013 Configuration errors were found when checking the "
                         "configuration data.\n"))
        << r.out;
    // A data source that does not exist.
    std::string other = dir.write("Other.cfg", "QuendDB = nosuchsource\n");
    r = qdconfig({"-d", "LOG"}, other);
    // The message is the same as for missing tables; the status, 254 against 252, tells the two
    // apart.
    EXPECT_EQ(254, r.exit_code); // -2
    EXPECT_NE(std::string::npos, r.out.find("qdconfig: A database operation was not successful.\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("nosuchsource")) << r.out;
}

// The same configuration from the files and from the database.
void expect_same(QdConfig& files, QdConfig& database) {
    // The comparison starts with the raw keyword values and ends with settings the configuration
    // object reports itself, such as the central managers and the log directory.
    EXPECT_EQ(files.cluster()->globals().values(), database.cluster()->globals().values());
    const auto& a = files.cluster()->stanzas();
    const auto& b = database.cluster()->stanzas();
    // Fatal, because the loop indexes both lists by the size of the first. Stanzas are compared by
    // position, so the database has to keep the order of the file, not just its contents.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].type(), b[i].type()) << i;
        EXPECT_EQ(a[i].name(), b[i].name()) << i;
        EXPECT_EQ(a[i].values(), b[i].values()) << a[i].name();
    }
    EXPECT_EQ(files.mclusterName(), database.mclusterName());
    EXPECT_EQ(files.cluster()->centralManagers(), database.cluster()->centralManagers());
    EXPECT_EQ(files.cluster()->logDirectory(), database.cluster()->logDirectory());
}

TEST_P(QdconfigDbTest, DatabaseGivesWhatTheFilesGive) {
    import();
    QdError* err = nullptr;
    // The expected side, read from the files without the database. The caller owns each loaded
    // configuration, hence the unique_ptr.
    std::unique_ptr<QdConfig> files(QdConfig::loadFile(SAMPLE.c_str(), &err));
    ASSERT_TRUE(files) << (err ? err->text().data() : "");
    std::unique_ptr<QdConfig> database(QdConfig::loadFromDB(db->dsn().c_str(), &err));
    ASSERT_TRUE(database) << (err ? err->text().data() : "");
    expect_same(*files, *database);
    // And as every program loads it: the master file names the database.
    setenv("QUEND_CONFIG", master.c_str(), 1);
    // Unlike the two loads above, this one is given no source and has to find the database by way
    // of QUEND_CONFIG.
    std::unique_ptr<QdConfig> loaded(QdConfig::load(&err));
    unsetenv("QUEND_CONFIG");
    ASSERT_TRUE(loaded) << (err ? err->text().data() : "");
    expect_same(*files, *loaded);
    // The pool is shared by the whole process, so it is closed here, while the fixture's database
    // still exists, and the next test starts without connections to this one.
    QdConfig::terminateDBConnectionPool();
}

// What a master daemon's handlers of the configuration transactions rely
// on: the statistics of the configuration it runs with against the
// database's change times, and the registration of configurator hosts.
TEST_P(QdconfigDbTest, MasterSideSeesChangesAndRegistrations) {
    import();
    setenv("QUEND_CONFIG", master.c_str(), 1);
    QdError* err = nullptr;
    std::unique_ptr<QdConfig> cfg(QdConfig::load(&err));
    ASSERT_TRUE(cfg) << (err ? err->text().data() : "");
    QdConfigStats* stats = cfg->configStats();
    ASSERT_TRUE(stats);
    QdConfigDBTimes* times = cfg->getDBTimes();
    ASSERT_TRUE(times);
    // The baseline: right after loading, neither the database nor the master file counts as
    // changed. Without it the two EXPECT_TRUE checks below would prove little.
    EXPECT_FALSE(stats->differsFrom(*times));
    EXPECT_FALSE(stats->isMasterFileChanged());
    // The times are given back with rel_ref, not deleted, and fetched anew after the change; the
    // statistics stay those of the load.
    times->rel_ref(nullptr);

    // The change is made by another process, so cfg can learn of it only through the database.
    Result r = qdconfig({"-h", "node1", "-c", "speed=3"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    times = cfg->getDBTimes();
    ASSERT_TRUE(times);
    EXPECT_TRUE(stats->differsFrom(*times));
    times->rel_ref(nullptr);
    // The old text is read before the file is rewritten, and only a comment line is added: the
    // master file counts as changed even though no keyword in it differs.
    dir.write("Quend.cfg", slurp(master) + "# changed\n");
    EXPECT_TRUE(stats->isMasterFileChanged());
    stats->rel_ref(nullptr);

    EXPECT_EQ(0, cfg->registerHost("nodeA", "cm1"));
    EXPECT_EQ(0, cfg->registerHost("nodeB", "cm1"));
    EXPECT_EQ(0, cfg->registerHost("nodeA", "cm2")); // once only
    EXPECT_EQ(0, cfg->deregisterHost("nodeB"));
    // Registering a host twice and removing one that is not there both return 0. Of nodeA, nodeB
    // and nodeA again, less nodeB, exactly one nodeA has to remain.
    EXPECT_EQ(0, cfg->deregisterHost("nodeC")); // none: nothing to do
    {
        // The block ends the transaction object before the pool it was made from is terminated.
        TxObject tx(DBConnectionPool::Instance());
        std::vector<std::string> hosts;
        ASSERT_EQ(0, qddb::registeredHosts(tx, hosts));
        EXPECT_EQ(std::vector<std::string>{"nodeA"}, hosts);
    }
    // The configuration is released first and the pool closed last.
    cfg.reset();
    unsetenv("QUEND_CONFIG");
    QdConfig::terminateDBConnectionPool();
}

// The custom metric of the cluster's machine in qdstatus's raw listing.
std::string metric(const Cluster& c) {
    // Asks for two fields of this one host; they come back joined by an exclamation mark, for
    // example the host name followed by !0 and a newline.
    Result r = c.run({program("qdstatus"), "-r", "%n", "%cm", c.hostName()});
    return r.out;
}

TEST_P(QdconfigDbTest, RunningClusterTakesTheChange) {
    Cluster c;
    // The data source from the cfgloc file: -i points the cluster's master
    // file at it.
    dir.write("cfgloc", "DSN = " + db->dsn() + "\n");
    // No -f here: the import takes the files of the cluster's own configuration. The check that
    // follows shows the effect on the master file: the QuendConfigFile line is commented out and a
    // QuendDB line is added.
    Result r = run(c.command({program("qdconfig"), "-i", "-q"}), std::chrono::seconds(60));
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("QuendUserid = root\n#QuendConfigFile = " + c.clusterConfig() +
                  "\nQuendDB = " + db->dsn() + "\n",
              slurp(c.masterConfig()));
    // The files are no longer the source.
    ASSERT_EQ(0, rename(c.clusterConfig().c_str(), (c.clusterConfig() + ".old").c_str()));

    // Started only after the files were moved away, so the negotiator has to come up from the
    // database. The metric of 0 is the value the later change is measured against.
    Child& negotiator = c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    EXPECT_EQ(c.hostName() + "!0\n", metric(c));
    r = run(c.command({program("qdconfig"), "-h", c.hostName(), "-c", "custom_metric=42"}));
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // Until the daemons reread their configuration they keep what they had.
    EXPECT_EQ(c.hostName() + "!0\n", metric(c));
    negotiator.signal(SIGHUP);
    // Waiting for the log line shows that the signal was taken up, but not that the new values are
    // in force yet; the loop below waits for those.
    ASSERT_TRUE(c.waitForLog("NegotiatorLog", "rereading the configuration"));
    std::string now;
    // Asks up to 100 times with 100 ms between, so about ten seconds plus the time of the queries,
    // and stops as soon as 42 appears. now keeps the last answer, so a timeout is reported with
    // what the cluster still said.
    for (int i = 0; i < 100 && (now = metric(c)) != c.hostName() + "!42\n"; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(c.hostName() + "!42\n", now);
}

// The whole suite runs against both databases, so a test added above has to hold for each of them.
INSTANTIATE_TEST_SUITE_P(Databases, QdconfigDbTest,
                         ::testing::Values(ConfigDatabase::SQLITE, ConfigDatabase::POSTGRES),
                         [](const auto& info) {
                             // Puts the database's name into the test name in place of an index.
                             // GoogleTest needs these names to be unique and without spaces or
                             // punctuation.
                             return info.param == ConfigDatabase::SQLITE ? "SQLite" : "PostgreSQL";
                         });

} // namespace
