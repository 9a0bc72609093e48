// The Core Span description file: stanzas "[kind name]" of "keyword = value"
// lines, '#' beginning a comment line (docs/configuration.md).
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "model/CsMachine.h"

namespace {

// Carries a message up to qd_read_core_span, which catches it, puts the file's path before it and
// returns 0.
struct Fault {
    std::string text;
};

struct Entry {
    std::string key, value;
    // Kept so that a value refused long after parsing can still be reported by its line.
    int line;
};

struct Stanza {
    std::string kind, name;
    int line = 0;
    std::vector<Entry> entries;
    // Looks a keyword up, case aside, without marking it as read; build uses it for the partition
    // states before any Reader exists.
    const Entry* find(const char* key) const {
        for (const Entry& e : entries)
            if (!strcasecmp(e.key.c_str(), key)) return &e;
        return nullptr;
    }
};

std::string trim(const std::string& s) {
    // The carriage return is stripped as well, so lines ending in CR LF parse alike. If a is npos
    // the text is blank and b is not used; otherwise b was found too.
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Being noreturn, it can end a function that must return a value, as in choose, and code after a
// check may rely on the check having held.
[[noreturn]] void fail(int line, const std::string& what) {
    throw Fault{"line " + std::to_string(line) + ": " + what};
}

// Splits at runs of white space, so no word is empty; a blank value gives an empty vector.
std::vector<std::string> words(const std::string& v) {
    std::istringstream in(v);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Reads the values of one stanza by keyword; done() refuses a keyword that
// was not read.
class Reader {
  public:
    // Holds a reference, so the stanza must outlive the reader. used_ runs parallel to the
    // stanza's entries.
    explicit Reader(const Stanza& s) : s_(s), used_(s.entries.size(), false) {}
    // Every keyword of the stanza was read.
    void done() const {
        for (size_t i = 0; i < used_.size(); i++)
            if (!used_[i])
                fail(s_.entries[i].line,
                     "\"" + s_.entries[i].key + "\" is no keyword of a " + s_.kind + " stanza");
    }
    // Marks the first match only. A second line with the same keyword stays unmarked and makes
    // done() fail, so a keyword read through here may stand once in a stanza.
    const Entry* get(const char* key) {
        for (size_t i = 0; i < s_.entries.size(); i++)
            if (!strcasecmp(s_.entries[i].key.c_str(), key)) {
                used_[i] = true;
                return &s_.entries[i];
            }
        return nullptr;
    }
    // For keywords that may repeat, such as a switch's "connection": marks and returns every match
    // in file order. The pointers lead into the stanza.
    std::vector<const Entry*> all(const char* key) {
        std::vector<const Entry*> out;
        for (size_t i = 0; i < s_.entries.size(); i++)
            if (!strcasecmp(s_.entries[i].key.c_str(), key)) {
                used_[i] = true;
                out.push_back(&s_.entries[i]);
            }
        return out;
    }
    // Like the other readers below, leaves out untouched when the keyword is absent, so the
    // default of the model's field stands.
    void text(const char* key, string& out) {
        if (const Entry* e = get(key)) out = e->value.c_str();
    }
    void number(const char* key, int& out) {
        const Entry* e = get(key);
        if (!e) return;
        char* end = nullptr;
        long n = std::strtol(e->value.c_str(), &end, 10);
        // An empty value would otherwise pass as 0, since strtol then stops at the terminator. The
        // upper bound makes the cast to int fit and also catches overflow, for which strtol
        // returns the largest long.
        if (e->value.empty() || *end || n < 0 || n > 1000000000)
            fail(e->line, "\"" + e->value + "\" is no number for " + key);
        out = (int)n;
    }
    void truth(const char* key, int& out) {
        const Entry* e = get(key);
        if (!e) return;
        if (!strcasecmp(e->value.c_str(), "true") || !strcasecmp(e->value.c_str(), "yes"))
            out = 1;
        else if (!strcasecmp(e->value.c_str(), "false") || !strcasecmp(e->value.c_str(), "no"))
            out = 0;
        else
            fail(e->line, "\"" + e->value + "\" is neither true nor false for " + key);
    }
    // "AxBxC", each a number.
    void triple(const char* key, int (&out)[3]) {
        const Entry* e = get(key);
        if (!e) return;
        int a, b, c;
        char x1, x2, rest;
        // Five conversions must succeed and no sixth: "8x8x16" gives 5, "8x8" only 3, and "8x8x16
        // k" gives 6 because rest takes the k. The blank before the last %c skips trailing white
        // space.
        if (std::sscanf(e->value.c_str(), "%d%c%d%c%d %c", &a, &x1, &b, &x2, &c, &rest) != 5 ||
            (x1 != 'x' && x1 != 'X') || (x2 != 'x' && x2 != 'X') || a < 0 || b < 0 || c < 0 ||
            a > 1000 || b > 1000 || c > 1000)
            fail(e->line, "\"" + e->value + "\" is no AxBxC size for " + key);
        out[0] = a, out[1] = b, out[2] = c;
    }
    // Appends the words of the value to out, so a name in a list cannot contain a blank.
    void list(const char* key, Vector<string>& out) {
        if (const Entry* e = get(key))
            for (const std::string& w : words(e->value))
                out.insert(string(w.c_str()));
    }
    // count is one more than the last value of E, as in CS_BP_NAV + 1; values are taken to run
    // from 0 without gaps.
    template <class E> void choice(const char* key, int& out, int count) {
        if (const Entry* e = get(key)) out = choose<E>(*e, e->value, count);
    }
    // Turns a text into its value by trying enum_to_string on 0 to count - 1, so the words
    // accepted here are the ones printed elsewhere. For partition states "busy" matches "BUSY" at
    // i = 3 and gives 3. The texts tried are gathered in known for the message when none fits.
    template <class E> static int choose(const Entry& e, const std::string& v, int count) {
        std::string known;
        for (int i = 0; i < count; i++) {
            const char* t = enum_to_string((E)i);
            if (!strcasecmp(t, v.c_str())) return i;
            known += known.empty() ? t : std::string(", ") + t;
        }
        fail(e.line, "\"" + v + "\" is not one of " + known + " for " + e.key);
    }

  private:
    const Stanza& s_;
    std::vector<bool> used_;
};

// Splits the input into stanzas in file order and checks form only; kinds, keywords and values are
// left to build. A stanza without entries is kept.
std::vector<Stanza> parse(std::istream& in) {
    std::vector<Stanza> out;
    std::string raw;
    for (int n = 1; std::getline(in, raw); n++) {
        std::string l = trim(raw);
        if (l.empty() || l[0] == '#') continue;
        if (l[0] == '[') {
            // A missing "]" yields no words and so fails the test below. "[partition P1]" becomes
            // the words "partition" and "P1"; a name with a blank in it would make three and is
            // refused.
            std::vector<std::string> w = words(l.back() == ']' ? l.substr(1, l.size() - 2) : "");
            if (w.size() != 2) fail(n, "a stanza begins with [kind name]");
            Stanza s;
            s.kind = w[0], s.name = w[1], s.line = n;
            out.push_back(s);
            continue;
        }
        // Only the first "=" divides the line, so a value may contain others: "a = b=c" has the
        // key "a" and the value "b=c". A "#" after the start of a line is likewise part of the
        // value.
        size_t eq = l.find('=');
        if (eq == std::string::npos) fail(n, "\"keyword = value\" expected");
        if (out.empty()) fail(n, "a keyword before the first stanza");
        out.back().entries.push_back(Entry{trim(l.substr(0, eq)), trim(l.substr(eq + 1)), n});
    }
    return out;
}

// The partitions' states, by name.
using States = std::map<std::string, int>;

// Fills a component's reference with the partition's name and a copy of its state. An absent
// keyword or "NONE" leaves the empty default, for which inUse() is false. Partition names match
// with case, unlike keywords.
void partition_of(Reader& r, const States& states, const char* key, CsPartitionRef& out) {
    const Entry* e = r.get(key);
    if (!e || !strcasecmp(e->value.c_str(), "NONE")) return;
    auto it = states.find(e->value);
    if (it == states.end()) fail(e->line, "no partition " + e->value + " is described");
    out.name = e->value.c_str();
    out.state = it->second;
}

// Finds an element by its exact id, or null. The pointer leads into the vector and is valid only
// until that vector grows.
template <class T> T* named(std::vector<T>& v, const std::string& id) {
    for (T& x : v)
        if (id == x.id.data()) return &x;
    return nullptr;
}

// Makes the machine in three steps: collect the partition states, read the stanzas in file order,
// then resolve and check what needs the whole file. Entry pointers kept between the steps lead
// into stanzas, which must not change meanwhile.
void build(const std::vector<Stanza>& stanzas, CsMachine& m) {
    States states;
    int machines = 0;
    // The switches a partition names, taken once all are described.
    std::vector<std::pair<size_t, const Entry*>> switches;
    // Partition states come first because base partitions, node cards, switches and wires copy
    // them, and may stand before the partition stanza in the file.
    for (const Stanza& s : stanzas) {
        if (strcasecmp(s.kind.c_str(), "partition")) continue;
        if (states.count(s.name)) fail(s.line, "partition " + s.name + " is described twice");
        int state = CS_PARTITION_FREE;
        // Without a state keyword the partition counts as free.
        if (const Entry* e = s.find("state"))
            state = Reader::choose<cs_partition_state_t>(*e, e->value, CS_PARTITION_ERROR + 1);
        states[s.name] = state;
    }
    for (const Stanza& s : stanzas) {
        Reader r(s);
        const char* k = s.kind.c_str();
        if (!strcasecmp(k, "machine")) {
            if (machines++) fail(s.line, "a second machine stanza");
            m.name = s.name.c_str();
            r.triple("size", m.size);
            r.triple("base_partition_size", m.bpSize);
            r.number("jobs_in_queue", m.jobsInQueue);
            r.number("running_jobs", m.runningJobs);
        } else if (!strcasecmp(k, "base_partition")) {
            if (named(m.basePartitions, s.name))
                fail(s.line, "base partition " + s.name + " is described twice");
            CsBP bp;
            bp.id = s.name.c_str();
            r.choice<cs_bp_state_t>("state", bp.state, CS_BP_NAV + 1);
            r.truth("drained", bp.drained);
            // Each word must be a whole number from 0 to 999; "12a" fails because end stops at the
            // a. Whether the place lies within the machine is tested at the end, as the machine
            // stanza may come later.
            if (const Entry* e = r.get("location")) {
                std::vector<std::string> w = words(e->value);
                char* end = nullptr;
                bool ok = w.size() == 3;
                for (size_t i = 0; ok && i < 3; i++) {
                    long n = std::strtol(w[i].c_str(), &end, 10);
                    ok = *end == 0 && n >= 0 && n < 1000;
                    bp.location[i] = (int)n;
                }
                if (!ok) fail(e->line, "a location is three numbers: x y z");
            }
            r.number("memory", bp.realMemory);
            r.number("io_nodes", bp.ioNodeCount);
            r.truth("sub_divided_busy", bp.subDividedBusy);
            partition_of(r, states, "partition", bp.partition);
            m.basePartitions.push_back(bp);
        } else if (!strcasecmp(k, "node_card")) {
            // The card is stored inside its base partition, which must therefore exist already;
            // hence the order asked of the file. bp is used before basePartitions can grow again.
            const Entry* e = r.get("base_partition");
            CsBP* bp = e ? named(m.basePartitions, e->value) : nullptr;
            if (!bp) fail(s.line, "a node card names a base partition described before it");
            CsNodeCard nc;
            nc.id = s.name.c_str();
            r.choice<cs_node_card_state_t>("state", nc.state, CS_NC_NAV + 1);
            r.choice<cs_quarter_t>("quarter", nc.quarter, CS_QX + 1);
            r.truth("sub_divided_busy", nc.subDividedBusy);
            partition_of(r, states, "partition", nc.partition);
            bp->nodeCards.push_back(nc);
        } else if (!strcasecmp(k, "io_node")) {
            const Entry* e = r.get("node_card");
            CsNodeCard* nc = nullptr;
            // Cards are nested, so each base partition is searched in turn; the first card with
            // the id gets the I/O node.
            for (CsBP& bp : m.basePartitions)
                if (!nc && e) nc = named(bp.nodeCards, e->value);
            if (!nc) fail(s.line, "an I/O node names a node card described before it");
            CsIONode io;
            io.id = s.name.c_str();
            r.text("ip_address", io.ipAddress);
            partition_of(r, states, "partition", io.partition);
            nc->ioNodes.push_back(io);
        } else if (!strcasecmp(k, "switch")) {
            CsSwitch sw;
            sw.id = s.name.c_str();
            r.text("base_partition", sw.basePartition);
            r.choice<cs_switch_state_t>("state", sw.state, CS_SWITCH_ERROR + 1);
            r.choice<cs_switch_dimension_t>("dimension", sw.dimension, CS_DIM_Z + 1);
            // One line makes one connection: "P0 P3 R1" gives fromPort 0, toPort 3 and the
            // partition R1 with its state. The third word is required, "NONE" standing for no
            // partition.
            for (const Entry* e : r.all("connection")) {
                std::vector<std::string> w = words(e->value);
                if (w.size() != 3) fail(e->line, "a connection is: from-port to-port partition");
                CsSwitchConnection c;
                c.fromPort = Reader::choose<cs_port_t>(*e, w[0], CS_PORT_5 + 1);
                c.toPort = Reader::choose<cs_port_t>(*e, w[1], CS_PORT_5 + 1);
                if (strcasecmp(w[2].c_str(), "NONE")) {
                    auto it = states.find(w[2]);
                    if (it == states.end()) fail(e->line, "no partition " + w[2] + " is described");
                    c.partition.name = w[2].c_str();
                    c.partition.state = it->second;
                }
                sw.connections.push_back(c);
            }
            m.switches.push_back(sw);
        } else if (!strcasecmp(k, "wire")) {
            CsWire w;
            w.id = s.name.c_str();
            r.choice<cs_wire_state_t>("state", w.state, CS_WIRE_ERROR + 1);
            // Both ends are read alike into their own pair of fields: "from = S1 P2" sets
            // fromComponent to S1 and fromPort to 2. An end left out keeps an empty component and
            // port 0.
            for (auto [key, comp, port] : {std::make_tuple("from", &w.fromComponent, &w.fromPort),
                                           std::make_tuple("to", &w.toComponent, &w.toPort)}) {
                const Entry* e = r.get(key);
                if (!e) continue;
                std::vector<std::string> v = words(e->value);
                if (v.size() != 2) fail(e->line, std::string(key) + " is: component port");
                *comp = v[0].c_str();
                *port = Reader::choose<cs_port_t>(*e, v[1], CS_PORT_5 + 1);
            }
            partition_of(r, states, "partition", w.partition);
            m.wires.push_back(w);
        } else if (!strcasecmp(k, "partition")) {
            CsPartition p;
            p.id = s.name.c_str();
            p.state = states[s.name];
            // The first pass has already taken the value; this call only marks the keyword as
            // read, without which done() would refuse it.
            r.get("state");
            r.choice<cs_partition_type_t>("type", p.type, CS_PARTITION_SHARED + 1);
            r.text("description", p.description);
            r.text("owner", p.owner);
            r.list("users", p.users);
            // Bounded by CS_PREFER_TORUS, which is 3, because cs_connection_t itself names nothing
            // above 2.
            if (const Entry* e = r.get("connection"))
                p.connection = Reader::choose<cs_connection_t>(*e, e->value, CS_PREFER_TORUS + 1);
            r.number("size", p.size);
            r.triple("shape", p.shape);
            r.number("io_nodes", p.ioNodeCount);
            r.list("io_nodes_per_base_partition", p.ioNodesPerBP);
            r.choice<cs_node_mode_t>("mode", p.nodeMode, CS_MODE_VIRTUAL_NODE + 1);
            r.text("mloader_image", p.mloaderImage);
            r.text("kernel_image", p.kernelImage);
            r.text("linux_image", p.linuxImage);
            r.text("ramdisk_image", p.ramDiskImage);
            r.text("cn_load_image", p.cnLoadImage);
            r.text("io_load_image", p.ioLoadImage);
            r.truth("small", p.small);
            r.list("base_partitions", p.basePartitions);
            r.list("node_cards", p.nodeCards);
            r.list("wires", p.wires);
            // size() is the index this partition gets from the push_back below. An index is kept,
            // not a pointer, since the vector may move as it grows.
            if (const Entry* e = r.get("switches")) switches.emplace_back(m.partitions.size(), e);
            m.partitions.push_back(p);
        } else {
            fail(s.line, "\"" + s.kind + "\" is no kind of stanza");
        }
        // Runs after the branch has asked for all its keywords; one that a branch does not ask for
        // is refused here.
        r.done();
    }
    if (!machines) throw Fault{"no machine stanza"};
    // The partition receives full copies of its switches, connections included, so this must wait
    // until the switches are complete.
    for (auto [at, e] : switches)
        for (const std::string& id : words(e->value)) {
            CsSwitch* sw = named(m.switches, id);
            if (!sw) fail(e->line, "no switch " + id + " is described");
            m.partitions[at].switches.push_back(*sw);
        }
    // Locations count from 0: with size 2x1x1, x may be 0 or 1. A size never given stays 0 in each
    // direction, so any base partition then fails.
    for (const CsBP& bp : m.basePartitions)
        for (int i = 0; i < 3; i++)
            if (bp.location[i] >= m.size[i])
                throw Fault{std::string("base partition ") + bp.id.data() +
                            " lies outside the machine's size"};
}

} // namespace

int qd_read_core_span(const char* path, CsMachine& out, string& err) {
    std::ifstream in(path ? path : "");
    if (!in) {
        err = string("cannot read ") + (path ? path : "") + ": " + std::strerror(errno);
        return 0;
    }
    try {
        // Built apart and moved into out only on success, so a fault leaves the caller's machine
        // as it was.
        CsMachine m;
        build(parse(in), m);
        out = std::move(m);
        return 1;
    } catch (const Fault& f) {
        err = string(path) + ", " + f.text.c_str();
        return 0;
    }
}
