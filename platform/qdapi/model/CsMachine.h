#ifndef QD_CSMACHINE_H
#define QD_CSMACHINE_H

#include <vector>

#include "model/CoreSpan.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// The Core Span system of a cluster as its central manager describes it:
// base partitions on a three-dimensional grid, each with its node cards and
// I/O nodes, the switches and wires between them, and the partitions made
// of them. The enumerations are stored as ints; enum_to_string gives their
// texts.

enum cs_bp_state_t { CS_BP_UP = 0, CS_BP_DOWN, CS_BP_MISSING, CS_BP_ERROR, CS_BP_NAV };
enum cs_node_card_state_t { CS_NC_UP = 0, CS_NC_DOWN, CS_NC_MISSING, CS_NC_ERROR, CS_NC_NAV };
enum cs_quarter_t { CS_Q1 = 0, CS_Q2, CS_Q3, CS_Q4, CS_QX };
enum cs_switch_state_t { CS_SWITCH_UP = 0, CS_SWITCH_DOWN, CS_SWITCH_MISSING, CS_SWITCH_ERROR };
enum cs_switch_dimension_t { CS_DIM_X = 0, CS_DIM_Y, CS_DIM_Z };
enum cs_port_t { CS_PORT_0 = 0, CS_PORT_1, CS_PORT_2, CS_PORT_3, CS_PORT_4, CS_PORT_5 };
enum cs_wire_state_t { CS_WIRE_UP = 0, CS_WIRE_DOWN, CS_WIRE_MISSING, CS_WIRE_ERROR };
enum cs_connection_t { CS_CONN_MESH = CS_MESH, CS_CONN_TORUS = CS_TORUS, CS_CONN_NAV = 2 };
enum cs_node_mode_t { CS_MODE_COPROCESSOR = 0, CS_MODE_VIRTUAL_NODE };

const char* enum_to_string(cs_bp_state_t v);
const char* enum_to_string(cs_node_card_state_t v);
const char* enum_to_string(cs_quarter_t v);
const char* enum_to_string(cs_switch_state_t v);
const char* enum_to_string(cs_switch_dimension_t v);
const char* enum_to_string(cs_port_t v);
const char* enum_to_string(cs_wire_state_t v);
const char* enum_to_string(cs_connection_t v);
const char* enum_to_string(cs_node_mode_t v);

// What a component says of the partition it serves; a component serves one
// when the name is not empty and the state is not 0.
struct CsPartitionRef {
    string name;
    int state = CS_PARTITION_FREE; // cs_partition_state_t
    bool inUse() const { return name.length() > 0 && state != 0; }
    int route(QdStream& s);
};

struct CsIONode {
    string id, ipAddress;
    CsPartitionRef partition;
    int route(QdStream& s);
};

struct CsNodeCard {
    string id;
    int state = CS_NC_UP; // cs_node_card_state_t
    int quarter = CS_Q1;  // cs_quarter_t
    int subDividedBusy = 0;
    CsPartitionRef partition;
    std::vector<CsIONode> ioNodes;
    int route(QdStream& s);
};

class CsBP {
  public:
    string id;
    int state = CS_BP_UP; // cs_bp_state_t
    int drained = 0;
    int location[3] = {0, 0, 0};
    int ioNodeCount = 0;
    int subDividedBusy = 0;
    CsPartitionRef partition;
    std::vector<CsNodeCard> nodeCards;
    // The memory of a compute node in megabytes.
    int get_real_memory() const { return realMemory; }
    int realMemory = 0;
    int route(QdStream& s);
};

struct CsSwitchConnection {
    int fromPort = CS_PORT_0, toPort = CS_PORT_0; // cs_port_t
    CsPartitionRef partition;
    int route(QdStream& s);
};

struct CsSwitch {
    string id, basePartition;
    int state = CS_SWITCH_UP; // cs_switch_state_t
    int dimension = CS_DIM_X; // cs_switch_dimension_t
    std::vector<CsSwitchConnection> connections;
    int route(QdStream& s);
};

struct CsWire {
    string id, fromComponent, toComponent;
    int state = CS_WIRE_UP;                       // cs_wire_state_t
    int fromPort = CS_PORT_0, toPort = CS_PORT_0; // cs_port_t
    CsPartitionRef partition;
    int route(QdStream& s);
};

struct CsPartition {
    string id, description, owner;
    int type = CS_PARTITION_UNSPECIFIED; // cs_partition_type_t
    int state = CS_PARTITION_FREE;       // cs_partition_state_t
    Vector<string> users;
    int connection = CS_CONN_MESH; // cs_connection_t
    int size = 0;
    int shape[3] = {0, 0, 0};
    int ioNodeCount = 0;
    Vector<string> ioNodesPerBP;
    int nodeMode = CS_MODE_COPROCESSOR; // cs_node_mode_t
    string mloaderImage, kernelImage, linuxImage, ramDiskImage, cnLoadImage, ioLoadImage;
    int small = 0;
    Vector<string> basePartitions, nodeCards, wires;
    std::vector<CsSwitch> switches;
    int route(QdStream& s);
};

class CsMachine {
  public:
    string name;
    int jobsInQueue = 0, runningJobs = 0;
    int size[3] = {0, 0, 0};   // base partitions in X, Y, Z
    int bpSize[3] = {0, 0, 0}; // compute nodes of a base partition in x, y, z
    std::vector<CsBP> basePartitions;
    std::vector<CsSwitch> switches;
    std::vector<CsWire> wires;
    std::vector<CsPartition> partitions;
    int route(QdStream& s);
};

// Reads a Core Span description file (docs/configuration.md) into out; 0 with
// err saying what and where when it cannot be read or holds a fault.
int qd_read_core_span(const char* path, CsMachine& out, string& err);

#endif
