// The formatters behind qdq's long listing: the adapter-requirement list at
// the length where it is cut, task instances with long, dotted and missing
// machine names, CPU lists, and the allocated-host tree in preorder for
// several fan-outs, also a chain of hosts too long to recurse through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "LongListing.h"
#include "Qdq.h"
#include "RecordAlloc.h"
#include "Records.h"
#include "model/AdapterReq.h"

namespace {

// An adapter requirement whose formatted text has exactly length characters.
AdapterReq* adapter_of_length(int length) {
    AdapterReq* a = new AdapterReq;
    a->comm = "MPI";
    string text;
    // The name is not set yet, so this is the length of everything else; filling the name with the
    // difference gives the exact total. The length asked for must not be below this base, as a
    // negative difference cast to size_t becomes huge.
    int base = a->format(text).length();
    a->name = std::string((size_t)(length - base), 'a').c_str();
    EXPECT_EQ(length, a->format(text).length());
    return a;
}

TEST(FormatAdapterReqList, CutWhereTheBufferEnds) {
    // 1018 characters is the longest text shown whole. One more and the result is 1023 characters
    // ending in "...)", the same size as for 3000.
    const struct {
        int length;
        size_t shown;
        bool cut;
    } cases[] = {{100, 100, false}, {1018, 1018, false}, {1019, 1023, true}, {3000, 1023, true}};
    for (const auto& c : cases) {
        AdapterReq* a = adapter_of_length(c.length);
        // The test's own reference, held until the record made from the requirement has been
        // freed.
        a->get_ref(nullptr);
        _qdq_adapter_req* r = Create_QDQ_ADAPTER_REQ(a);
        _qdq_adapter_req* reqs[] = {r, nullptr};
        std::string text = FormatAdapterReqList(reqs, 1);
        EXPECT_EQ(c.shown, text.size()) << c.length;
        // The size is checked first because size() - 4 would wrap around on a shorter text and
        // compare would throw.
        EXPECT_EQ(c.cut, text.size() >= 4 && text.compare(text.size() - 4, 4, "...)") == 0)
            << c.length;
        // Frees what the record holds but not the record itself, hence the std::free after it.
        Free_QDQ_ADAPTER_REQ(r);
        std::free(r);
        a->rel_ref(nullptr);
    }
}

TEST(FormatAdapterReqList, JoinsWithCommas) {
    AdapterReq* a = new AdapterReq;
    AdapterReq* b = new AdapterReq;
    a->get_ref(nullptr);
    b->get_ref(nullptr);
    a->name = "ib0";
    a->comm = "MPI";
    b->name = "eth0";
    b->comm = "LAPI";
    b->sharing = AdapterReq::NOT_SHARED;
    _qdq_adapter_req* reqs[] = {Create_QDQ_ADAPTER_REQ(a), Create_QDQ_ADAPTER_REQ(b), nullptr};
    // Only b sets its sharing, so SHARED for a, and IP, AVERAGE and instances=1 for both, are the
    // defaults.
    EXPECT_STREQ("(ib0,MPI,SHARED,IP,AVERAGE,instances=1),(eth0,LAPI,NOT_SHARED,IP,AVERAGE,"
                 "instances=1)",
                 FormatAdapterReqList(reqs, 2));
    EXPECT_STREQ("", FormatAdapterReqList(reqs, 0));
    EXPECT_STREQ("", FormatAdapterReqList(nullptr, 2));
    for (int i = 0; i < 2; i++) {
        Free_QDQ_ADAPTER_REQ(reqs[i]);
        std::free(reqs[i]);
    }
    a->rel_ref(nullptr);
    b->rel_ref(nullptr);
}

_qdq_task_cpu* cpu(const char* text) {
    _qdq_task_cpu* c = qdq_alloc<_qdq_task_cpu>();
    c->cpu_text = strdupx(text);
    return c;
}

TEST(FormatTaskInstance, MachineIdAndCpus) {
    // These strings must outlive the table below, which keeps their c_str() pointers. A name of 48
    // characters stays whole; one of 49 becomes its first 47 and a "-", so 48 again. The domain is
    // not shown.
    std::string m48(48, 'm'), m49(49, 'n'), m60 = std::string(60, 'x') + ".example.org";
    // The machine (NULL: none) and the text.
    const std::vector<std::pair<const char*, std::string>> all = {
        {"c01.example.org", "c01:7:,0-3"},
        {nullptr, "null:7:,0-3"},
        {"", "null:7:,0-3"},
        {m48.c_str(), m48 + ":7:,0-3"},
        {m49.c_str(), std::string(47, 'n') + "-:7:,0-3"},
        {m60.c_str(), std::string(47, 'x') + "-:7:,0-3"},
    };
    for (const auto& [machine, text] : all) {
        _qdq_task_inst* i = qdq_alloc<_qdq_task_inst>();
        i->task_id = 7;
        // Without a machine, mach stays as allocated and "null" is printed, as it is for an empty
        // name.
        if (machine) i->mach = Create_QDQ_MACH(machine, nullptr, nullptr, 0);
        i->cpu_count = 1;
        i->cpus = qdq_array<_qdq_task_cpu>(1);
        i->cpus[0] = cpu("0-3");
        EXPECT_EQ(text, FormatTaskInstance(i)) << (machine ? machine : "(none)");
        Free_QDQ_TASK_INST(i);
        std::free(i);
    }
    EXPECT_STREQ("", FormatTaskInstance(nullptr));
}

TEST(FormatCpuList, EachCpuAfterAComma) {
    _qdq_task_cpu** cpus = qdq_array<_qdq_task_cpu>(2);
    cpus[0] = cpu("0-1");
    cpus[1] = cpu("4");
    string out("x");
    EXPECT_STREQ("x,0-1,4", FormatCpuList(cpus, 2, out).data()) << "appended to what is there";
    string none;
    EXPECT_STREQ("", FormatCpuList(cpus, 0, none).data());
    qdq_free_array(cpus, 2, Free_QDQ_TASK_CPU);
}

// The tree is read from the globals step_all_machines and hic_fan_out, so each test has to leave
// them empty and zero for the next.
class HostTree : public ::testing::Test {
  protected:
    void TearDown() override {
        for (_qdq_mach* m : step_all_machines) {
            Free_QDQ_MACH(m);
            std::free(m);
        }
        step_all_machines.clear();
        hic_fan_out = 0;
    }

    void hosts(int n) {
        for (int i = 0; i < n; i++) {
            _qdq_mach* m = Create_QDQ_MACH(std::to_string(i).c_str(), nullptr, nullptr, 0);
            // Host 1 differs so that HeadingsAndStates can check that SOME_RUNNING is printed as
            // RUNNING.
            m->state_name = strdupx(i == 1 ? "SOME_RUNNING" : "RUNNING");
            step_all_machines.insert(m);
        }
    }

    // The hosts in the order the tree prints them.
    std::string order(const char* cluster = nullptr) {
        qdtest::CapturePrinter out(1, "qdq");
        // The display function takes a writable char*, hence the copy; freeing a null one does
        // nothing.
        char* c = cluster ? strdupx(cluster) : nullptr;
        DisplayStepHTreePreorder(0, 0, 1, c);
        std::free(c);
        std::string text = out.text(), names;
        // A host line is found by the line break and four spaces before it, five characters in
        // all, and its name runs up to the colon. "\n    0:RUNNING\n    1:RUNNING\n" gives "0 1 ".
        for (size_t at = 0; (at = text.find("\n    ", at)) != std::string::npos;) {
            at += 5;
            names += text.substr(at, text.find(':', at) - at) + " ";
        }
        return names;
    }
};

TEST_F(HostTree, PreorderByFanOut) {
    // With 7 hosts and fan-out 2, host 0 has 1 and 2 below it, host 1 has 3 and 5, and host 2 has
    // 4 and 6. A fan-out of zero or less leaves only the root.
    const struct {
        int hosts, fan_out;
        const char* order;
    } cases[] = {
        {7, 2, "0 1 3 5 2 4 6 "},
        {10, 3, "0 1 4 7 2 5 8 3 6 9 "},
        {5, 1, "0 1 2 3 4 "},
        {5, 0, "0 "},
        {5, -2, "0 "},
        {4, 9, "0 1 2 3 "},
        {1, 2, "0 "},
    };
    for (const auto& c : cases) {
        // All cases run in one fixture, so the last case's hosts are freed here. This also zeroes
        // the fan-out, which therefore has to be set afterwards.
        TearDown();
        hosts(c.hosts);
        hic_fan_out = c.fan_out;
        EXPECT_EQ(c.order, order()) << c.hosts << " hosts, fan-out " << c.fan_out;
    }
}

TEST_F(HostTree, HeadingsAndStates) {
    hosts(3);
    hic_fan_out = 2;
    qdtest::CapturePrinter out(1, "qdq");
    DisplayStepHTreePreorder(0, 0, 1, nullptr);
    EXPECT_EQ("Job Step Status on Allocated Hosts \n----------------------------------\n\n"
              "    0:RUNNING\n    1:RUNNING\n    2:RUNNING\n",
              out.text());
    out.clear();
    char cluster[] = "east";
    DisplayStepHTreePreorder(0, 0, 1, cluster);
    EXPECT_EQ(0u,
              out.text().find("\nJob Step Status on Allocated Hosts, from cluster east\n    0:"));
    out.clear();
    // With 1 as the last number, host 2 is listed under host 1, though in the whole tree both hang
    // from host 0.
    DisplayStepHTreePreorder(1, 1, 1, nullptr);
    EXPECT_EQ("    1:RUNNING\n    2:RUNNING\n", out.text()) << "a subtree prints no heading";
    out.clear();
    // Index 3 is past the last of three hosts, so not even the heading appears.
    DisplayStepHTreePreorder(3, 0, 1, nullptr);
    EXPECT_EQ("", out.text());
}

TEST_F(HostTree, LongChainOfHosts) {
    // At fan-out 1 each host hangs from the one before, making the tree as deep as there are
    // hosts. Finding the last one shows that the walk got to the end.
    hosts(200000);
    hic_fan_out = 1;
    qdtest::CapturePrinter out(1, "qdq");
    DisplayStepHTreePreorder(0, 0, 1, nullptr);
    std::string text = out.text();
    EXPECT_NE(std::string::npos, text.find("\n    199999:RUNNING\n"));
}

} // namespace
