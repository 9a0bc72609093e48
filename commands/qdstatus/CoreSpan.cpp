// qdstatus -b, -b -l, -B and -P: the Core Span system of the cluster.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CmdUtil.h"
#include "CoreSpanListing.h"
#include "QdStatus.h"
#include "api/QdApi.h"
#include "api/QdQueryCoreSpan.h"
#include "model/CsMachine.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"

namespace {

// Prints the state of the Core Span machine held in a CsMachine. ProcessCoreSpanResourceInfo()
// sends the query and, from its flags, picks one of four displays: short, long, base partitions or
// partitions. The displays read the object that the query returned and share the small helpers
// above them for switches, connections and partition names. SWITCH_DEBUG adds the switch listings,
// and WIRE_DEBUG is the level of the wire names listed under a partition.
const long SWITCH_DEBUG = 1L << 61, WIRE_DEBUG = 1L << 40;

const char* truth(int v) {
    return v ? "True" : "False";
}

// The state field is read just for a partition in use. Otherwise this and pname() both give NONE,
// so the two columns of a line agree.
const char* pstate(const CsPartitionRef& p) {
    return p.inUse() ? enum_to_string((cs_partition_state_t)p.state) : "NONE";
}

// Returns a pointer into p, valid as long as the CsPartitionRef it came from is alive and its name
// unchanged.
const char* pname(const CsPartitionRef& p) {
    return p.inUse() ? p.name.data() : "NONE";
}

// dims(4, 2, 2) gives 4x2x2. Three ints of at most 11 characters, two separators and the final
// null take 36 bytes, so the buffer cannot cut the text.
string dims(int a, int b, int c) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%dx%dx%d", a, b, c);
    return string(buf);
}

void connections(const std::vector<CsSwitchConnection>& list) {
    for (const CsSwitchConnection& c : list)
        dprintfx(0x83, 15, 174,
                 "      FromPort=%1$s ToPort=%2$s PartitionState=%3$-5s Partition=%4$s\n",
                 enum_to_string((cs_port_t)c.fromPort), enum_to_string((cs_port_t)c.toPort),
                 pstate(c.partition), pname(c.partition));
}

// The grid of the base partitions, one Z plane after the other, the highest
// first; each plane's rows from the highest y down.
void grid(const CsMachine* m) {
    const int X = m->size[0], Y = m->size[1], Z = m->size[2];
    // One slot for each position, x running fastest, then y, then z. In a 4x2x2 machine location
    // (1,0,1) goes to slot (1*2+0)*4+1 = 9. A slot that no base partition claims stays null and is
    // drawn as an empty cell.
    std::vector<const CsBP*> at((size_t)X * Y * Z, nullptr);
    size_t w = 0;
    for (const CsBP& bp : m->basePartitions) {
        const int* l = bp.location;
        // A location beyond the machine size is left out of the drawing, though its ID still
        // counts for the column width. If two entries share a location, the later one is shown.
        if (l[0] < X && l[1] < Y && l[2] < Z) at[((size_t)l[2] * Y + l[1]) * X + l[0]] = &bp;
        w = std::max(w, (size_t)bp.id.length());
    }
    // Names of partitions in use are printed in the cells as well, so they may widen the columns
    // too.
    for (const CsBP& bp : m->basePartitions)
        if (bp.partition.inUse()) w = std::max(w, (size_t)bp.partition.name.length());
    // cell counts the text width plus one for the separator. Up to a longest text of 9 characters
    // it is 13; a longest text of 12 gives 15, which leaves 14 for the text and so two blanks
    // before it. States are not measured.
    const int cell = m->basePartitions.empty() || w + 2 <= 11 ? 13 : (int)w + 3;
    // A row is one bar plus X cells, X*cell+1 characters, so the dashes between the two end marks
    // number X*cell-1. With X=2 and cell=13 that is 25 dashes in a line of 27.
    const std::string dashes((size_t)X * cell - 1, '-');
    const std::string border = "+" + dashes + "+", between = "|" + dashes + "|";
    for (int z = Z - 1; z >= 0; z--) {
        char title[32];
        std::snprintf(title, sizeof title, "Z = %d", z);
        dprintfx(3, "%s\n", title);
        // Underlines the title with as many equal signs as it has characters.
        dprintfx(3, "%s\n", std::string(std::strlen(title), '=').c_str());
        dprintfx(3, "   %s\n", border.c_str());
        for (int y = Y - 1; y >= 0; y--) {
            // The three lines of a row of cells are built side by side and printed once the whole
            // row is complete, since output goes line by line.
            std::string ids = "|", states = "|", names = "|";
            for (int x = 0; x < X; x++) {
                const CsBP* bp = at[((size_t)z * Y + y) * X + x];
                const char *id = "", *state = "", *name = "";
                if (bp) {
                    id = bp->id.data();
                    // The order of the tests matters: a partition that uses the base partition as
                    // a whole is shown by name, and the sub-divided mark appears just when there
                    // is none.
                    if (bp->partition.inUse()) {
                        state = enum_to_string((cs_partition_state_t)bp->partition.state);
                        name = bp->partition.name.data();
                    } else if (bp->subDividedBusy) {
                        state = "<sdb>";
                        name = " * ";
                    } else {
                        state = name = "<none>";
                    }
                }
                char buf[512];
                for (auto [line, text] : {std::make_pair(&ids, id), std::make_pair(&states, state),
                                          std::make_pair(&names, name)}) {
                    // Width and precision are both cell-1, so short text is padded on the left and
                    // long text is cut; either way the bars stay in line. This matters for states,
                    // which had no part in choosing the width.
                    std::snprintf(buf, sizeof buf, "%*.*s|", cell - 1, cell - 1, text);
                    *line += buf;
                }
            }
            dprintfx(3, "   %s\n", ids.c_str());
            // The y label stands on the middle line and takes three columns up to y = 99, matching
            // the three blanks of the other lines.
            dprintfx(3, "%2d %s\n", y, states.c_str());
            dprintfx(3, "   %s\n", names.c_str());
            if (y > 0) dprintfx(3, "   %s\n", between.c_str());
        }
        dprintfx(3, "   %s\n", border.c_str());
        dprintfx(3, "\n");
    }
}

// Under a partition the lines are indented by two more blanks. The stand-alone form also prints
// NONE on the heading when there are no connections; under a partition the heading then stands by
// itself.
void switch_lines(const CsSwitch& s, bool in_partition) {
    if (in_partition) {
        dprintfx(0x83, 15, 169, "  Switch ID: %1$s\n", s.id.data());
        dprintfx(0x83, 15, 170, "    Switch State: %1$s\n",
                 enum_to_string((cs_switch_state_t)s.state));
        dprintfx(0x83, 15, 171, "    Base Partition: %1$s\n", s.basePartition.data());
        dprintfx(0x83, 15, 172, "    Switch Dimension: %1$s\n",
                 enum_to_string((cs_switch_dimension_t)s.dimension));
        dprintfx(0x83, 15, 173, "    Switch Connections:\n");
    } else {
        dprintfx(0x83, 15, 169, "Switch ID: %1$s\n", s.id.data());
        dprintfx(0x83, 15, 170, "  Switch State: %1$s\n",
                 enum_to_string((cs_switch_state_t)s.state));
        dprintfx(0x83, 15, 171, "  Base Partition: %1$s\n", s.basePartition.data());
        dprintfx(0x83, 15, 172, "  Switch Dimension: %1$s\n",
                 enum_to_string((cs_switch_dimension_t)s.dimension));
        dprintfx(0x83, 15, 173, "  Switch Connections: %s\n", s.connections.empty() ? "NONE" : "");
    }
    connections(s.connections);
}

// Fetches a label as a string instead of printing it, because FormatCsList() needs its length to
// indent continuation lines.
string prefix_of(int number, const char* text) {
    string p;
    // gencatalog: forwards
    dprintfToBuf(p, 0x82, 15, number, text);
    return p;
}

} // namespace

// Sorts by partition name in descending order, as b comes first in the comparison, and by wire ID
// in ascending order within a partition. Both compare bytes, so W10 comes before W2.
int wireCompare(const CsWire** a, const CsWire** b) {
    int c = std::strcmp((*b)->partition.name.data(), (*a)->partition.name.data());
    if (c) return c;
    return std::strcmp((*a)->id.data(), (*b)->id.data());
}

// Prints the names behind the prefix and wraps before a line would pass 4096 characters, indenting
// the next line to where the first name began. With the prefix "  Users:" the names start at
// column 9; ann and bob bring the count to 13 and then 17, each with its blank. An empty list
// prints the prefix alone.
void FormatCsList(Vector<string>& list, string& prefix) {
    const int limit = 4096;
    std::string out = std::string(prefix.data()) + " ";
    const int start = prefix.length() + 1;
    int column = start;
    bool holds = false;
    for (const string& name : list) {
        // holds keeps the first name on the prefix line even if it is too long by itself. A name
        // that ends exactly at the limit still fits.
        if (column + name.length() > limit && holds) {
            out += "\n" + std::string((size_t)start, ' ');
            column = start;
        }
        out += name.data();
        column += name.length();
        holds = true;
        // At the limit the blank is left out, so the separator cannot push the line past it.
        if (column < limit) {
            out += " ";
            column++;
        }
    }
    out += "\n";
    // The text goes through %s, so a percent sign in a name is printed as it is.
    dprintfx(3, "%s", out.c_str());
}

// The five columns use the entries of dispRecs from index 10 on, and values has to keep their
// order. The entries are global, so the widths set here outlast the call.
void DisplayCoreSpanShortFormat(CsMachine* m) {
    DISPLAY_RECORD* r = &dispRecs[10];
    // With W_option the first column is resized for the machine name before the header loop
    // resizes each column for its heading.
    if (W_option) resize_disp_rec(&r[0], m->name.data());
    string header, row, piece;
    for (int i = 0; i < 5; i++) {
        const char* h = qdstatus_catalog_text(r[i].set, r[i].number, r[i].header);
        resize_disp_rec(&r[i], h);
        print_with_width(piece, &r[i], h, 0);
        if (i) header += " ";
        header += piece;
    }
    // The third value multiplies the machine size by the size of one base partition in each
    // dimension: 4x2x2 base partitions of 8x8x8 nodes give 32x16x16.
    const string values[5] = {
        m->name, dims(m->size[0], m->size[1], m->size[2]),
        dims(m->size[0] * m->bpSize[0], m->size[1] * m->bpSize[1], m->size[2] * m->bpSize[2]),
        string(m->jobsInQueue), string(m->runningJobs)};
    for (int i = 0; i < 5; i++) {
        // The last argument is 1 for the two job counts and 0 for the text columns before them.
        print_with_width(piece, &r[i], values[i].data(), i >= 3);
        if (i) row += " ";
        row += piece;
    }
    qdstatus_print_line(header);
    qdstatus_print_line(row);
}

// Upper case sizes count base partitions, lower case sizes count nodes within one. A 4x2x2 machine
// with 8x8x8 nodes each has 16 base partitions and 16*512 = 8192 compute nodes.
void DisplayCoreSpanLongFormat(CsMachine* m) {
    const int X = m->size[0], Y = m->size[1], Z = m->size[2];
    const int x = m->bpSize[0], y = m->bpSize[1], z = m->bpSize[2];
    dprintfx(0x83, 15, 162, "\tTotal Core Span Base Partitions  %1$d\n", X * Y * Z);
    dprintfx(0x83, 15, 163, "\tTotal Core Span Compute Nodes    %1$d\n", X * Y * Z * x * y * z);
    dprintfx(0x83, 15, 164, "\tMachine Size in Base Partitons   X=%1$d Y=%2$d Z=%3$d\n", X, Y, Z);
    dprintfx(0x83, 15, 165, "\tMachine Size in Compute Nodes    X=%1$d Y=%2$d Z=%3$d\n", X * x,
             Y * y, Z * z);
    dprintfx(3, "\n");
    dprintfx(0x83, 15, 166, "\t-- list of base partitions --\n");
    grid(m);
    if (dprintf_flag_is_set(SWITCH_DEBUG)) {
        dprintfx(0x83, 15, 167, "\t-- list of switches --\n");
        for (const CsSwitch& s : m->switches)
            switch_lines(s, false);
        dprintfx(3, "\n");
    }
    dprintfx(0x83, 15, 168, "\t-- list of wires --\n");
    // The sort works on pointers, so the wires are not copied and the machine's own list keeps its
    // order. The pointers are valid because the list is not changed meanwhile.
    std::vector<const CsWire*> wires;
    for (const CsWire& w : m->wires)
        wires.push_back(&w);
    // wireCompare() takes pointers to pointers, so the lambda passes the addresses of its own
    // parameters.
    std::sort(wires.begin(), wires.end(),
              [](const CsWire* a, const CsWire* b) { return wireCompare(&a, &b) < 0; });
    for (const CsWire* w : wires) {
        dprintfx(0x83, 15, 175, "Wire Id: %1$s\n", w->id.data());
        dprintfx(0x83, 15, 176, "  Wire State: %1$s\n", enum_to_string((cs_wire_state_t)w->state));
        dprintfx(0x83, 15, 177, "  FromComponent=%1$s FromPort=%2$s\n", w->fromComponent.data(),
                 enum_to_string((cs_port_t)w->fromPort));
        dprintfx(0x83, 15, 178, "  ToComponent=%1$s ToPort=%2$s\n", w->toComponent.data(),
                 enum_to_string((cs_port_t)w->toPort));
        dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", pstate(w->partition),
                 pname(w->partition));
    }
}

// The names are not looked at here: ProcessCoreSpanResourceInfo() has already put them into the
// request, and whatever came back is printed.
void DisplayCoreSpanBasePartitions(CsMachine* m, char**) {
    if (m->basePartitions.empty()) {
        dprintfx(0x83, 15, 184, "%1$s: There is currently no base partition status to report.\n",
                 MyName.data());
        return;
    }
    for (const CsBP& bp : m->basePartitions) {
        dprintfx(0x83, 15, 186, "Base Partition Id: %1$s\n", bp.id.data());
        string state = enum_to_string((cs_bp_state_t)bp.state);
        if (bp.drained) state += " (drained) ";
        dprintfx(0x83, 15, 187, "  Base Partition State: %1$s\n", state.data());
        dprintfx(0x83, 15, 188, "  Location: (%1$d,%2$d,%3$d)\n", bp.location[0], bp.location[1],
                 bp.location[2]);
        // A negative memory figure is shown as 0 mb.
        string memory = string(std::max(0, bp.get_real_memory())) + " mb";
        dprintfx(0x83, 15, 208, "  C-node Memory: %1$s\n", memory.data());
        dprintfx(0x83, 15, 236, "  Number of IONodes: %1$d\n", bp.ioNodeCount);
        dprintfx(0x83, 15, 189, "  Sub Divided Busy: %1$s\n", truth(bp.subDividedBusy));
        // Three cases in order: one partition holds the whole base partition; it is divided, so
        // its node cards are listed; or it is free and both fields read NONE.
        if (bp.partition.inUse()) {
            dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", pstate(bp.partition),
                     pname(bp.partition));
        } else if (bp.subDividedBusy) {
            dprintfx(0x83, 15, 190, "  Node Card List:\n");
            for (const CsNodeCard& nc : bp.nodeCards) {
                const char* state = enum_to_string((cs_node_card_state_t)nc.state);
                const char* quarter = enum_to_string((cs_quarter_t)nc.quarter);
                // A node card that is itself divided has its partitions listed for each I/O node;
                // otherwise the card's own partition is printed on its line.
                if (nc.subDividedBusy) {
                    dprintfx(0x83, 15, 237,
                             "    NodeCardId=%1$-8s NodeCardState=%2$-5s Quarter=%3$-2s "
                             "SubDividedBusy=%4$s\n",
                             nc.id.data(), state, quarter, "True");
                    for (const CsIONode& io : nc.ioNodes)
                        dprintfx(0x83, 15, 238,
                                 "      IONodeId=%1$-8s IPAddress=%2$-15s PartitionState=%3$-5s "
                                 "Partition=%4$s\n",
                                 io.id.data(), io.ipAddress.data(), pstate(io.partition),
                                 pname(io.partition));
                } else {
                    dprintfx(0x83, 15, 191,
                             "    NodeCardId=%1$-8s NodeCardState=%2$-5s Quarter=%3$-2s "
                             "PartitionState=%4$-5s Partition=%5$s\n",
                             nc.id.data(), state, quarter, pstate(nc.partition),
                             pname(nc.partition));
                }
            }
        } else {
            dprintfx(0x83, 15, 179, "  PartitionState=%1$s Partition=%2$s\n", "NONE", "NONE");
        }
        dprintfx(3, "\n");
    }
}

void DisplayCoreSpanPartitions(CsMachine* m) {
    if (m->partitions.empty()) {
        dprintfx(0x83, 15, 185, "%1$s: There is currently no partition status to report.\n",
                 MyName.data());
        return;
    }
    // A machine name that starts with CSL in any letter case selects the node mode and the Tovin,
    // Linux and RAM disk images; for any other name the I/O nodes per base partition and the two
    // load images are printed instead.
    bool first_generation = strncasecmp(m->name.data(), "CSL", 3) == 0;
    for (CsPartition& p : m->partitions) {
        dprintfx(0x83, 15, 192, "Partition Id: %1$s\n", p.id.data());
        dprintfx(0x83, 15, 246, "  Partition Type: %s\n",
                 enum_to_string((cs_partition_type_t)p.type));
        dprintfx(0x83, 15, 193, "  Partition State: %1$s\n",
                 enum_to_string((cs_partition_state_t)p.state));
        dprintfx(0x83, 15, 194, "  Description: %1$s\n", p.description.data());
        dprintfx(0x83, 15, 195, "  Owner: %1$s\n", p.owner.data());
        // FormatCsList() takes its prefix by non-const reference, so the label needs a named
        // variable, here and in the other lists below.
        string users = prefix_of(203, "  Users:");
        FormatCsList(p.users, users);
        dprintfx(0x83, 15, 196, "  Connection: %1$s\n",
                 enum_to_string((cs_connection_t)p.connection));
        dprintfx(0x83, 15, 209, "  Size: %1$d\n", p.size);
        dprintfx(0x83, 15, 210, "  Shape: %1$dx%2$dx%3$d\n", p.shape[0], p.shape[1], p.shape[2]);
        dprintfx(0x83, 15, 236, "  Number of IONodes: %1$d\n", p.ioNodeCount);
        if (first_generation) {
            dprintfx(0x83, 15, 197, "  Mode: %1$s\n", enum_to_string((cs_node_mode_t)p.nodeMode));
        } else {
            string prefix = prefix_of(242, "  IONodes / Base Partition:");
            FormatCsList(p.ioNodesPerBP, prefix);
        }
        dprintfx(0x83, 15, 198, "  MloaderImage: %1$s\n", p.mloaderImage.data());
        if (first_generation) {
            dprintfx(0x83, 15, 199, "  TovinImage: %1$s\n", p.kernelImage.data());
            dprintfx(0x83, 15, 200, "  LinuxImage: %1$s\n", p.linuxImage.data());
            dprintfx(0x83, 15, 201, "  RamDiskImage: %1$s\n", p.ramDiskImage.data());
        } else {
            dprintfx(0x83, 15, 240, "  CnLoadImage: %1$s\n", p.cnLoadImage.data());
            dprintfx(0x83, 15, 241, "  IoLoadImage: %1$s\n", p.ioLoadImage.data());
        }
        dprintfx(0x83, 15, 202, "  Small Partitions: %1$s\n", truth(p.small));
        string bps = prefix_of(203, "  Base Partition List:");
        FormatCsList(p.basePartitions, bps);
        // Small partitions list their node cards, whatever the debug flags are. The switches and
        // wires of the others appear under SWITCH_DEBUG, so WIRE_DEBUG without it does not reach
        // the wire lines.
        if (p.small) {
            string cards = prefix_of(206, "  Node Card List:");
            FormatCsList(p.nodeCards, cards);
        } else if (dprintf_flag_is_set(SWITCH_DEBUG)) {
            dprintfx(0x83, 15, 205, "  Switch List: \n");
            for (const CsSwitch& s : p.switches)
                switch_lines(s, true);
            // gencatalog: forwards
            dprintfx(WIRE_DEBUG, "wireCount = %d\n", p.wires.size());
            for (const string& w : p.wires)
                // gencatalog: forwards
                dprintfx(WIRE_DEBUG, "%s\n", w.data());
        }
        dprintfx(3, "\n");
    }
}

// Handles a single machine object. Its outcomes are a display, an error that sets the return code
// to 1, or the message that there is nothing to report, which leaves the return code as it was.
void ProcessCoreSpanResourceInfo(QdQueryCoreSpan* query, char** names, int flags, int longFlag) {
    int r = query->setRequest(flags, names, 0, 0);
    if (r < 0) {
        if (Cmd_Debug) dprintfx(3, "QdQueryCoreSpan::setRequest() failed. error code = %d\n", r);
        InternalErrors();
    }
    int count = 0, err = 0;
    CsMachine* m = query->getObjs(2, nullptr, &count, &err);
    if (m && count != 0) {
        // flags is tested before longFlag, so the long form has no effect on the base partition
        // and partition listings.
        if (flags == QF_CS_BASE_PARTITIONS)
            DisplayCoreSpanBasePartitions(m, names);
        else if (flags == QF_CS_PARTITIONS)
            DisplayCoreSpanPartitions(m);
        else if (longFlag == 1)
            DisplayCoreSpanLongFormat(m);
        else
            DisplayCoreSpanShortFormat(m);
        return;
    }
    // An err of -6 is not treated as a failure here; it leads to the closing message, as does a
    // machine returned with a count of 0.
    if (!m && err < 0 && err != -6) {
        if (err == QD_QUERY_REFUSED)
            dprintfx(0x83, 1, 158,
                     "%1$s: 2512-716 You are not authorized to issue the %2$s command.\n",
                     MyName.data(), MyName.data());
        else
            dprintfx(0x83, 15, 112,
                     "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon "
                     "on host %3$s.\n",
                     MyName.data(), "Quend_negotiator", activeCM ? activeCM : "");
        // Reached for a refused query and for a failed one, after the matching message has been
        // printed.
        set_rc(1);
        qd_error(nullptr, 1);
        return;
    }
    dprintfx(0x83, 15, 5, "%1$s: There is currently no machine status to report.\n", MyName.data());
}
