// qdconfig's command line, its preconditions, and what -i does to the
// master configuration file (a SQLite data source of the test's own).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "ConfigDatabase.h"
#include "Harness.h"

using namespace qdtest;

namespace {

const std::string USAGE =
    "qdconfig: Usage: qdconfig -? | -H | -v | -i [-q] [-f config_file_list] [-t topology_file] | "
    "[-h hostlist] {-d keywords ... | -c keyword=value ...}\n";

// A file that cannot be opened gives an empty string, so a missing master file shows up as a text
// mismatch in the comparison.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class QdconfigTest : public ::testing::Test {
  protected:
    // Only the cluster file is written here. The master file and cfgloc are just paths, because
    // their absence is itself a case: the first run of Preconditions needs no master file, and
    // other tests let -i create or rewrite it. QUEND_CFGLOC is set in the test process itself, so
    // TearDown has to remove it before the next test.
    void SetUp() override {
        db = std::make_unique<ConfigDatabase>(ConfigDatabase::SQLITE, dir, nullptr);
        master = dir.file("Quend.cfg");
        cfgloc = dir.file("cfgloc");
        cluster = dir.write("Quend_config", "LOG = /tmp\n[machine n1]\nfeature = a\n");
        setenv("QUEND_CFGLOC", cfgloc.c_str(), 1);
    }
    void TearDown() override { unsetenv("QUEND_CFGLOC"); }

    // The input becomes the program's standard input and answers the questions -i asks without -q.
    // When a uid is given, the group gets the same number, so 65534 runs as 65534:65534.
    Result qdconfig(const std::vector<std::string>& args, const std::string& input = "",
                    std::optional<uid_t> uid = {}) {
        Command c;
        c.argv = {program("qdconfig")};
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        setEnv(c.env, "QUEND_CONFIG", master);
        c.input = input;
        c.uid = uid;
        if (uid) c.gid = *uid;
        return run(c, std::chrono::seconds(60));
    }

    // Declared before db, so it is destroyed after it: the data source is built with this
    // directory.
    TempDir dir;
    std::unique_ptr<ConfigDatabase> db;
    std::string master, cfgloc, cluster;
};

TEST_F(QdconfigTest, CommandLine) {
    // With a master file and a data source in place, a refusal below comes from the arguments and
    // not from the checks that Preconditions covers.
    dir.write("Quend.cfg", "QuendDB = " + db->dsn() + "\n");
    std::string conflict =
        "qdconfig: 2512-038 The %s option and the %s option are not compatible.\n";
    // Works on a copy of the template. Once the first %s is replaced, the same search finds the
    // second, so "-i" and "-c" give "The -i option and the -c option are not compatible." followed
    // by the usage.
    auto conflicting = [&](const char* a, const char* b) {
        std::string t = conflict;
        t.replace(t.find("%s"), 2, a);
        t.replace(t.find("%s"), 2, b);
        return t + USAGE;
    };
    // The status is 1 for -? and for conflicting options, and 255 for the other malformed command
    // lines. A conflict names its two options in a fixed order, so "-c A=1 -i" still reports -i
    // first.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out; // "" here: the short usage
    } cases[] = {
        {{"-?"}, 1, ""},
        {{"-d", "A", "-?"}, 1, ""},
        {{"-q"}, 255, ""},
        {{"-i", "-c", "A=1"}, 1, conflicting("-i", "-c")},
        {{"-c", "A=1", "-i"}, 1, conflicting("-i", "-c")},
        {{"-d", "A", "-c", "B=1"}, 1, conflicting("-d", "-c")},
        {{"-c", "B=1", "-d", "A"}, 1, conflicting("-d", "-c")},
        {{"-i", "-d", "A"}, 1, conflicting("-i", "-d")},
        {{"-d", "A", "-i"}, 1, conflicting("-i", "-d")},
        {{"-d"}, 255, ""},
        {{"-c"}, 255, ""},
        {{"-f"}, 255, ""},
        {{"-h"}, 255, ""},
        {{"-i", "-t"}, 255, ""},
        {{"word"}, 255, ""},
        {{"-x"}, 255, ""},
        {{"-f", "a", "-d", "A"}, 255, ""},
        {{"-t", "a", "-c", "A=1"}, 255, ""},
        {{"-h", "n1"}, 255, ""},
        {{"-h", "n1", "-i"}, 255, ""},
        {{"-c", "A"}, 255, ""},
        {{"-c", "=A"}, 255, ""},
        {{"-c", "A>=1"}, 255, ""},
        {{"-c", "A", "B=1"}, 255, ""},
    };
    for (const Case& c : cases) {
        Result r = qdconfig(c.args);
        std::string shown;
        for (const std::string& a : c.args)
            shown += a + " ";
        EXPECT_EQ(c.status, r.exit_code) << shown << r.out << r.err;
        // An empty expectation stands for the usage text, so a run that prints nothing fails here.
        EXPECT_EQ(c.out.empty() ? USAGE : c.out, r.out) << shown;
    }

    Result help = qdconfig({"-H"});
    EXPECT_EQ(0, help.exit_code);
    // Position 0 means the output begins with this text. USAGE already ends in a newline, so the
    // added one requires a blank line before the options.
    EXPECT_EQ(0u, help.out.find(USAGE + "\n            Options:\n")) << help.out;
    // Alone, -x ends with 255; after -v it does no harm, so the version request wins.
    Result version = qdconfig({"-v", "-x"});
    EXPECT_EQ(0, version.exit_code);
    EXPECT_NE(std::string::npos, version.out.find("qdconfig")) << version.out;
    // The keyword holds two bytes above 127. The refusal is expected without the usage text,
    // unlike the errors in the table.
    Result ascii = qdconfig({"-d", "K\xc3\xa9"});
    EXPECT_EQ(255, ascii.exit_code);
    EXPECT_EQ("qdconfig: 2512-297 The arguments of this command contain characters not in the "
              "ASCII character set. Exiting.\n",
              ascii.out);
}

TEST_F(QdconfigTest, Preconditions) {
    // No master file, then one without QuendDB (-c and -d).
    Result r = qdconfig({"-d", "A"});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("qdconfig: 2539-355 Error processing configuration file. Quend.cfg\n", r.out);
    dir.write("Quend.cfg", "QuendUserid = quend\n");
    r = qdconfig({"-h", "n1", "-c", "A=1"});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("qdconfig: 2544-017 A value for the keyword QuendDB is not specified in the master "
              "configuration file.\n",
              r.out);
    // -i: for root only; a data source is needed.
    r = qdconfig({"-i", "-q"}, "", 65534);
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("qdconfig: 2539-615 The -i command must be run as root.\n", r.out);
    // The value none counts as no data source, and no cfgloc exists in this test to supply one.
    // The file must come out of the refused -i unchanged.
    dir.write("Quend.cfg", "QuendUserid = quend\nQuendDB = none\n");
    r = qdconfig({"-i", "-q"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdconfig: 2544-011 No Data Source Name (DSN) was provided to identify the database "
              "which will contain Quendar database tables.\n",
              r.out);
    EXPECT_EQ("QuendUserid = quend\nQuendDB = none\n", slurp(master));
}

TEST_F(QdconfigTest, MasterFileNamesTheDataSource) {
    dir.write("cfgloc", "DSN = " + db->dsn() + "\n");
    // The comment line mentions QuendDB, and QuendConfigShmKey shares its beginning with
    // QuendConfigFile. Both must survive as they are, while the two real settings are commented
    // out and the new QuendDB, taken from cfgloc, is added at the end.
    const std::string before = "# QuendDB is the data source\n"
                               "QuendUserid = quend\n"
                               "QuendDB = olddb\n"
                               "QuendConfigShmKey = 0\n"
                               "QuendConfigFile = " +
                               cluster + "\n";
    dir.write("Quend.cfg", before, 0640);
    // Changing the owner needs root, as -i does. An owner other than root shows whether the
    // rewritten file keeps its owner and group; a file newly made by root would belong to 0.
    ASSERT_EQ(0, chown(master.c_str(), 65534, 65534));
    Result r = qdconfig({"-i", "-q"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ("# QuendDB is the data source\n"
              "QuendUserid = quend\n"
              "#QuendDB = olddb\n"
              "QuendConfigShmKey = 0\n"
              "#QuendConfigFile = " +
                  cluster + "\nQuendDB = " + db->dsn() + "\n",
              slurp(master));
    struct stat st;
    ASSERT_EQ(0, stat(master.c_str(), &st));
    // The mask drops the file type bits and keeps the permission bits.
    EXPECT_EQ(0640u, st.st_mode & 07777);
    EXPECT_EQ(65534u, st.st_uid);
    EXPECT_EQ(65534u, st.st_gid);
    // The cluster file of the master file went into the database.
    r = qdconfig({"-h", "n1", "-d", "feature"});
    EXPECT_EQ("n1:feature = a\n", r.out);

    // Refusing to replace the data rolls the file back, text and mode; the
    // end of the input is a no.
    dir.write("Quend.cfg", before, 0600);
    for (const char* answer : {"n\n", "", "maybe\nN\n"}) {
        r = qdconfig({"-i"}, answer);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_EQ(before, slurp(master)) << answer;
        ASSERT_EQ(0, stat(master.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_NE(std::string::npos, r.out.find("Do you want to replace the Quendar "
                                                "configuration data? (y/n): "))
            << r.out;
        EXPECT_NE(std::string::npos, r.out.find("qdconfig: The database was not initialized.\n"));
    }
    // Here r is the result of the last answer, "maybe" and then "N", the one that makes the
    // program ask again.
    EXPECT_NE(std::string::npos, r.out.find("Enter y or n: "));
    // Yes to both questions.
    r = qdconfig({"-i"}, "y\nyes\n");
    EXPECT_EQ(0, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Continue? (y/n): qdconfig: The database "
                                            "initialization has completed.\n"))
        << r.out;

    // A data source that cannot be reached: the roll-back.
    dir.write("cfgloc", "DSN = nosuchsource\n");
    dir.write("Quend.cfg", before, 0640);
    r = qdconfig({"-i", "-q"});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_NE(std::string::npos,
              r.out.find("qdconfig: 2544-001 Cannot connect to the database defined by the DSN "
                         "stanza nosuchsource.\n"))
        << r.out;
    EXPECT_EQ(before, slurp(master));
}

TEST_F(QdconfigTest, MasterFileCreatedAndConfigurationErrors) {
    // No master file is written, so -i has to create it, and it keeps the file even though the
    // configuration is then rejected.
    dir.write("cfgloc", "DSN = " + db->dsn() + "\n");
    // The second line is no keyword assignment, so the message must begin with the file's path and
    // ":2: ".
    std::string bad = dir.write("bad", "LOG = /tmp\nnot a keyword line\n");
    Result r = qdconfig({"-i", "-q", "-f", bad});
    EXPECT_EQ(253, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find(bad + ":2: ")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("qdconfig: 2544-013 ")) << r.out;
    // A file it created has nothing to roll back to.
    EXPECT_EQ("QuendUserid = quend\nQuendGroupid = quend\nQuendDB = " + db->dsn() + "\n",
              slurp(master));
    // No file at all to initialise from (the user quend may have one).
    if (!getpwnam("quend")) {
        r = qdconfig({"-i", "-q"});
        EXPECT_EQ(0, r.exit_code);
        EXPECT_NE(std::string::npos,
                  r.out.find("qdconfig: 2544-012 No configuration files are found for "
                             "initializing the database.\n"))
            << r.out;
    }
}

TEST_F(QdconfigTest, TopologyFileJoinsTheFiles) {
    dir.write("Quend.cfg", "QuendDB = " + db->dsn() + "\n");
    std::string second = dir.write("second", "[machine n2]\nfeature = b\n");
    // TOPO_KEY is set for no particular machine, so the query for n1 below reports it as the
    // configured default and not as a value of n1.
    std::string topo = dir.write("topology", "qd-config:\nTOPO_KEY = from topology\n"
                                             "qd-regions: r1\nregion = n1 n2\n");
    Result r = qdconfig({"-i", "-q", "-f", cluster, second, "-t", topo});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("following file or files:\n" + cluster + "\n" + second +
                                            "\n" + topo + "\n\n"))
        << r.out;
    r = qdconfig({"-h", "n1", "n2", "-d", "feature", "TOPO_KEY", "ADMIN_FILE"});
    EXPECT_EQ(0, r.exit_code);
    // Only the beginning is compared, up to "Quend_admin.", because the rest of that temporary
    // name is not known beforehand.
    EXPECT_EQ(0u, r.out.find("n1:feature = a\n"
                             "No configured value has been set for TOPO_KEY on n1.\n"
                             "The configured default value: from topology is used.\n"
                             "No configured value has been set for ADMIN_FILE on n1.\n"
                             "The configured default value: /tmp/Quend_admin."))
        << r.out;
    // The temporary files are gone.
    size_t at = r.out.find("/tmp/Quend_admin.");
    // The search for " is used" starts at the path, since the TOPO_KEY line above contains the
    // same words. If the path is missing, at is npos and substr throws, which also fails the test.
    std::string admin = r.out.substr(at, r.out.find(" is used", at) - at);
    EXPECT_NE(0, access(admin.c_str(), F_OK)) << admin;
}

} // namespace
