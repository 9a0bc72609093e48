#ifndef QD_REGIONREPORTS_H
#define QD_REGIONREPORTS_H

#include <ctime>
#include <string>
#include <vector>

#include "common/RegionTx.h"

// What the region managers say of the startds of their regions. A machine
// is held down from the report that says its startd stopped answering
// until a report says it answers again, or until that report no longer
// holds (a region manager that went silent leaves no machine down for
// ever).

// QD_REGION_REPORT_TX: taken only from a daemon on a machine of
// REGION_MANAGER_LIST.
int negotiator_take_region_report(const RegionReport& report, const PeerIdentity& sender);
// QD_DOWN_MACHINES_TX: the machines held down now.
std::vector<std::string> negotiator_down_machines();
// Since when a machine is held down; 0 when it is not.
int negotiator_down_since(const char* machine, time_t now);

#endif
