// Finding a stanza of the cluster configuration, and the machines its
// stanzas describe, in configurations of a few and of many stanzas.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../common/TempDir.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/QdError.h"

namespace {

// A failed load is only recorded here and null is returned, so callers must check the result
// before using it.
std::unique_ptr<QdConfig> load(const qdtest::TempDir& dir, const std::string& name,
                               const std::string& text) {
    QdError* err = nullptr;
    std::unique_ptr<QdConfig> c(QdConfig::loadFile(dir.write(name, text).c_str(), &err));
    EXPECT_TRUE(c) << (err ? err->text().data() : "");
    return c;
}

// A missing stanza and a missing keyword both give "(none)", so the cases cannot tell them apart.
std::string value_of(const Stanza* s, const char* keyword) {
    const char* v = s ? s->value(keyword) : nullptr;
    return v ? v : "(none)";
}

} // namespace

TEST(ConfigStanzas, AreFoundByTheirTypeInAnyCaseAndTheirExactName) {
    qdtest::TempDir dir;
    auto c = load(dir, "Quend_config",
                  "LOG = /tmp\n"
                  "[machine node1]\naddress = 10.0.0.1\n"
                  "[Machine Node1]\naddress = 10.0.0.9\n"
                  "[class node1]\nmax_jobs = 3\n"
                  "[machine node2]\naddress = 10.0.0.2\n"
                  "[machine node2]\naddress = 10.0.0.3\n");
    ASSERT_TRUE(c);
    // Type and name together form the key: "class node1" and "machine node1" are separate stanzas,
    // while Node1 and node1 are two different machines.
    struct Case {
        const char* type;
        const char* name;
        const char* keyword;
        const char* expected;
    } cases[] = {
        {"machine", "node1", "address", "10.0.0.1"}, {"MACHINE", "node1", "address", "10.0.0.1"},
        {"machine", "Node1", "address", "10.0.0.9"}, {"class", "node1", "max_jobs", "3"},
        {"machine", "node2", "address", "10.0.0.2"}, // the first of two
        {"machine", "node3", "address", "(none)"},   {"user", "node1", "address", "(none)"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(k.expected, value_of(c->cluster()->stanza(k.type, k.name), k.keyword))
            << k.type << " " << k.name;
}

TEST(ConfigStanzas, AbsorbedStanzasAreFoundBesideTheirOwn) {
    qdtest::TempDir dir;
    auto c = load(dir, "a", "[machine node1]\naddress = 10.0.0.1\n");
    auto more = load(dir, "b",
                     "[machine node1]\naddress = 10.0.0.5\n"
                     "[machine node2]\naddress = 10.0.0.2\n");
    ASSERT_TRUE(c && more);
    c->absorb(*more);
    // The absorbed value replaces the existing one, whereas within a single file the first of two
    // equal stanzas wins. The count of 2 below shows that node1 was merged and not added a second
    // time.
    EXPECT_EQ("10.0.0.5", value_of(c->cluster()->stanza("machine", "node1"), "address"));
    EXPECT_EQ("10.0.0.2", value_of(c->cluster()->stanza("machine", "node2"), "address"));
    EXPECT_EQ(2u, c->cluster()->stanzas().size());
}

TEST(ConfigStanzas, EveryMachineOfALargeClusterIsKnown) {
    const int machines = 3000;
    // node00007 is both listed as a central manager and described by a stanza. The listing must
    // not hide its own port, 20007.
    std::string text = "CENTRAL_MANAGER_LIST = cm0 node00007\nSCHEDD_STREAM_PORT = 9605\n";
    for (int i = 0; i < machines; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "node%05d", i);
        // Splitting the index at 250 keeps each part of the address below 256 and the addresses
        // distinct: machine 2999 gets 10.11.249.1.
        text += std::string("[machine ") + name + "]\naddress = 10." + std::to_string(i / 250) +
                "." + std::to_string(i % 250) + ".1\n";
        // Odd machines get a port of their own and even ones rely on the global 9605, so node00003
        // must answer 20003 and node00004 must answer 9605.
        if (i % 2) text += "schedd_stream_port = " + std::to_string(20000 + i) + "\n";
    }
    qdtest::TempDir dir;
    auto c = load(dir, "Quend_config", text);
    ASSERT_TRUE(c);
    // The machine lookup takes no configuration argument and depends on this global, so it must be
    // set before the first find_machine. It is a borrowed pointer: c remains the owner.
    QdNetProcess::theConfig = c.get();
    for (int i = 0; i < machines; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "node%05d", i);
        QdMachine* m = Machine::find_machine(name);
        ASSERT_NE(nullptr, m) << name;
        EXPECT_EQ(i % 2 ? 20000 + i : 9605, m->port(QD_SCHEDD_PORT)) << name;
    }
    // A central manager without a stanza of its own is known too.
    EXPECT_NE(nullptr, Machine::find_machine("cm0"));
    // The global is cleared while c still exists; otherwise it would point to a freed
    // configuration once the test returns.
    QdNetProcess::theConfig = nullptr;
    QdMachine::update(nullptr);
}
