// The central manager's answers when a machine does not answer: a machine
// whose daemons' ports take no connection (a listening socket whose queue
// is full never completes a handshake, as a host that drops packets). The
// commands answer within a bound; a machine whose startd never reported is
// absent, one that reported before is Down since it stopped answering.
// Also the cluster answer's disabled negotiator interval and a class limit
// above 2 GiB.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"

namespace {

using qdtest::Cluster;
using qdtest::Result;
using namespace std::chrono_literals;

int listener(int port, int backlog) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, backlog) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A port that takes no connection: a listening socket that is never
// accepted from, its queue filled by one connection of its own, so that
// further handshakes are dropped and a client waits for its own timeout.
class Blackhole {
  public:
    explicit Blackhole(int port) : fd_(listener(port, 0)), filler_(connect_to(port)) {}
    ~Blackhole() {
        if (filler_ >= 0) close(filler_);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0 && filler_ >= 0; }

  private:
    int fd_, filler_;
};

class DeadMachine : public ::testing::Test {
  protected:
    void SetUp() override {
        schedd_port_ = Cluster::freePort();
        startd_port_ = Cluster::freePort();
        cluster_.set("STARTD_SLOTS", "2");
        cluster_.addLines("schedd_runs_here = true\nstartd_runs_here = true\nclass = big(2)\n"
                          "\n[machine zz-dead.example.org]\naddress = 127.0.0.1\n"
                          "schedd_runs_here = true\nstartd_runs_here = true\n"
                          "SCHEDD_STREAM_PORT = " +
                          std::to_string(schedd_port_) +
                          "\nSTARTD_STREAM_PORT = " + std::to_string(startd_port_) +
                          "\n\n[class big]\nas_limit = 4gb, 2gb\n"
                          "data_limit = 3gb\n");
        schedd_hole_ = std::make_unique<Blackhole>(schedd_port_);
        ASSERT_TRUE(schedd_hole_->ok());
    }

    void start() {
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
        cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }

    // Runs a command and checks that it answered, within 3 s.
    Result timed(const std::string& program, std::vector<std::string> args) {
        args.insert(args.begin(), qdtest::program(program));
        auto began = std::chrono::steady_clock::now();
        Result r = cluster_.run(args);
        auto took = std::chrono::steady_clock::now() - began;
        EXPECT_LT(took, 3s) << program << " took "
                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
        EXPECT_EQ(0, r.exit_code) << program << "\n" << r.out << r.err;
        return r;
    }

    Cluster cluster_;
    int schedd_port_ = 0, startd_port_ = 0;
    std::unique_ptr<Blackhole> schedd_hole_;
};

TEST_F(DeadMachine, CommandsAnswerInTimeAndTheMachineIsAbsent) {
    Blackhole startd_hole(startd_port_);
    ASSERT_TRUE(startd_hole.ok());
    start();
    // The bound holds however often the machine is asked.
    for (int round = 0; round < 2; round++) {
        Result s = timed("qdstatus", {});
        EXPECT_EQ(std::string::npos, s.out.find("zz-dead.example.org    ")) << s.out;
        EXPECT_NE(std::string::npos,
                  s.out.find("The following machine is absent\nzz-dead.example.org\n"))
            << s.out;
        Result l = timed("qdstatus", {"-l"});
        EXPECT_EQ(std::string::npos, l.out.find("zz-dead")) << l.out;
        EXPECT_NE(std::string::npos, l.out.find("Name                = " + cluster_.hostName()))
            << l.out;
        Result h = timed("qdstatus", {"zz-dead.example.org"});
        EXPECT_EQ("qdstatus: There is currently no machine status to report.\n", h.out);
        timed("qdq", {});
        Result c = timed("qdclass", {});
        EXPECT_NE(std::string::npos, c.out.find("big ")) << c.out;
    }
}

TEST_F(DeadMachine, AMachineThatReportedIsDownSinceItStopped) {
    // This host's startd answers first and then stops; a relay cannot stand
    // in for it, since a request's credential names the port it is sent to.
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    qdtest::Child& startd =
        cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    const std::string host = cluster_.hostName();
    time_t before = time(nullptr);
    Result up = timed("qdstatus", {"-r", "%n", "%sts"});
    EXPECT_NE(std::string::npos, up.out.find(host + "!Idle\n")) << up.out;
    cluster_.stopDaemon(startd);
    Result r = timed("qdstatus", {"-r", "%n", "%sts", "%sta"});
    EXPECT_NE(std::string::npos, r.out.find(host + "!Down!0\n")) << r.out;
    Result l = timed("qdstatus", {"-l", host});
    EXPECT_NE(std::string::npos, l.out.find("State               = Down\n")) << l.out;
    // Entered when the central manager found it down, not at the epoch.
    size_t at = l.out.find("EnteredCurrentState = ");
    ASSERT_NE(std::string::npos, at) << l.out;
    std::string when = l.out.substr(at + 22, l.out.find('\n', at) - at - 22);
    EXPECT_EQ(std::string::npos, when.find("1970")) << when;
    struct tm tm {};
    char year[8];
    localtime_r(&before, &tm);
    strftime(year, sizeof year, "%Y", &tm);
    EXPECT_NE(std::string::npos, when.find(year)) << when;
    // The summary counts it among the machines present: only the machine
    // that never reported is absent.
    Result s = timed("qdstatus", {});
    EXPECT_NE(std::string::npos,
              s.out.find("The following machine is absent\nzz-dead.example.org\n"))
        << s.out;
}

TEST_F(DeadMachine, ClassLimitsAbove2GiBAndADisabledInterval) {
    Blackhole startd_hole(startd_port_);
    cluster_.set("NEGOTIATOR_INTERVAL", "0");
    start();
    Result c = timed("qdclass", {"-l"});
    EXPECT_NE(std::string::npos, c.out.find("                As_limit: 4 gb, 2 gb\n")) << c.out;
    EXPECT_NE(std::string::npos, c.out.find("              Data_limit: 3 gb, 3 gb\n")) << c.out;
    Result s = timed("qdstatus", {});
    EXPECT_NE(std::string::npos, s.out.find("Negotiator interval has been disabled.")) << s.out;
}

} // namespace
