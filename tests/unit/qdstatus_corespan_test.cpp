// The Core Span description reader and qdstatus's Core Span listings, called
// directly: grid cell widths, the switch lists of the debug category, the
// first-generation partition form, name lists and the wire order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "../common/TempDir.h"
#include "CoreSpanListing.h"
#include "QdStatus.h"
#include "model/CsMachine.h"

namespace {

// Debug category masks, combined with the basic mask 1 where a test wants the extra output.
// Shifting a long by 61 needs a platform where long has 64 bits.
const long SWITCHES = 1L << 61, WIRES = 1L << 40;

// A description read from text; err holds the reader's fault.
bool read(const std::string& text, CsMachine& m, std::string& err) {
    // The directory lives until this function returns, so the file is there for the whole read.
    // The reader reports its fault in the program's own string class, which is copied to a
    // std::string for the tests.
    qdtest::TempDir dir;
    string e;
    int ok = qd_read_core_span(dir.write("cs.cfg", text).c_str(), m, e);
    err = e.data();
    return ok;
}

// For descriptions that must be valid. It uses EXPECT because a function that returns a value
// cannot use ASSERT; after a fault the test is marked failed and still gets the machine as far as
// it was read.
CsMachine machine(const std::string& text) {
    CsMachine m;
    std::string err;
    EXPECT_TRUE(read(text, m, err)) << err;
    return m;
}

// The grid part of the long description.
std::string grid_of(CsMachine& m) {
    qdtest::CapturePrinter out(1, "qdstatus");
    DisplayCoreSpanLongFormat(&m);
    std::string t = out.text();
    // Cuts from the first plane's heading up to, but not including, the wire list. Without the
    // heading, from would be npos and substr would throw, which fails the test.
    size_t from = t.find("Z = 0\n"), to = t.find("\t-- list of wires --");
    return t.substr(from, to - from);
}

TEST(CoreSpanGrid, CellsAre13WideUntilTheLongestNameNeedsMore) {
    // Location 1 0 0 is drawn to the right of 0 0 0, so the first coordinate runs across. A cell
    // needs its name, two blanks and a border: 6 + 3 = 9, which is below the minimum of 13, so the
    // names are padded on the left.
    CsMachine six = machine("[machine m]\nsize = 2x1x1\n"
                            "[base_partition R00000]\nlocation = 0 0 0\n"
                            "[base_partition R10000]\nlocation = 1 0 0\n");
    EXPECT_EQ("Z = 0\n"
              "=====\n"
              "   +-------------------------+\n"
              "   |      R00000|      R10000|\n"
              " 0 |      <none>|      <none>|\n"
              "   |      <none>|      <none>|\n"
              "   +-------------------------+\n"
              "\n",
              grid_of(six));
    // An identifier of 11 characters makes cells 14 wide; a position
    // without a base partition stays blank.
    CsMachine eleven = machine("[machine m]\nsize = 2x1x1\n"
                               "[base_partition R0000000000]\nlocation = 0 0 0\n");
    EXPECT_EQ("Z = 0\n"
              "=====\n"
              "   +---------------------------+\n"
              "   |  R0000000000|             |\n"
              " 0 |       <none>|             |\n"
              "   |       <none>|             |\n"
              "   +---------------------------+\n"
              "\n",
              grid_of(eleven));
    // A partition name longer than every identifier widens the cells; a
    // free partition counts as none.
    CsMachine named =
        machine("[machine m]\nsize = 1x1x1\n"
                "[partition a_long_partition]\nstate = BUSY\n"
                "[partition b]\nstate = FREE\n"
                "[base_partition R0]\nlocation = 0 0 0\npartition = a_long_partition\n");
    // The partition name has 16 characters, so the cell becomes 16 + 3 = 19 wide, although the
    // identifier R0 has only two.
    EXPECT_NE(std::string::npos, grid_of(named).find("   |  a_long_partition|\n"))
        << grid_of(named);
}

TEST(CoreSpanListing, ShortTableCutsOrWidensTheName) {
    // The c-nodes column is the machine's size times the base partition size, dimension by
    // dimension: 2*8, 2*8 and 4*8 give 16x16x32.
    CsMachine m = machine("[machine a_core_span_machine]\nsize = 2x2x4\n"
                          "base_partition_size = 8x8x8\njobs_in_queue = 12\nrunning_jobs = 3\n");
    for (int wide : {0, 1}) {
        // The name has 19 characters. Without W_option it is cut to 12, "a_core_span_"; with it,
        // the column grows to the full 19 and the heading moves along. The column records are set
        // up anew for each pass so that one width does not carry over to the other.
        W_option = wide;
        init_default_disp_recs();
        qdtest::CapturePrinter out(1, "qdstatus");
        DisplayCoreSpanShortFormat(&m);
        EXPECT_EQ(wide ? "Name                Base Partitions c-nodes    InQ Run\n"
                         "a_core_span_machine 2x2x4           16x16x32    12   3\n"
                       : "Name         Base Partitions c-nodes    InQ Run\n"
                         "a_core_span_ 2x2x4           16x16x32    12   3\n",
                  out.text());
    }
    // W_option is global, so it is put back for the tests that run after this one.
    W_option = 0;
}

TEST(CoreSpanListing, SwitchesOnlyWithTheirDebugCategory) {
    // Partition p lists S0 before the stanza that describes it, and names wires that have no
    // stanza at all; the reader accepts both. S1 belongs to no partition and leaves out its
    // dimension and connections, to show what is printed in their place.
    const std::string text = "[machine bgx]\nsize = 1x1x1\n"
                             "[partition p]\nstate = READY\nswitches = S0\nwires = W1 W0\n"
                             "[base_partition R0]\nlocation = 0 0 0\npartition = p\n"
                             "[switch S0]\nbase_partition = R0\ndimension = Z\n"
                             "connection = P1 P4 p\nconnection = P0 P5 NONE\n"
                             "[switch S1]\nbase_partition = R0\nstate = ERROR\n";
    CsMachine m = machine(text);
    // Each block ends its CapturePrinter before the next one is made, so the two captures of the
    // same machine stay apart.
    std::string plain, debug;
    {
        qdtest::CapturePrinter out(1, "qdstatus");
        DisplayCoreSpanLongFormat(&m);
        plain = out.text();
    }
    {
        qdtest::CapturePrinter out(1 | SWITCHES, "qdstatus");
        DisplayCoreSpanLongFormat(&m);
        debug = out.text();
    }
    EXPECT_EQ(std::string::npos, plain.find("Switch")) << plain;
    // A connection gives the from port, the to port and a partition. The state printed beside it
    // is that partition's own, READY for p, while NONE has the state NONE. A switch without a
    // state is UP, one without a dimension shows X, and one without connections shows NONE.
    EXPECT_NE(std::string::npos,
              debug.find("\t-- list of switches --\n"
                         "Switch ID: S0\n"
                         "  Switch State: UP\n"
                         "  Base Partition: R0\n"
                         "  Switch Dimension: Z\n"
                         "  Switch Connections: \n"
                         "      FromPort=P1 ToPort=P4 PartitionState=READY Partition=p\n"
                         "      FromPort=P0 ToPort=P5 PartitionState=NONE  Partition=NONE\n"
                         "Switch ID: S1\n"
                         "  Switch State: ERROR\n"
                         "  Base Partition: R0\n"
                         "  Switch Dimension: X\n"
                         "  Switch Connections: NONE\n"
                         "\n"
                         "\t-- list of wires --\n"))
        << debug;
    // In the partition listing the switches of the partition, and the wire
    // names as debug lines of their own category.
    qdtest::CapturePrinter out(1 | SWITCHES | WIRES, "qdstatus");
    // Only S0 is listed, since p does not name S1. The wires keep the order of the description, W1
    // before W0, and are not sorted.
    DisplayCoreSpanPartitions(&m);
    EXPECT_NE(std::string::npos, out.text().find("  Switch List: \n"
                                                 "  Switch ID: S0\n"
                                                 "    Switch State: UP\n"
                                                 "    Base Partition: R0\n"
                                                 "    Switch Dimension: Z\n"
                                                 "    Switch Connections:\n"
                                                 "      FromPort=P1 ToPort=P4 "
                                                 "PartitionState=READY Partition=p\n"
                                                 "      FromPort=P0 ToPort=P5 "
                                                 "PartitionState=NONE  Partition=NONE\n"
                                                 "wireCount = 2\nW1\nW0\n\n"))
        << out.text();
}

TEST(CoreSpanListing, FirstGenerationPartitions) {
    // Starts with a keyword and no stanza heading because it continues the machine stanza that the
    // loop puts in front. It sets the keywords of both forms, so what is printed depends on the
    // machine's name alone.
    const std::string parts = "size = 1x1x1\n[partition p]\nstate = READY\nmode = VIRTUAL_NODE\n"
                              "io_nodes_per_base_partition = 4\nmloader_image = ml\n"
                              "kernel_image = k\nlinux_image = l\nramdisk_image = r\n"
                              "cn_load_image = cn\nio_load_image = io\n";
    // A name that begins with csl, in upper or lower case, selects the first-generation form; csr
    // does not.
    for (const char* name : {"csl01", "CSLx", "csr"}) {
        CsMachine m = machine(std::string("[machine ") + name + "]\n" + parts);
        qdtest::CapturePrinter out(1, "qdstatus");
        DisplayCoreSpanPartitions(&m);
        bool first = name[2] != 'r';
        const std::string t = out.text();
        // Comparing with first checks both ways: the line must be there in one form and must be
        // missing in the other.
        EXPECT_EQ(first, t.find("  Mode: VIRTUAL_NODE\n") != std::string::npos) << t;
        // The kernel image is printed under the label TovinImage. The Mloader image appears in
        // both forms, so only the lines after it tell them apart.
        EXPECT_EQ(first, t.find("  MloaderImage: ml\n  TovinImage: k\n  LinuxImage: l\n"
                                "  RamDiskImage: r\n") != std::string::npos)
            << t;
        EXPECT_EQ(!first, t.find("  IONodes / Base Partition: 4 \n") != std::string::npos) << t;
        EXPECT_EQ(!first, t.find("  MloaderImage: ml\n  CnLoadImage: cn\n  IoLoadImage: io\n") !=
                              std::string::npos)
            << t;
    }
}

TEST(CoreSpanListing, NameListsBreakBeforeColumn4096) {
    // 500 names of 9 columns make 4500, which cannot fit in 4096, so exactly one break is needed.
    // After the 23 columns of prefix and blank, the first line has room for at most 452 names: 23
    // + 452 * 9 = 4091.
    Vector<string> names;
    for (int i = 0; i < 500; i++)
        names.insert(string("R0123456")); // 9 columns each with its blank
    string prefix("  Base Partition List:");
    qdtest::CapturePrinter out(1, "qdstatus");
    FormatCsList(names, prefix);
    std::string t = out.text();
    std::vector<std::string> lines;
    // Collects only lines that end in a newline; a last line without one would be missing from the
    // count below.
    for (size_t at = 0, nl; (nl = t.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(t.substr(at, nl - at));
    ASSERT_EQ(2u, lines.size());
    EXPECT_LE(lines[0].size(), 4096u);
    // The prefix has 22 characters and a blank follows it, so the second line is indented by 23 to
    // put its names under those of the first.
    EXPECT_EQ(0u, lines[1].find(std::string(23, ' ') + "R0123456 "));
    size_t count = 0;
    for (const std::string& l : lines)
        for (size_t at = 0; (at = l.find("R0123456", at)) != std::string::npos; at++)
            count++;
    // Searching line by line also shows that no name is lost or split at the break, since a split
    // name would not be found in either line.
    EXPECT_EQ(500u, count);
    out.clear();
    Vector<string> none;
    string users("  Users:");
    // An empty list still prints its prefix, followed by one blank and the newline.
    FormatCsList(none, users);
    EXPECT_EQ("  Users: \n", out.text());
}

TEST(CoreSpanListing, WiresByPartitionLastFirstThenByIdentifier) {
    // Sized in full before any address is taken; growing the vector later would invalidate the
    // pointers in order.
    std::vector<CsWire> w(4);
    const char* ids[] = {"W2", "W1", "W3", "W0"};
    const char* parts[] = {"alpha", "beta", "", "alpha"};
    for (int i = 0; i < 4; i++) {
        w[i].id = ids[i];
        w[i].partition.name = parts[i];
    }
    std::vector<const CsWire*> order;
    for (const CsWire& x : w)
        order.push_back(&x);
    // wireCompare has the form qsort expects and takes pointers to the elements, which are
    // pointers themselves, hence &a and &b.
    std::sort(order.begin(), order.end(),
              [](const CsWire* a, const CsWire* b) { return wireCompare(&a, &b) < 0; });
    std::string seen;
    for (const CsWire* x : order)
        seen += std::string(x->id.data()) + " ";
    // Partitions run in descending order, so beta (W1) comes before alpha, and the empty name of
    // W3 comes last. Within alpha the identifiers ascend, W0 before W2.
    EXPECT_EQ("W1 W0 W2 W3 ", seen);
}

TEST(CoreSpanDescription, FaultsNameTheirLine) {
    // Lines count from 1 and include the stanza headings. The texts for a base partition outside
    // the machine and for a missing machine stanza give no line, as both concern the description
    // as a whole.
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"size = 1x1x1\n", "line 1: a keyword before the first stanza"},
        {"[machine m]\nsize = 1x1\n", "line 2: \"1x1\" is no AxBxC size for size"},
        {"[machine m]\ncolour = red\n", "line 2: \"colour\" is no keyword of a machine stanza"},
        {"[machine m]\n[base_partition R]\nstate = SLEEPY\n",
         "line 3: \"SLEEPY\" is not one of UP, DOWN, MISSING, ERROR, NAV for state"},
        {"[machine m]\n[wire W]\npartition = p\n", "line 3: no partition p is described"},
        {"[machine m]\nsize = 1x1x1\n[base_partition R]\nlocation = 1 0 0\n",
         "base partition R lies outside the machine's size"},
        {"[partition p]\n", "no machine stanza"},
        {"[machine m]\n[node_card N]\nbase_partition = R\n",
         "line 2: a node card names a base partition described before it"},
        {"[machine m]\n[machine n]\n", "line 2: a second machine stanza"},
        {"[machine m]\n[gizmo g]\n", "line 2: \"gizmo\" is no kind of stanza"},
        {"[machine m]\nfoo\n", "line 2: \"keyword = value\" expected"},
        {"[machine m]\n[partition p]\nswitches = S9\n", "line 3: no switch S9 is described"},
    };
    for (const Case& c : cases) {
        // A new machine for each case, so nothing that a failed read left behind can affect the
        // next.
        CsMachine m;
        std::string err;
        EXPECT_FALSE(read(c.text, m, err)) << c.text;
        // The fault is looked for inside the message, so other text around it does not matter.
        EXPECT_NE(std::string::npos, err.find(c.fault)) << err;
    }
    string e;
    CsMachine m;
    // A file that cannot be opened is reported the same way as a fault in the text: the result is
    // 0 and the message names the path.
    EXPECT_EQ(0, qd_read_core_span("/nonexistent/cs.cfg", m, e));
    EXPECT_NE(nullptr, std::strstr(e.data(), "cannot read /nonexistent/cs.cfg"));
}

} // namespace
