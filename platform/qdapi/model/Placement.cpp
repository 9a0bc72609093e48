/*
 * Writes CPU lists as range text and routes the placement records in a fixed field order.
 */
#include "model/Placement.h"

#include "support/RouteUtil.h"

CpuUsage::operator string() const {
    string out;
    const int n = cpus.size();
    for (int i = 0; i < n;) {
        // Only ascending neighbours merge: 0,1,2,6 gives "0-2+6", while 3,2 gives "3+2".
        int j = i;
        while (j + 1 < n && cpus[j + 1] == cpus[j] + 1)
            j++;
        if (!out.empty()) out += "+";
        out += string(cpus[i]);
        if (j > i) out += "-" + string(cpus[j]);
        i = j + 1;
    }
    return out;
}

int CpuUsage::route(QdStream& s) {
    return route_vector(s, cpus);
}

int StepMachine::route(QdStream& s) {
    return s.route(name) && s.route(speed) && s.route(state);
}

int NodeMachine::route(QdStream& s) {
    return s.route(name) && s.route(address) && route_vector(s, cpuUsages);
}
