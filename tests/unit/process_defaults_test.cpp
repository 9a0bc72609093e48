// The defaults of the process chain, listen endpoints, transactions and
// machines that the programs inherit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "../common/TempDir.h"
#include "core/Config.h"
#include "core/Listener.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/TransAction.h"
#include "support/QdError.h"
#include "support/Thread.h"

namespace {

// A process that keeps every default.
class Plain : public QdSingleNetProcess {};

// One row of the table. op only labels a failure, and get turns each accessor's result into a long
// so that accessors of different types share one table.
struct IntDefault {
    const char* op;
    std::function<long(Plain&)> get;
    long value;
};

class ProcessIntDefaults : public ::testing::TestWithParam<IntDefault> {};

// Each row gets a fresh process, so nothing that one accessor changes can reach the next row.
TEST_P(ProcessIntDefaults, Value) {
    Plain p;
    EXPECT_EQ(GetParam().get(p), GetParam().value) << GetParam().op;
}

// Pointer accessors are compared with nullptr inside the lambda, so their expected 0 means "is
// null". The statusUpdateAck row passes -4 and expects the same -4 back, which tells a returned
// argument from a constant 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ProcessIntDefaults,
    ::testing::Values(
        IntDefault{"netprocessStreamPort", [](Plain& p) { return p.netprocessStreamPort(); }, 0},
        IntDefault{"netprocessDgramPort", [](Plain& p) { return p.netprocessDgramPort(); }, 0},
        IntDefault{"get_reconfig_adapters", [](Plain& p) { return p.get_reconfig_adapters(); }, 0},
        IntDefault{"get_dynamic_adapters", [](Plain& p) { return p.get_dynamic_adapters(); }, 0},
        IntDefault{"switchTableIndex", [](Plain& p) { return p.switchTableIndex(); }, 0},
        IntDefault{"transactionOrigin", [](Plain& p) { return p.transactionOrigin(); }, 0},
        IntDefault{"get_max_logbuffer_size", [](Plain& p) { return p.get_max_logbuffer_size(); },
                   0},
        IntDefault{"get_trunc_on_open", [](Plain& p) { return p.get_trunc_on_open(); }, 0},
        IntDefault{"get_max_log_size", [](Plain& p) { return p.get_max_log_size(); }, 65536},
        IntDefault{"statusUpdateAck(-4)", [](Plain& p) { return p.statusUpdateAck(-4, nullptr); },
                   -4},
        IntDefault{"netprocessService is NULL",
                   [](Plain& p) { return (long)(p.netprocessService() != nullptr); }, 0},
        IntDefault{"netprocessUnixPath is NULL",
                   [](Plain& p) { return (long)(p.netprocessUnixPath() != nullptr); }, 0},
        IntDefault{"netprocessUnixDgramPath is NULL",
                   [](Plain& p) { return (long)(p.netprocessUnixDgramPath() != nullptr); }, 0}));

TEST(ProcessDefaults, NamesAndReferences) {
    Plain p;
    EXPECT_STREQ(p.myName(), "QdNetProcess");
    EXPECT_STREQ(p.myDebugName(), "qdnetprocess_debug");
    EXPECT_STREQ(p.myDCEName(), "QdNetProcess_DCE");
    // get_debugflags is the member itself.
    p.get_debugflags() = 0x40;
    EXPECT_EQ(p.get_debugflags(), 0x40);
    // This accessor returns a reference as well, so the assignment changes the process and the
    // next call reads it back.
    p.getProcessUidName() = "someone";
    EXPECT_STREQ(p.getProcessUidName().data(), "someone");
    // Constructing a process makes it the global one. The pointer refers to this local object, so
    // the check has to come while p is alive.
    EXPECT_EQ(NetProcess::theNetProcess, &p);
}

class CommDirectory : public ::testing::Test {
  protected:
    // Loads a one-line configuration and publishes it through the global pointer, which is where
    // commDirectory() finds its fallback. If the load fails, the fatal assertion keeps the test
    // body from running.
    void SetUp() override {
        dir_.write("cluster.cfg", "COMM = /var/quend/comm\n");
        QdError* err = nullptr;
        config_ = QdConfig::loadFile(dir_.file("cluster.cfg").c_str(), &err);
        ASSERT_NE(config_, nullptr);
        QdNetProcess::theConfig = config_;
    }
    // The global pointer is cleared before the configuration is deleted, so it never refers to
    // freed memory. After a failed load config_ is null, and deleting null does nothing.
    void TearDown() override {
        QdNetProcess::theConfig = nullptr;
        delete config_;
    }
    qdtest::TempDir dir_;
    QdConfig* config_ = nullptr;
};

TEST_F(CommDirectory, EmptyTakesTheConfigurationsSetOneIsKept) {
    Plain empty;
    EXPECT_STREQ(empty.commDirectory().data(), "/var/quend/comm");
    Plain set;
    // commDirectory() returns a reference to the process's own string. The assignment replaces
    // whatever the first call left there, and the next call finds it non-empty and leaves it as it
    // is.
    set.commDirectory() = "/mine";
    EXPECT_STREQ(set.commDirectory().data(), "/mine");
}

// identity() builds its text when the string is still empty and returns a reference to it. A
// second call must find it filled, and a name assigned through the reference must win over the
// port text.
TEST(ListenInfo, InetIdentityIsThePortOnce) {
    InetListenInfo info(9601);
    EXPECT_STREQ(info.identity().data(), "port 9601");
    EXPECT_STREQ(info.identity().data(), "port 9601") << "not appended twice";
    InetListenInfo named(1);
    named.identity() = "master config";
    EXPECT_STREQ(named.identity().data(), "master config");
    ListenInfo bare;
    bare.close(); // no socket: nothing to close
}

// An outbound transaction whose packed members the test sets.
struct Out : OutboundTransAction {
    // The base constructor takes only the code and the socket type, so origin and target are set
    // in the body. gone may be null when the test does not count deletions; otherwise it must
    // outlive the object.
    Out(int code, int o, int t, int* gone)
        : OutboundTransAction(code, QD_STREAM_SOCKET), gone_(gone) {
        origin = o;
        target = t;
    }
    ~Out() override {
        if (gone_) (*gone_)++;
    }
    void do_command() override {}
    int* gone_;
};

TEST(TransAction, Defaults) {
    // This transaction lives on the stack, so no reference is taken or released on it: a release
    // down to 0 would delete it.
    Out t(71, 0, 0, nullptr);
    EXPECT_EQ(t.enableRoute(nullptr), 1);
    EXPECT_EQ(t.reInit(1), 1) << "tried again unless the class says otherwise";
    EXPECT_EQ(t.specificationVector(), nullptr);
    EXPECT_EQ(t.remoteVersion(), 212);
    EXPECT_EQ(t.getStatus(), 1);
    t.set_thread_control();
    EXPECT_TRUE(Thread::hasControl()) << "the default takes the thread control";
    // Gives back the control taken above, so that this thread does not carry it into later tests.
    Thread::loseControl();
}

// The origin fills the top four bits, the target the next four and the code the low 24. For the
// first row 9 << 28 | 4 << 24 | 0x123456 gives 0x94123456; with origin and target 0 the flag is
// just the code, 71.
TEST(TransAction, RouteFlagPacksThreeMembers) {
    struct Case {
        int origin, target, code;
        unsigned flag;
    } cases[] = {
        {9, 4, 0x123456, 0x94123456u}, // the checkpoint update order's values
        {0, 0, 71, 71u},
        {15, 0x1F, 0x7FFFFFF, 0xFFFFFFFFu}, // only the low bits of each
    };
    for (const Case& c : cases) {
        Out t(c.code, c.origin, c.target, nullptr);
        EXPECT_EQ(t.routeFlag(), c.flag) << c.origin << " " << c.target << " " << c.code;
    }
}

// display_ref() reads the count without changing it, while get_ref() and rel_ref() return the new
// count. The string argument may be null. The object must come from new, because the release that
// reaches 0 deletes it, and t is not used after that.
TEST(TransAction, LastReferenceDeletes) {
    int gone = 0;
    Out* t = new Out(1, 0, 0, &gone);
    EXPECT_EQ(t->display_ref(), 0);
    EXPECT_EQ(t->get_ref("a"), 1);
    EXPECT_EQ(t->get_ref(nullptr), 2);
    EXPECT_EQ(t->rel_ref(nullptr), 1);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(t->rel_ref("a"), 0);
    EXPECT_EQ(gone, 1);
}

TEST(TransActionDeathTest, CountBelowZeroAborts) {
    // A new transaction has count 0, so its very first release goes below zero. The empty pattern
    // accepts whatever the dying child prints.
    EXPECT_DEATH((new Out(1, 0, 0, nullptr))->rel_ref(nullptr), "");
}

// Case is ignored, and a name without a domain matches a full name with the same first part. Two
// full names must agree in the domain too, and a null name equals nothing. node1 against node10
// guards against a plain prefix comparison.
TEST(Machine, NameCompare) {
    struct Case {
        const char* a;
        const char* b;
        int same;
    } cases[] = {
        {"node1", "node1", 1},
        {"NODE1", "node1", 1},
        {"node1", "node1.example.org", 1},
        {"node1.example.org", "node1.other.org", 0},
        {"node1", "node10", 0},
        {"node1", "node2.example.org", 0},
        {nullptr, "node1", 0},
    };
    // nameCompare() returns 0 for equal names, as strcmp() does, so its result is turned round
    // before it is compared with same.
    for (const Case& c : cases)
        EXPECT_EQ(Machine::nameCompare(c.a, c.b) == 0, c.same == 1)
            << (c.a ? c.a : "NULL") << " / " << c.b;
}

// A port comes from the machine's own stanza first, then from the global keyword, then from the
// built-in default. For node1 the negotiator port is 20002 and not the global 20001; cm1 has no
// stanza and gets 20001. Neither place sets the master ports, so they are 9616 and 9617.
TEST(Machine, PortsFromStanzaGlobalOrDefault) {
    qdtest::TempDir dir;
    dir.write("cluster.cfg", "CENTRAL_MANAGER_LIST = cm1\nNEGOTIATOR_STREAM_PORT = 20001\n"
                             "[machine node1]\naddress = 10.1.2.3\nNEGOTIATOR_STREAM_PORT = 20002\n"
                             "SCHEDD_STREAM_PORT = 20003\n");
    QdError* err = nullptr;
    QdConfig* c = QdConfig::loadFile(dir.file("cluster.cfg").c_str(), &err);
    ASSERT_NE(c, nullptr);
    // The machine lookups take no configuration argument, so the loaded file has to be published
    // before the first of them.
    QdNetProcess::theConfig = c;
    // The stanza is named node1, and the full host name still finds it.
    QdMachine* node = Machine::find_machine("node1.example.org");
    QdMachine* cm = Machine::find_machine("cm1");
    ASSERT_NE(node, nullptr);
    ASSERT_NE(cm, nullptr) << "a manager needs no stanza";
    EXPECT_EQ(node->port(QD_NEGOTIATOR_PORT), 20002);
    EXPECT_EQ(node->port(QD_SCHEDD_PORT), 20003);
    EXPECT_EQ(node->port(QD_MASTER_STREAM_PORT), 9616);
    EXPECT_EQ(cm->port(QD_NEGOTIATOR_PORT), 20001);
    EXPECT_EQ(cm->port(QD_MASTER_DGRAM_PORT), 9617);
    EXPECT_EQ(Machine::find_machine("unknown"), nullptr);
    in_addr a;
    // address() fills a from the stanza and returns 1. Looking that address up must lead back to
    // the same machine object, not to an equal copy.
    ASSERT_EQ(node->address(&a), 1);
    EXPECT_EQ(Machine::find_by_address(a), node);
    QdNetProcess::theConfig = nullptr;
    delete c;
}

} // namespace
