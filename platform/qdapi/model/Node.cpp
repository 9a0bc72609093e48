/*
 * Finds a node's placement by machine name and routes the node's fields in one fixed order, giving
 * up at the first failure.
 */
#include "model/Node.h"

Node::Node() : tasks("Node::tasks") {}

NodeMachine* Node::machine(const char* machineName) {
    for (NodeMachine& m : machines)
        if (m.name == machineName) return &m;
    return nullptr;
}

int Node::route(QdStream& s) {
    return s.route(name) && s.route(minInstances) && s.route(maxInstances) && s.route(totalTasks) &&
           s.route(requirements) && s.route(preferences) && resourceReqs.route(s) &&
           tasks.route(s) && route_vector(s, machines);
}
