// Transactions over loopback in one process: a stream and a datagram
// listener with a command table, answers, retries by reInit, refused
// credentials. The credential service and the configuration are a test
// cluster's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Cluster.h"
#include "Harness.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "core/TransAction.h"
#include "support/Event.h"
#include "support/QdError.h"

namespace {

enum { ECHO_TX = 120, NOTE_TX = 121, PROBE_TX = 122, BULK_TX = 123 };

// What the inbound side saw.
struct Seen {
    std::mutex lock;
    std::vector<int> values;
    std::vector<int> ports; // the sender's end of the connection of each
    PeerIdentity peer;
    string sender;
    Event echo, note;
};
Seen* seen = nullptr;

// Reads an int and answers it plus one.
class EchoIn : public InboundTransAction {
  public:
    EchoIn(QdStream& s, Machine* m) : InboundTransAction(ECHO_TX, s, m) {}
    void do_command() override {
        NetStream* n = dynamic_cast<NetStream*>(stream);
        int v = 0;
        status = n->route(v);
        {
            std::lock_guard<std::mutex> g(seen->lock);
            seen->values.push_back(v);
            seen->ports.push_back(ntohs(n->socket()->peer().sin_port));
            seen->peer = peer();
            seen->sender = sender->getName();
        }
        int answer = v + 1;
        status = status && n->encode() && n->route(answer) && n->endofrecord(TRUE);
        seen->echo.do_post(v);
    }
};

// A datagram with an int and no answer.
class NoteIn : public InboundTransAction {
  public:
    NoteIn(QdStream& s, Machine* m) : InboundTransAction(NOTE_TX, s, m) {}
    void do_command() override {
        int v = 0;
        status = stream->route(v);
        seen->note.do_post(v);
    }
};

// The word at position i of a body of bulk transactions from seed.
uint32_t bulk_word(uint32_t seed, size_t i) {
    return seed * 2654435761u ^ (uint32_t)i;
}

// Reads a count and that many words, and answers with as many words again
// of the seed one higher, then the number it found wrong.
class BulkIn : public InboundTransAction {
  public:
    BulkIn(QdStream& s, Machine* m) : InboundTransAction(BULK_TX, s, m) {}
    void do_command() override {
        int n = 0;
        unsigned seed = 0, v = 0;
        status = stream->route(seed) && stream->route(n) && n >= 0;
        int wrong = 0;
        for (int i = 0; status && i < n; i++) {
            status = stream->route(v);
            wrong += v != bulk_word(seed, (size_t)i);
        }
        status = status && stream->encode() && stream->route(n);
        for (int i = 0; status && i < n; i++) {
            v = bulk_word(seed + 1, (size_t)i);
            status = stream->route(v);
        }
        status =
            status && stream->route(wrong) && dynamic_cast<NetStream*>(stream)->endofrecord(TRUE);
    }
};

class BulkOut : public OutboundTransAction {
  public:
    BulkOut(unsigned seed, int words)
        : OutboundTransAction(BULK_TX, QD_STREAM_SOCKET), seed_(seed), n_(words) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        unsigned v = 0;
        int n = n_;
        status = s->route(seed_) && s->route(n);
        for (int i = 0; status && i < n_; i++) {
            v = bulk_word(seed_, (size_t)i);
            status = s->route(v);
        }
        status = status && s->endofrecord(TRUE) && s->decode() && s->route(n) && n == n_;
        for (int i = 0; status && i < n; i++) {
            status = s->route(v);
            answerWrong += v != bulk_word(seed_ + 1, (size_t)i);
        }
        status = status && s->route(requestWrong);
    }
    int requestWrong = -1, answerWrong = 0;

  private:
    unsigned seed_;
    int n_;
};

class EchoOut : public OutboundTransAction {
  public:
    explicit EchoOut(int v, int code = ECHO_TX, bool keep = false)
        : OutboundTransAction(code, QD_STREAM_SOCKET), v_(v) {
        if (keep) keepConnection();
    }
    void do_command() override {
        NetStream* n = dynamic_cast<NetStream*>(stream);
        status = n->route(v_) && n->endofrecord(TRUE) && n->decode() && n->route(answer);
    }
    int answer = -1;

  private:
    int v_;
};

class NoteOut : public OutboundTransAction {
  public:
    explicit NoteOut(int v) : OutboundTransAction(NOTE_TX, QD_DGRAM_SOCKET), v_(v) {}
    void do_command() override {
        NetStream* n = dynamic_cast<NetStream*>(stream);
        status = n->route(v_) && n->endofrecord(TRUE);
    }

  private:
    int v_;
};

// A transaction to a port nobody serves: records its reInit calls and its
// end; asks for retries until the given number of attempts.
class ProbeOut : public OutboundTransAction {
  public:
    ProbeOut(int socket_type, int retries, std::vector<int>* calls, Event* gone)
        : OutboundTransAction(PROBE_TX, socket_type), retries_(retries), calls_(calls),
          gone_(gone) {}
    ~ProbeOut() override { gone_->do_post((int)calls_->size()); }
    void do_command() override {
        NetStream* n = dynamic_cast<NetStream*>(stream);
        int v = 7;
        status = n->route(v) && n->endofrecord(TRUE);
        if (status && socket_type == QD_STREAM_SOCKET) status = n->decode() && n->route(v);
    }
    int reInit(int attempts) override {
        calls_->push_back(attempts);
        return attempts <= retries_ ? 1 : 0;
    }

  private:
    int retries_;
    std::vector<int>* calls_;
    Event* gone_;
};

class TestDaemon : public QdSingleNetProcess {
  public:
    explicit TestDaemon(const qdtest::Cluster& c) : cluster_(c) {}
    const char* myName() override { return "test_daemon"; }
    const char* myDebugName() override { return "test_daemon_debug"; }
    int netprocessStreamPort() override { return cluster_.port("MASTER_STREAM_PORT"); }
    int netprocessDgramPort() override { return cluster_.port("MASTER_DGRAM_PORT"); }
    void initCommandTable() override {
        commandTable = new CommandTable(236);
        commandTable->set(ECHO_TX, "Echo", CommandDriver<EchoIn>::run);
        commandTable->set(NOTE_TX, "Note", CommandDriver<NoteIn>::run);
        commandTable->set(BULK_TX, "Bulk", CommandDriver<BulkIn>::run);
    }
    void handleOpenReturn(int failed) override {
        opened++;
        if (failed) open_failures++;
        if (opened == 2) ready.do_post(open_failures);
    }
    std::atomic<int> opened{0}, open_failures{0};
    Event ready;

  private:
    const qdtest::Cluster& cluster_;
};

class Transport : public ::testing::Test {
  protected:
    void SetUp() override {
        seen = new Seen;
        setenv("QUEND_CONFIG", cluster_.masterConfig().c_str(), 1);
        QdError* err = nullptr;
        config_ = QdConfig::load(&err);
        ASSERT_NE(config_, nullptr) << (err ? err->text().data() : "");
        QdNetProcess::theConfig = config_;
        daemon_ = new TestDaemon(cluster_);
        daemon_->initCommandTable();
        ASSERT_EQ(daemon_->startStreamConnectionThread(), 0);
        ASSERT_EQ(daemon_->startDgramConnectionThread(), 0);
        int failures = -1;
        ASSERT_EQ(daemon_->ready.wait(5000, &failures), 1);
        ASSERT_EQ(failures, 0);
        local_ = Machine::local();
        ASSERT_NE(local_, nullptr);
        MachineQueue::setPacing(20, 100);
    }
    void TearDown() override {
        daemon_->stopListeners();
        MachineQueue::purgeAll(false);
        // The listeners, connections and queues end before what they use.
        if (!Thread::synchronize(10000)) {
            ADD_FAILURE() << "threads still run";
            std::abort();
        }
        delete daemon_->commandTable;
        delete daemon_;
        QdNetProcess::theConfig = nullptr;
        delete config_;
        delete seen;
        seen = nullptr;
    }

    qdtest::Cluster cluster_;
    QdConfig* config_ = nullptr;
    TestDaemon* daemon_ = nullptr;
    QdMachine* local_ = nullptr;
};

TEST_F(Transport, StreamTransactionIsAnsweredWithTheSendersIdentity) {
    EchoOut t(41);
    string err;
    ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &t, err), 1) << err.data();
    EXPECT_EQ(t.answer, 42);
    std::lock_guard<std::mutex> g(seen->lock);
    EXPECT_EQ(seen->values, std::vector<int>{41});
    EXPECT_TRUE(seen->peer.valid);
    EXPECT_EQ(seen->peer.uid, getuid());
    EXPECT_EQ(seen->peer.user, qd_user_name(getuid()));
    // The sender is a machine of the configuration: this host.
    EXPECT_EQ(Machine::nameCompare(seen->sender.data(), cluster_.hostName().c_str()), 0)
        << seen->sender.data();
    EXPECT_GE(local_->counter().data(TransActionCounter::SENT), 1);
    EXPECT_GE(local_->counter().data(TransActionCounter::RECEIVED), 1);
}

// Bodies of every size cross whole and in order both ways: empty, within
// one read, at and past the read and send sizes, and far larger than what
// the connection's buffers hold at once.
TEST_F(Transport, BodiesOfAnySizeCrossWhole) {
    for (int words : {0, 1, 2047, 2048, 16384, 16385, 3 << 20}) {
        BulkOut t((unsigned)words, words);
        string err;
        ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &t, err), 1)
            << words << " words: " << err.data();
        EXPECT_EQ(t.requestWrong, 0) << words;
        EXPECT_EQ(t.answerWrong, 0) << words;
    }
}

// Parts written at once leave whole and in order while the reader drains
// the connection slowly, so that sends stop within parts and between them.
TEST(Sockets, PartsGoOutInOrderThroughAFullConnection) {
    struct Layout {
        const char* what;
        std::vector<size_t> sizes;
    } layouts[] = {
        {"one part", {300000}},
        {"a small head and a large body", {13, 500000}},
        {"empty parts among others", {0, 7, 0, 250001, 0, 3}},
        {"many small parts", std::vector<size_t>(64, 4099)},
    };
    for (const Layout& l : layouts) {
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        int small = 4096;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        InetSocket writer(fds[0]);
        writer.setTimeout(5000);
        std::string sent;
        std::vector<std::string> parts;
        for (size_t n : l.sizes) {
            std::string p(n, '\0');
            for (size_t i = 0; i < n; i++)
                p[i] = (char)(sent.size() + i * 7);
            sent += p;
            parts.push_back(p);
        }
        std::vector<iovec> iov;
        for (std::string& p : parts)
            iov.push_back({p.data(), p.size()});
        std::string got;
        std::thread reader([&] {
            char buf[1500];
            for (;;) {
                ssize_t n = read(fds[1], buf, sizeof buf);
                if (n <= 0) break;
                got.append(buf, (size_t)n);
                if (got.size() % 7 == 0) usleep(100);
            }
        });
        EXPECT_EQ(writer.writeParts(iov.data(), (int)iov.size()), 1) << l.what;
        writer.close();
        reader.join();
        close(fds[1]);
        EXPECT_TRUE(got == sent) << l.what << ": " << got.size() << " of " << sent.size();
    }
}

TEST_F(Transport, StreamAndDatagramListenersInOneProcess) {
    local_->queueStreamMaster(new EchoOut(5));
    local_->queueDgramMaster(new NoteOut(9));
    int v = 0;
    ASSERT_EQ(seen->echo.wait(5000, &v), 1);
    EXPECT_EQ(v, 5);
    ASSERT_EQ(seen->note.wait(5000, &v), 1);
    EXPECT_EQ(v, 9);
}

TEST_F(Transport, UnservedCodeClosesTheConnection) {
    EchoOut t(1, 77); // no entry in the table
    string err;
    EXPECT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &t, err), 0);
    EXPECT_TRUE(seen->values.empty());
}

struct RetryCase {
    int socket_type;
    int retries;        // reInit answers 1 this many times, then 0
    int expected_calls; // reInit calls before the drop
};

class Retry : public Transport, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, UnansweredTransactionIsRetriedByReInitThenDropped) {
    const RetryCase& c = GetParam();
    std::vector<int> calls;
    Event gone;
    // Nothing serves the schedd ports of this cluster.
    QD_PortKind kind = c.socket_type == QD_DGRAM_SOCKET ? QD_STARTD_DGRAM_PORT : QD_SCHEDD_PORT;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(local_->queueTransaction(kind, new ProbeOut(c.socket_type, c.retries, &calls, &gone)),
              1);
    int n = -1;
    ASSERT_EQ(gone.wait(5000, &n), 1) << "not dropped in time";
    EXPECT_EQ(n, c.expected_calls);
    std::vector<int> want;
    for (int i = 1; i <= c.expected_calls; i++)
        want.push_back(i);
    EXPECT_EQ(calls, want);
    // Paced: 20, 40, 80 ms between the attempts, no faster.
    long waited = 0;
    for (int i = 1; i < c.expected_calls; i++)
        waited += std::min(20 << (i - 1), 100);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(waited));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Retry,
    ::testing::Values(RetryCase{QD_STREAM_SOCKET, 0, 1}, RetryCase{QD_STREAM_SOCKET, 3, 4},
                      RetryCase{QD_DGRAM_SOCKET, 0, 1}, RetryCase{QD_DGRAM_SOCKET, 2, 3}),
    [](const ::testing::TestParamInfo<RetryCase>& i) {
        return std::string(i.param.socket_type == QD_DGRAM_SOCKET ? "Datagram" : "Stream") +
               "Retries" + std::to_string(i.param.retries);
    });

// A connection to port on loopback, with a 2 s bound on each read and
// write; NULL when none is made.
static InetSocket* connect_loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int e = 0;
    InetSocket* s = InetSocket::connectTo(to, 2000, &e);
    if (s) s->setTimeout(2000);
    return s;
}

// A request written by hand on the library's stream forms: the header with
// the credential given, then the body (one int). 1 when it was answered (the
// answer then in *answer), 0 when the connection ended unanswered.
static int send_raw(int port, int code, const string& cred, int v, int* answer = nullptr) {
    InetSocket* s = connect_loopback(port);
    if (!s) return -1;
    NetRecordStream n(s);
    int magic = NetStream::REQUEST_MAGIC, version = 212, len = 4;
    string c = cred;
    if (!n.route(magic) || !n.route(code) || !n.route(version) || !n.route(c) || !n.route(len) ||
        !n.route(v) || !n.endofrecord(TRUE))
        return -1;
    n.setDecode();
    // A refused request is not answered: the connection ends.
    int got = 0;
    if (!n.skiprecord() || !n.route(magic)) return 0;
    if (answer && n.route(c) && n.route(len) && n.route(got)) *answer = got;
    return 1;
}

// A credential made for a request of code with the body v to port of addr.
static string request_cred(int code, int port, int v, uint32_t addr = INADDR_LOOPBACK) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(addr);
    // The body of one int is its four bytes in network order.
    uint32_t net = htonl((uint32_t)v);
    string cred, err;
    if (!QdCredential::encode(QdCredential::requestPayload(code, to, (const char*)&net, 4), cred,
                              err))
        ADD_FAILURE() << err.data();
    return cred;
}

TEST_F(Transport, RequestsWithoutACredentialForThemAreNotRun) {
    int port = cluster_.port("MASTER_STREAM_PORT");
    struct {
        const char* what;
        string cred;
        int code;
        int body;
    } cases[] = {
        {"garbage", string("not a credential"), ECHO_TX, 3},
        {"made for another code", request_cred(NOTE_TX, port, 3), ECHO_TX, 3},
        {"body changed after the credential was made", request_cred(ECHO_TX, port, 3), ECHO_TX, 4},
        {"made for another daemon's port", request_cred(ECHO_TX, port + 1, 3), ECHO_TX, 3},
        {"made for another host", request_cred(ECHO_TX, port, 3, INADDR_LOOPBACK + 1), ECHO_TX, 3},
    };
    for (auto& c : cases)
        EXPECT_EQ(send_raw(port, c.code, c.cred, c.body), 0) << c.what;
    // A credential made for this request is taken once; sent again, with
    // the same or a new body, it is a replay.
    string good = request_cred(ECHO_TX, port, 3);
    int answer = 0;
    EXPECT_EQ(send_raw(port, ECHO_TX, good, 3, &answer), 1) << "a fresh credential is taken";
    EXPECT_EQ(answer, 4);
    EXPECT_EQ(send_raw(port, ECHO_TX, good, 3), 0) << "a replayed one is not";
    EXPECT_EQ(send_raw(port, ECHO_TX, good, 5), 0) << "nor one replayed with a new body";
    std::lock_guard<std::mutex> g(seen->lock);
    EXPECT_EQ(seen->values, std::vector<int>{3});
}

// Requests written by hand one after the other on one connection, each a
// header with the credential given and a body of one int: how many were
// answered before the connection ended.
static int answered_on_one_connection(int port, int code,
                                      const std::vector<std::pair<string, int>>& requests) {
    InetSocket* s = connect_loopback(port);
    if (!s) return -1;
    NetRecordStream n(s);
    int answered = 0;
    for (const auto& [cred, body] : requests) {
        int magic = NetStream::REQUEST_MAGIC, version = 212, len = 4, v = body, got = 0;
        string c = cred;
        n.setEncode();
        if (!n.route(magic) || !n.route(code) || !n.route(version) || !n.route(c) ||
            !n.route(len) || !n.route(v) || !n.endofrecord(TRUE))
            break;
        n.setDecode();
        if (!n.skiprecord() || !n.route(magic) || !n.route(c) || !n.route(len) || !n.route(got))
            break;
        answered++;
    }
    return answered;
}

TEST_F(Transport, EachRequestOnAKeptConnectionIsCheckedAsAlone) {
    int port = cluster_.port("MASTER_STREAM_PORT");
    struct {
        const char* what;
        string second; // "" for the first request's own credential again
        int body;
        int answered;
    } cases[] = {
        {"a second request with its own credential", request_cred(ECHO_TX, port, 2), 2, 2},
        {"the first request's credential again", string(""), 1, 1},
        {"a credential made for another body", request_cred(ECHO_TX, port, 3), 4, 1},
        {"no credential", string("not a credential"), 5, 1},
    };
    for (auto& c : cases) {
        string first = request_cred(ECHO_TX, port, 1);
        string second = c.second.empty() ? first : c.second;
        EXPECT_EQ(answered_on_one_connection(port, ECHO_TX, {{first, 1}, {second, c.body}}),
                  c.answered)
            << c.what;
    }
    std::lock_guard<std::mutex> g(seen->lock);
    EXPECT_EQ(seen->values, (std::vector<int>{1, 2, 1, 1, 1}));
}

// Waits at most 5 s until port takes connections.
static bool accepts(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        int e = 0;
        if (std::unique_ptr<InetSocket> s{InetSocket::connectTo(to, 500, &e)}) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(Transport, AKeptConnectionIsUsedAgainUntilItsDaemonClosesIt) {
    string err;
    EchoOut a(10, ECHO_TX, true), b(11, ECHO_TX, true), alone(12);
    ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &a, err), 1) << err.data();
    ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &b, err), 1) << err.data();
    ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &alone, err), 1) << err.data();
    // The daemon goes and comes back on its port: the connection it closed
    // is not used, the request goes on a new one.
    daemon_->stopListeners();
    ASSERT_TRUE(Thread::synchronize(10000));
    ASSERT_EQ(daemon_->startStreamConnectionThread(), 0);
    ASSERT_TRUE(accepts(cluster_.port("MASTER_STREAM_PORT")));
    EchoOut c(13, ECHO_TX, true);
    ASSERT_EQ(local_->sendTransaction(QD_MASTER_STREAM_PORT, &c, err), 1) << err.data();
    EXPECT_EQ(c.answer, 14);
    std::lock_guard<std::mutex> g(seen->lock);
    EXPECT_EQ(seen->values, (std::vector<int>{10, 11, 12, 13}));
    ASSERT_EQ(seen->ports.size(), 4u);
    EXPECT_EQ(seen->ports[0], seen->ports[1]) << "the second went on the first's connection";
    EXPECT_NE(seen->ports[2], seen->ports[0]) << "one that keeps none has a connection of its own";
    EXPECT_NE(seen->ports[3], seen->ports[0]) << "the closed connection was used again";
}

// A server that answers the first request on port with the credential
// given instead of one made for the request.
static void answer_with(ListenSocket* l, const string& cred, int v) {
    InetSocket* s = l->accept(5000);
    if (!s) return;
    s->setTimeout(2000);
    NetRecordStream n(s);
    int code = 0, version = 0, body = 0;
    string why;
    if (!n.skiprecord() || !n.readRequestHeader(code, version, why) || !n.route(body)) return;
    n.setEncode();
    int magic = NetStream::ANSWER_MAGIC, len = 4;
    string c = cred;
    if (n.route(magic) && n.route(c) && n.route(len) && n.route(v)) n.endofrecord(TRUE);
    n.skiprecord();
}

TEST_F(Transport, AnAnswerMadeForAnotherRequestOrBodyIsRefused) {
    int port = cluster_.port("SCHEDD_STREAM_PORT");
    int e = 0;
    std::unique_ptr<ListenSocket> l(ListenSocket::openStream(port, &e));
    ASSERT_TRUE(l) << std::strerror(e);
    uint32_t net = htonl(1000);
    string other, err;
    // A credential of a daemon for an answer to some other request.
    ASSERT_EQ(QdCredential::encode(QdCredential::answerPayload(ECHO_TX, string("another request"),
                                                               (const char*)&net, 4),
                                   other, err),
              1)
        << err.data();
    std::thread server(answer_with, l.get(), other, 1000);
    EchoOut t(1);
    string why;
    EXPECT_EQ(local_->sendTransaction(QD_SCHEDD_PORT, &t, why), 0);
    EXPECT_NE(t.answer, 1000);
    server.join();
}

// The answer of a program that took the daemon's port, run as uid.
struct Squat {
    const char* what;
    std::optional<uid_t> uid;
    bool daemon_process; // the asker is a daemon
    bool accepted;
};

class Squatter : public Transport, public ::testing::WithParamInterface<Squat> {};

TEST_P(Squatter, OnlyTheDaemonsUserAnswersOnADaemonPort) {
    const Squat& c = GetParam();
    qdtest::Command cmd = cluster_.command(
        {qdtest::program("qdtest_squatter"), std::to_string(cluster_.port("SCHEDD_STREAM_PORT"))});
    cmd.uid = c.uid;
    cmd.gid = c.uid;
    qdtest::Child squatter(cmd);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (squatter.out().find("ready") == std::string::npos && squatter.running() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(squatter.out().find("ready"), std::string::npos) << squatter.err();
    QdCredential::setDaemonProcess(c.daemon_process);
    EchoOut t(1);
    string why;
    int sent = local_->sendTransaction(QD_SCHEDD_PORT, &t, why);
    QdCredential::setDaemonProcess(false);
    EXPECT_EQ(sent, c.accepted ? 1 : 0) << why.data();
    EXPECT_EQ(t.answer == 1000, c.accepted);
    squatter.wait(std::chrono::seconds(10));
}

INSTANTIATE_TEST_SUITE_P(Table, Squatter,
                         ::testing::Values(Squat{"RootToACommand", std::nullopt, false, true},
                                           Squat{"RootToADaemon", std::nullopt, true, true},
                                           Squat{"UserToACommand", 61234, false, false},
                                           Squat{"UserToADaemon", 61234, true, false}),
                         [](const ::testing::TestParamInfo<Squat>& i) {
                             return std::string(i.param.what);
                         });

} // namespace
