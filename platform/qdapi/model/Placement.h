#ifndef QD_PLACEMENT_H
#define QD_PLACEMENT_H

#include "support/String.h"
#include "support/Vector.h"

// Where a step runs: its machines with their per-step state, and per node the
// machines with the CPUs its tasks were given.

// The CPUs one task (or one node's tasks) uses on a machine.
class CpuUsage {
  public:
    Vector<int> cpus;
    // "0-3+6": ranges of consecutive CPU numbers joined by "+".
    operator string() const;
    int route(QdStream& s);
};

// A machine of a step, with the step's state on it.
struct StepMachine {
    string name;
    double speed = 1.0;
    string state = "IDLE";
    const char* stateName() const { return state.data(); }
    int route(QdStream& s);
};

// A machine of a node, with the CPUs its tasks use there and the virtual
// address the step was given on it.
struct NodeMachine {
    string name;
    string address;
    SimpleVector<CpuUsage> cpuUsages;
    int route(QdStream& s);
};

#endif
