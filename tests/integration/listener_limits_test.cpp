// What a daemon's listener grants a peer that has not shown a credential:
// a few seconds for its first request, a bounded number of connections per
// address, and a bounded number of log lines for its refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "api/StepTx.h"
#include "core/Identity.h"
#include "core/Listener.h"
#include "core/NetStream.h"
#include "core/Socket.h"

namespace {

using qdtest::Cluster;

// A connection to port on loopback from the source address from
// (127.0.0.2: another peer than the commands of this host); -1 on failure.
int connect_from(const char* from, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, from, &a.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || connect(fd, (sockaddr*)&to, sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the daemon ended the connection within ms.
bool closed_within(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class ListenerLimits : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = cluster_.port("SCHEDD_STREAM_PORT");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", port_);
    }
    void TearDown() override {
        for (int fd : idle_)
            close(fd);
    }
    Cluster cluster_;
    int port_ = 0;
    std::vector<int> idle_;
};

TEST_F(ListenerLimits, IdleConnectionsWithoutACredentialDoNotShutTheDaemon) {
    for (int i = 0; i < QD_MAX_CONNECTIONS; i++) {
        int fd = connect_from("127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        idle_.push_back(fd);
    }
    // Past its share the peer's connections are closed at once.
    int closed = 0;
    for (int fd : idle_)
        if (closed_within(fd, 200)) closed++;
    EXPECT_GE(closed, QD_MAX_CONNECTIONS - QD_MAX_PEER_CONNECTIONS);
    // The daemon still answers others meanwhile.
    auto start = std::chrono::steady_clock::now();
    qdtest::Result r = cluster_.run({qdtest::program("qdtest_query_jobs"), "schedd"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // And the rest are dropped after a few seconds without a first request.
    int dropped = 0;
    for (int fd : idle_)
        if (closed_within(fd, QD_FIRST_RECORD_MS + 2000)) dropped++;
    EXPECT_EQ(dropped, QD_MAX_CONNECTIONS);
}

TEST_F(ListenerLimits, RefusalsAreLoggedAtABoundedRate) {
    ASSERT_TRUE(cluster_.waitForLog("ScheddLog", "Starting"));
    std::string junk(64, 'x');
    for (int i = 0; i < 200; i++) {
        int fd = connect_from("127.0.0.2", port_);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, junk.data(), junk.size(), MSG_NOSIGNAL), (ssize_t)junk.size());
        closed_within(fd, 2000);
        close(fd);
    }
    std::string log = cluster_.log("ScheddLog");
    EXPECT_LE(count(log, "Refused a transaction"), QD_REFUSALS_LOGGED);
    EXPECT_GE(count(log, "Refused a transaction"), 1);
    // What came before is still there.
    EXPECT_NE(log.find("Starting"), std::string::npos);
}

// A step start caught on its way (as a program that took the startd's port
// while it was down could) and sent on with another body is refused before
// the startd reads any of it: no owner of the sender's choosing can run.
TEST(StartStepReplay, ABodyOtherThanTheCredentialsIsRefused) {
    Cluster cluster;
    int port = cluster.port("STARTD_STREAM_PORT");
    cluster.startDaemon("Quend_startd", port);
    QdCredential::setSocket(cluster.mungeSocket().c_str());
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The credential was made (by root, on the central manager's host) for
    // one body; another follows it.
    uint32_t made_for = htonl(1), sent = htonl(0);
    string cred, err;
    ASSERT_EQ(1, QdCredential::encode(
                     QdCredential::requestPayload(QD_START_STEP_TX, to, (const char*)&made_for, 4),
                     cred, err))
        << err.data();
    int e = 0;
    InetSocket* s = InetSocket::connectTo(to, 2000, &e);
    ASSERT_NE(nullptr, s) << std::strerror(e);
    s->setTimeout(5000);
    NetRecordStream n(s);
    int magic = NetStream::REQUEST_MAGIC, code = QD_START_STEP_TX, version = 212, len = 4;
    int body = (int)ntohl(sent);
    ASSERT_TRUE(n.route(magic) && n.route(code) && n.route(version) && n.route(cred) &&
                n.route(len) && n.route(body) && n.endofrecord(TRUE));
    n.setDecode();
    EXPECT_FALSE(n.skiprecord() && n.route(magic)) << "the request was answered";
    EXPECT_TRUE(cluster.waitForLog("StartdLog", "its credential was made for another request"))
        << cluster.log("StartdLog");
    EXPECT_EQ(std::string::npos, cluster.log("StartdLog").find("Cannot receive a step"));
    QdCredential::setSocket(nullptr);
}

// The size at which a daemon's log is begun anew is a setting.
TEST(LogSize, TheLogKeywordWithSizeSetsIt) {
    Cluster cluster;
    cluster.set("SCHEDD_LOG_SIZE", "2000");
    cluster.set("SCHEDD_DEBUG", "0x20000000040"); // transactions and streams
    cluster.startDaemon("Quend_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"));
    cluster.startDaemon("Quend_schedd", cluster.port("SCHEDD_STREAM_PORT"));
    for (int i = 0; i < 20 && cluster.log("ScheddLog.old").empty(); i++)
        cluster.run({qdtest::program("qdtest_query_jobs"), "schedd"});
    EXPECT_FALSE(cluster.log("ScheddLog.old").empty());
    EXPECT_LT(cluster.log("ScheddLog").size(), 2000u + 400u);
}

} // namespace
