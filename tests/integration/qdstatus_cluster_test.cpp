// qdstatus against a running cluster: a negotiator, a schedd and a startd on
// this machine, with two more machines configured that run nothing (one of
// them submit-only). What changes from run to run (load, memory, disk,
// times, the host name) is masked before the output is compared.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "../common/Golden.h"
#include "../common/TempDir.h"
#include "Cluster.h"

namespace {

using qdtest::Result;

const uid_t NOBODY = 65534;
const std::string GOLDEN = std::string(QD_TEST_DIR) + "/qdstatus_cluster";

class QdstatusCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "false");
        cluster_.set("STARTD_RUNS_HERE", "false");
        cluster_.set("STARTD_SLOTS", "3");
        cluster_.addLines("schedd_runs_here = true\nstartd_runs_here = true\n"
                          "feature = fast big\npool_list = 1 4\ncustom_metric = 7\n"
                          // Nothing listens on port 1 (tcpmux).
                          "\n[machine zz1-down.example.org]\naddress = 127.0.0.1\n"
                          "startd_runs_here = true\nSTARTD_STREAM_PORT = 1\n"
                          "\n[machine zz2-submit.example.org]\naddress = 127.0.0.1\n"
                          "submit_only = true\n");
        cluster_.set("NEGOTIATOR_INTERVAL", "1");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
        if (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) !=
            "ADrainedStartd")
            cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }

    Result qdstatus(std::vector<std::string> args) {
        args.insert(args.begin(), qdtest::program("qdstatus"));
        return cluster_.run(args);
    }

    // The host name masked: in a table, its cell (cut to width) keeps
    // its width.
    std::string masked(std::string text, size_t width = 0) const {
        if (width) {
            std::string cell = cluster_.hostName().substr(0, width);
            cell.resize(width, ' ');
            std::string to = "HOST";
            to.resize(width, ' ');
            text = replace(text, cell, to);
        }
        return replace(text, cluster_.hostName(), "HOST");
    }
    static std::string replace(std::string text, const std::string& from, const std::string& to) {
        for (size_t at = 0; !from.empty() && (at = text.find(from, at)) != std::string::npos;
             at += to.size())
            text.replace(at, from.size(), to);
        return text;
    }

    // The host name as the raw listing shows it.
    std::string masked_name() const { return cluster_.hostName(); }

  public:
    Result run(const std::vector<std::string>& args) { return qdstatus(args); }

  protected:
    qdtest::Cluster cluster_;
};

// The columns [from, from + width) of every line but the first masked with
// "#" where they hold a character.
std::string mask_column(const std::string& text, size_t from, size_t width) {
    std::string out;
    size_t line = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        if (line++ > 0 && l.size() > from)
            for (size_t i = from; i < from + width && i < l.size(); i++)
                l[i] = '#';
        out += l + (end < text.size() ? "\n" : "");
        at = end + 1;
    }
    return out;
}

TEST_F(QdstatusCluster, StandardListingAndSummary) {
    Result r = qdstatus({});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // The table ends with its first empty line; the load average is
    // columns 53 to 57.
    size_t table_end = r.out.find("\n\n");
    ASSERT_NE(std::string::npos, table_end);
    std::string table = mask_column(masked(r.out.substr(0, table_end + 1), 25), 53, 5);
    std::string out = table + masked(r.out.substr(table_end + 1));
    EXPECT_EQ(qdtest::golden(GOLDEN, "standard.txt", out), out);
    EXPECT_EQ("", r.err);
}

// The values of the long listing that change from run to run, or from
// host to host (the host's own figures are compared in
// scheduling_cluster_test); the NUMA nodes are left out.
std::string mask_long(const std::string& text) {
    static const std::regex varying(
        "^(VirtualMemory|Disk|Tmp|LoadAvg|Total Memory|Memory|FreeRealMemory|Cpus|"
        "ConfigTimeStamp|EnteredCurrentState|TimeStamp|Adapter|LargePageSize|LargePageMemory|"
        "FreeLargePageMemory|PagesFreed|PagesScanned|PagesPagedIn|PagesPagedOut|"
        "ConsumableResources|RSetSupportType)( *)= .+$");
    std::string out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Mcms ", 0) == 0) continue;
        std::smatch m;
        if (std::regex_match(line, m, varying) && line.find("= Thu Jan  1") == std::string::npos)
            line = m[1].str() + m[2].str() + "= #";
        out += line + "\n";
    }
    return out;
}

TEST_F(QdstatusCluster, LongListing) {
    Result r = qdstatus({"-l"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    std::string out = mask_long(masked(r.out));
    EXPECT_EQ(qdtest::golden(GOLDEN, "long.txt", out), out);
    EXPECT_EQ("", r.err);
}

TEST_F(QdstatusCluster, CustomAndRawFormats) {
    // The load average (columns 110 to 116) and the free disk (118 to 129)
    // change from run to run.
    Result f = qdstatus({"-f", "%n", "%sca", "%sta", "%scs", "%sts", "%inq", "%act", "%r", "%mt",
                         "%cm", "%X", "%l", "%d"});
    ASSERT_EQ(0, f.exit_code) << f.out << f.err;
    size_t table_end = f.out.find("\n\n");
    ASSERT_NE(std::string::npos, table_end);
    std::string table =
        mask_column(mask_column(masked(f.out.substr(0, table_end + 1), 25), 110, 7), 118, 12);
    std::string out = table + masked(f.out.substr(table_end + 1));
    EXPECT_EQ(qdtest::golden(GOLDEN, "custom.txt", out), out);

    Result r = qdstatus({"-r", "%n", "%sts", "%scs", "%mt", "%cm", "%X", "%sca", "%o"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // zz1-down's startd never reported: it is absent, not listed.
    EXPECT_EQ("zz2-submit.example.org!None!Down!-1!0!!0!\n"
              "HOST!Idle!Avail!3!7!!1!Linux\n",
              masked(r.out));
}

TEST_F(QdstatusCluster, HostListWithoutSummary) {
    // -W widens the name column to the longest name (here within 25); a
    // machine whose startd never reported is not listed.
    Result r = qdstatus({"-W", "-h", "zz2-submit.example.org", "zz1-down.example.org"});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    EXPECT_EQ(
        "Name                      Schedd InQ  Act Startd Run LdAvg Idle Arch      OpSys    \n"
        "zz2-submit.example.org    Down      0   0 None     0 0.00     0                    \n",
        r.out);
    Result none = qdstatus({"nosuch.example.org"});
    EXPECT_EQ(0, none.exit_code);
    EXPECT_EQ("qdstatus: There is currently no machine status to report.\n", none.out);
}

// The raw line of this host, polled until it reads want (at most 30 s).
bool wait_for_line(QdstatusCluster& t, const std::vector<std::string>& args,
                   const std::string& want, std::string& last) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        Result r = t.run(args);
        last = r.out;
        if (r.out.find(want) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST_F(QdstatusCluster, ARunningStep) {
    qdtest::TempDir work;
    ASSERT_EQ(0, chmod(work.path().c_str(), 0755));
    ASSERT_EQ(0, chown(work.path().c_str(), NOBODY, NOBODY));
    std::string job = work.write("sleep.cmd", "# @quend executable = /bin/sleep\n"
                                              "# @quend arguments = 60\n"
                                              "# @quend queue\n");
    ASSERT_EQ(0, chown(job.c_str(), NOBODY, NOBODY));
    qdtest::Command c = cluster_.command({qdtest::program("qdsubmit"), "sleep.cmd"});
    c.cwd = work.path();
    c.uid = NOBODY;
    c.gid = NOBODY;
    Result sub = qdtest::run(c);
    ASSERT_EQ(0, sub.exit_code) << sub.out << sub.err;
    // One of the three slots in use; the job is in the queue and active.
    std::string last;
    EXPECT_TRUE(wait_for_line(*this, {"-r", "%n", "%sts", "%r", "%inq", "%act"},
                              masked_name() + "!Running!1!1!1\n", last))
        << last;
    Result l = qdstatus({"-l", cluster_.hostName()});
    EXPECT_TRUE(std::regex_search(
        l.out, std::regex("\nRunning Steps       = " +
                          std::regex_replace(cluster_.hostName(), std::regex("\\."), "\\.") +
                          "\\.[0-9]+\\.0\n")))
        << l.out;
    EXPECT_NE(std::string::npos, l.out.find("\nAvailableClasses    = No_Class(2) \n")) << l.out;
    // Pending or running at the schedd by now, as its startd reports it.
    EXPECT_NE(std::string::npos, l.out.find("\nTotalJobs           = 1\n")) << l.out;
}

TEST_F(QdstatusCluster, ADrainedStartd) {
    qdtest::Child startd(cluster_.command({"/usr/bin/setpriv", "--pdeathsig", "KILL",
                                           qdtest::program("Quend_startd"), "-f", "-d", "-c",
                                           cluster_.path("comm")}));
    ASSERT_TRUE(qdtest::Cluster::waitForPort(cluster_.port("STARTD_STREAM_PORT"),
                                             std::chrono::seconds(10)));
    Result r = qdstatus({"-r", "%n", "%sts", "%sta"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find(masked_name() + "!Drained!1\n")) << r.out;
    r = qdstatus({"-f", "%n", "%sts", cluster_.hostName()});
    EXPECT_NE(std::string::npos, r.out.find(" Drned ")) << r.out;
    startd.signal(SIGTERM);
    EXPECT_EQ(0, startd.wait(std::chrono::seconds(10)).signal);
}

} // namespace
