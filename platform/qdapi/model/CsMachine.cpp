/*
 * Gives the texts of the Core Span enumerations and routes the machine model over a stream.
 * CsMachine::route starts a descent through the nested parts: base partitions route their node
 * cards, and these their I/O nodes, with route_all handling each vector. The same calls encode and
 * decode, so both ends must agree on the order of the fields. A failure at any depth returns 0
 * through all the callers.
 */
#include "model/CsMachine.h"

#include "support/QdStream.h"
#include "support/RouteUtil.h"

namespace {

// Takes v as a position in texts, so each list below must follow the order of its enumeration.
// With {"X", "Y", "Z"}, 2 gives "Z", while 3 or -1 gives "UNKNOWN".
const char* pick(int v, std::initializer_list<const char*> texts) {
    int i = 0;
    for (const char* t : texts)
        if (i++ == v) return t;
    return "UNKNOWN";
}

// Sends the count, then the elements. Decoding replaces what v held, and a failure part way leaves
// the elements read so far.
template <class T> int route_all(QdStream& s, std::vector<T>& v) {
    int count = (int)v.size();
    if (!s.route(count)) return 0;
    if (s.encoding()) {
        for (T& e : v)
            if (!e.route(s)) return 0;
        return 1;
    }
    if (count < 0) return 0;
    v.clear();
    for (int i = 0; i < count; i++) {
        // Begins from the type's defaults for each element, so nothing carries over from the one
        // before.
        T e{};
        if (!e.route(s)) return 0;
        v.push_back(std::move(e));
    }
    return 1;
}

// The length is fixed, so no count goes before the three numbers.
int route3(QdStream& s, int (&v)[3]) {
    return s.route(v[0]) && s.route(v[1]) && s.route(v[2]);
}

} // namespace

const char* enum_to_string(cs_bp_state_t v) {
    return pick(v, {"UP", "DOWN", "MISSING", "ERROR", "NAV"});
}
const char* enum_to_string(cs_node_card_state_t v) {
    return pick(v, {"UP", "DOWN", "MISSING", "ERROR", "NAV"});
}
const char* enum_to_string(cs_quarter_t v) {
    return pick(v, {"Q1", "Q2", "Q3", "Q4", "QX"});
}
const char* enum_to_string(cs_switch_state_t v) {
    return pick(v, {"UP", "DOWN", "MISSING", "ERROR"});
}
const char* enum_to_string(cs_switch_dimension_t v) {
    return pick(v, {"X", "Y", "Z"});
}
const char* enum_to_string(cs_port_t v) {
    return pick(v, {"P0", "P1", "P2", "P3", "P4", "P5"});
}
const char* enum_to_string(cs_wire_state_t v) {
    return pick(v, {"UP", "DOWN", "MISSING", "ERROR"});
}
// The text at 3 serves CS_PREFER_TORUS, which cs_connection_t does not list; the description
// reader needs it to accept that word.
const char* enum_to_string(cs_connection_t v) {
    return pick(v, {"MESH", "TORUS", "NAV", "PREFER_TORUS"});
}
const char* enum_to_string(cs_node_mode_t v) {
    return pick(v, {"COPROCESSOR", "VIRTUAL_NODE"});
}

int CsPartitionRef::route(QdStream& s) {
    return s.route(name) && s.route(state);
}

int CsIONode::route(QdStream& s) {
    return s.route(id) && s.route(ipAddress) && partition.route(s);
}

int CsNodeCard::route(QdStream& s) {
    return s.route(id) && s.route(state) && s.route(quarter) && s.route(subDividedBusy) &&
           partition.route(s) && route_all(s, ioNodes);
}

// The stream's order is not that of the declaration: realMemory goes before the partition and the
// node cards.
int CsBP::route(QdStream& s) {
    return s.route(id) && s.route(state) && s.route(drained) && route3(s, location) &&
           s.route(ioNodeCount) && s.route(subDividedBusy) && s.route(realMemory) &&
           partition.route(s) && route_all(s, nodeCards);
}

int CsSwitchConnection::route(QdStream& s) {
    return s.route(fromPort) && s.route(toPort) && partition.route(s);
}

int CsSwitch::route(QdStream& s) {
    return s.route(id) && s.route(basePartition) && s.route(state) && s.route(dimension) &&
           route_all(s, connections);
}

int CsWire::route(QdStream& s) {
    return s.route(id) && s.route(fromComponent) && s.route(toComponent) && s.route(state) &&
           s.route(fromPort) && s.route(toPort) && partition.route(s);
}

// Base partitions, node cards and wires travel as names only, but switches in full with their
// connections.
int CsPartition::route(QdStream& s) {
    return s.route(id) && s.route(description) && s.route(owner) && s.route(type) &&
           s.route(state) && route_vector(s, users) && s.route(connection) && s.route(size) &&
           route3(s, shape) && s.route(ioNodeCount) && route_vector(s, ioNodesPerBP) &&
           s.route(nodeMode) && s.route(mloaderImage) && s.route(kernelImage) &&
           s.route(linuxImage) && s.route(ramDiskImage) && s.route(cnLoadImage) &&
           s.route(ioLoadImage) && s.route(small) && route_vector(s, basePartitions) &&
           route_vector(s, nodeCards) && route_vector(s, wires) && route_all(s, switches);
}

int CsMachine::route(QdStream& s) {
    return s.route(name) && s.route(jobsInQueue) && s.route(runningJobs) && route3(s, size) &&
           route3(s, bpSize) && route_all(s, basePartitions) && route_all(s, switches) &&
           route_all(s, wires) && route_all(s, partitions);
}
