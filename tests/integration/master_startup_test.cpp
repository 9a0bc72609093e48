// Quend_master's command line and the start-up checks on the terminal, as
// a table: each case a configuration, a command line and what the master
// prints and ends with.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "MasterCluster.h"

using namespace qdtest;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;

namespace {

// Holds a TCP port of this machine while it lives.
class BusyPort {
  public:
    // A port that is already taken makes the constructor throw, which fails the test instead of
    // letting a case pass because of some other program's socket.
    explicit BusyPort(int port) {
        // Close-on-exec keeps a master started by the test from inheriting this socket, which
        // would hold the port for as long as that child lives.
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // Binding the wildcard address claims the port on all IPv4 addresses of the machine, so it
        // doesn't matter which of them the master tries.
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons((uint16_t)port);
        if (bind(fd_, (sockaddr*)&a, sizeof a) != 0 || listen(fd_, 1) != 0)
            throw std::runtime_error("cannot hold port " + std::to_string(port));
    }
    ~BusyPort() { close(fd_); }

  private:
    int fd_ = -1;
};

// The rows of the table fill this by position, so a new field must go at the end with a default,
// as not_out does, or all rows shift.
struct StartupCase {
    const char* what;
    Words args;
    // Values pass through expand, so "DIR/Quend.cfg" names a file of the row's own cluster. An
    // empty value is how a row leaves a keyword unset.
    std::vector<std::pair<std::string, std::string>> keywords;
    // Unlike the keywords, these values are used as written, without placeholders.
    std::vector<std::pair<std::string, std::string>> env;
    Words busy; // port keywords held while the master starts
    bool as_nobody;
    int exit_code;
    // Each text may stand anywhere in its stream and extra output is accepted, so an empty list
    // checks nothing. It does not demand silence.
    Words out, err; // texts expected; "PORT:KEYWORD" stands for that port
    // Looked for in both streams and without expansion, so a placeholder here would be searched
    // for literally.
    Words not_out = {};
};

// Fills in what is known only once a row's cluster exists. With port 5000, "port
// PORT:MASTER_STREAM_PORT\n" becomes "port 5000\n".
std::string expand(const MasterCluster& c, std::string text) {
    std::smatch m;
    // Each pass replaces the first match, and the loop ends because the digits put in no longer
    // match. The keyword runs on over capitals and underscores, so another character, such as a
    // newline, must follow it in the text.
    while (std::regex_search(text, m, std::regex("PORT:([A-Z_]+)")))
        text = m.prefix().str() + std::to_string(c.port(m[1])) + m.suffix().str();
    // The slash is part of the pattern and is put back, so a bare DIR stays as it is.
    text = std::regex_replace(text, std::regex("DIR/"), c.dir() + "/");
    // HOST is replaced even inside a longer word, so expected texts can't use these capitals for
    // anything else.
    return std::regex_replace(text, std::regex("HOST"), c.hostName());
}

const char* const USAGE = "Usage: Quend_master [-f] [-n] [-t] [-d] [-q] [-v] [-V]\n";

// Several rows where the master refuses to start, such as MASTER not set, still expect exit code
// 0. There the error text, not the code, shows that the check took effect.
TEST(MasterStartup, CommandLineAndStartupChecks) {
    // Rows without -f go through the background start. In the first row every letter is one the
    // usage lists, so no unknown letter explains the refusal. The row with two ports expects
    // startd before schedd, although busy names them the other way round.
    std::vector<StartupCase> cases = {
        {"seven words",
         {"-f", "-n", "-t", "-d", "-q", "-n", "-t"},
         {},
         {},
         {},
         false,
         1,
         {},
         {USAGE}},
        {"a word without '-'", {"-f", "x"}, {}, {}, {}, false, 1, {}, {USAGE}},
        {"an unknown letter", {"-f", "-z"}, {}, {}, {}, false, 1, {}, {USAGE}},
        {"-C without its directory", {"-f", "-C"}, {}, {}, {}, false, 1, {}, {USAGE}},
        {"-v, also in the background",
         {"-v"},
         {},
         {},
         {},
         false,
         0,
         {"Quend_master     1.1.0.0  "},
         {}},
        {"-c checks the configuration", {"-f", "-c"}, {}, {}, {}, false, 0, {}, {}},
        {"-c without a configuration",
         {"-f", "-c"},
         {},
         {{"QUEND_CONFIG", "/nonexistent/Quend.cfg"}},
         {},
         false,
         1,
         {},
         {"2512-023 Could not obtain configuration data."}},
        {"not root",
         {"-f"},
         {},
         {},
         {},
         true,
         1,
         {},
         {"The Quend_master binary must be owned by root and have its set-user-id bit set.\n"}},
        {"two ports in use",
         {"-f", "-q"},
         {},
         {},
         {"SCHEDD_STREAM_PORT", "STARTD_STREAM_PORT"},
         false,
         1,
         {},
         {"Quendar daemons are already running on this machine or the ports they require are "
          "already in use.\nThe following daemons must be killed, or the corresponding ports "
          "made available, before startup can continue:\n\tQuend_startd, port "
          "PORT:STARTD_STREAM_PORT\n\tQuend_schedd, port PORT:SCHEDD_STREAM_PORT\nQuendar not "
          "started.\n"}},
        // The parent of the background start ends with the child's status.
        {"a port in use, in the background",
         {"-q"},
         {},
         {},
         {"MASTER_STREAM_PORT"},
         false,
         1,
         {},
         {"\tQuend_master, port PORT:MASTER_STREAM_PORT\nQuendar not started.\n"}},
        {"START_DAEMONS false, with the version and central manager lines",
         {"-f"},
         {{"START_DAEMONS", "false"}},
         {},
         {},
         false,
         1,
         {"Quend_master     1.1.0.0  ", "CentralManager = HOST\n"},
         {"START_DAEMONS flag was set to False.  Exiting.\n"}},
        {"-q leaves out the version and central manager lines",
         {"-f", "-q"},
         {{"START_DAEMONS", "false"}},
         {{"MALLOCTYPE", "buckets"}, {"QD_MALLOCTYPE", "buckets"}},
         {},
         false,
         1,
         {},
         {"START_DAEMONS flag was set to False.  Exiting.\n"},
         {"CentralManager", "Quend_master     1.1.0.0", "MALLOCTYPE"}},
        {"MASTER not set",
         {"-f", "-q"},
         {{"MASTER", ""}},
         {},
         {},
         false,
         0,
         {},
         {"MASTER not specified in config file.\nQuendar will be terminated\n"}},
        {"MASTER not executable",
         {"-f", "-q"},
         {{"MASTER", "DIR/Quend.cfg"}},
         {},
         {},
         false,
         0,
         {},
         {"MASTER=DIR/Quend.cfg: cannot execute, accessx rc = -1, errno = 13\n"}},
        {"MASTER_LOG not set",
         {"-f", "-q"},
         {{"MASTER_LOG", ""}},
         {},
         {},
         false,
         0,
         {},
         {"MASTER_LOG not specified in config file.\n"}},
        {"no administrators",
         {"-f", "-q"},
         {{"QUEND_ADMIN", ""}},
         {},
         {},
         false,
         0,
         {},
         {"QUEND_ADMIN not specified in config file\n"}},
        {"no primary central manager",
         {"-f", "-q"},
         {{"CENTRAL_MANAGER_LIST", ""}},
         {},
         {},
         false,
         0,
         {},
         {"Cannot get name of Primary Central Manager. Cannot continue.\n"}},
        {"a daemon program that cannot run",
         {"-f", "-q"},
         {{"SCHEDD", "/nonexistent/Quend_schedd"}},
         {},
         {},
         false,
         0,
         {},
         {"Quend_schedd=/nonexistent/Quend_schedd: cannot execute. accessx rc = -1, errno = 2\n",
          "Quendar will be terminated.\n"}},
        {"a startd whose starter cannot run",
         {"-f", "-q"},
         {{"STARTER", "/nonexistent/starter"}},
         {},
         {},
         false,
         0,
         {},
         {"Quend_starter=/nonexistent/starter: cannot execute."}},
        {"DCE security",
         {"-f", "-q"},
         {{"SECURITY_MECHANISM", "dce"}},
         {},
         {},
         false,
         0,
         {},
         {"Quend_master: 2512-047 Version 1.1.0.0 of Quendar for Linux does not support DCE "
          "security.\nQuendar will be terminated.\n"}},
        {"MALLOCTYPE set",
         {"-f", "-q"},
         {},
         {{"MALLOCTYPE", "buckets"}},
         {},
         false,
         0,
         {},
         {"MALLOCTYPE = buckets\nQuendar daemons cannot be run with environment variable "
          "MALLOCTYPE set. Quendar has NOT been started.\n"}},
        {"large pages",
         {"-f", "-q"},
         {},
         {{"LDR_CNTRL", "LARGE_PAGE_DATA=Y"}},
         {},
         false,
         0,
         {},
         {"LDR_CNTRL = LARGE_PAGE_DATA=Y\nQuendar daemons cannot be run with large pages "
          "enabled.\n"}},
        {"-E without the resource manager's commands",
         {"-f", "-E"},
         {},
         {},
         {},
         false,
         1,
         {"***********************************************\nHOST\nQuend_master     1.1.0.0  "},
         {"/opt/orvexqd/Quend/resmgr/full/bin does not exist; version option cannot complete.\n"}},
        {"-V without BIN",
         {"-f", "-V"},
         {{"BIN", ""}},
         {},
         {},
         false,
         1,
         {"Quend_schedd     1.1.0.0  ", "Quend_negotiator 1.1.0.0  "},
         {"BIN not specified in config file; version option cannot complete.\n"}},
        {"-V lists the daemons and the commands of BIN",
         {"-f", "-V"},
         {},
         {},
         {},
         false,
         0,
         {"Quend_schedd     1.1.0.0  ", "Quend_startd     1.1.0.0  ", "Quend_negotiator 1.1.0.0  ",
          "qdcancel         1.1.0.0  ", "qdstatus         1.1.0.0  ", "qdsubmit         1.1.0.0  "},
         {}},
    };
    // A failed ASSERT leaves the whole test and the remaining rows don't run, while a failed
    // EXPECT lets the row and the loop go on.
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new cluster for each row keeps one row's keywords from reaching the next.
        MasterCluster cluster;
        for (auto& [k, v] : c.keywords)
            cluster.set(k, expand(cluster, v));
        // Pointers are needed because BusyPort has a destructor and so no implicit move: a growing
        // vector of plain objects would copy them, and destroying the old copies would close the
        // sockets. The ports stay held until the end of the iteration, past the master's run.
        std::vector<std::unique_ptr<BusyPort>> held;
        for (const std::string& k : c.busy)
            held.push_back(std::make_unique<BusyPort>(cluster.port(k)));
        Command cmd = cluster.command({program("Quend_master")});
        for (const std::string& a : c.args)
            cmd.argv.push_back(a);
        // These go into the command's environment, after command() has built it, so a row's
        // QUEND_CONFIG has the last word.
        for (auto& [k, v] : c.env)
            setEnv(cmd.env, k, v);
        if (c.as_nobody) cmd.uid = cmd.gid = 65534;
        // Every row expects the master to end by itself. One that starts up and keeps running
        // shows as a timeout.
        Result r = run(cmd, 30s);
        ASSERT_FALSE(r.timed_out) << r.out << r.err;
        EXPECT_EQ(c.exit_code, r.exit_code) << r.out << r.err;
        for (const std::string& t : c.out)
            EXPECT_NE(std::string::npos, r.out.find(expand(cluster, t))) << t << "\n" << r.out;
        // A long text is matched as one piece, so the row with two ports also fixes the order of
        // the daemons and the line breaks between them.
        for (const std::string& t : c.err)
            EXPECT_NE(std::string::npos, r.err.find(expand(cluster, t))) << t << "\n" << r.err;
        for (const std::string& t : c.not_out)
            EXPECT_EQ(std::string::npos, (r.out + r.err).find(t)) << t << "\n" << r.out << r.err;
        // Whatever it did, nothing of it runs on.
        EXPECT_TRUE(cluster.daemons().empty());
    }
}

TEST(MasterStartup, ACommunicationDirectoryNotOpenToAllUsersEndsTheMasterWithMail) {
    MasterCluster cluster;
    // Mode 0755 takes write permission from group and others, and this must be in place before the
    // master makes its check.
    ASSERT_EQ(0, chmod(cluster.path("comm").c_str(), 0755));
    Result r = cluster.run({program("Quend_master"), "-f", "-q"}, 30s);
    EXPECT_EQ(1, r.exit_code) << r.err;
    // 13 is EACCES on Linux. The text stops at the bracket, leaving what follows it open, and is
    // expected both on the terminal and in the mail.
    std::string first = "Access is not permitted for all users to the communication directory " +
                        cluster.path("comm") +
                        " specified by the COMM configuration keyword. errno=13 [";
    EXPECT_NE(std::string::npos, r.err.find(first)) << r.err;
    EXPECT_TRUE(cluster.daemons().empty());
    // The skip comes after the terminal checks, so those still count on a machine where the mail
    // can't be read.
    if (!MasterCluster::mailSpooled()) GTEST_SKIP() << "a sendmail program takes the mail here";
    // Read once, without waiting: the mail has to be there by the time the master has ended.
    std::string mail = cluster.mail();
    EXPECT_NE(std::string::npos, mail.find(first)) << mail;
    EXPECT_NE(std::string::npos,
              mail.find("Quendar daemons cannot run on " + cluster.hostName() +
                        " with this communication directory access problem.\n\nThe \"COMM\" "
                        "keyword in the configuration file must be changed on " +
                        cluster.hostName() + "\n"))
        << mail;
}

} // namespace
