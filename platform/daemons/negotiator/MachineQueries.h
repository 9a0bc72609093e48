#ifndef QD_MACHINEQUERIES_H
#define QD_MACHINEQUERIES_H

#include <vector>

#include "core/Identity.h"
#include "model/MachineQueryRequest.h"

// The negotiator's answer to a machine query: the selected machines of the
// configuration, in the order of their stanzas (then the central managers
// that have none), each with the state of its schedd: available when the
// machine runs a schedd whose port takes a connection now, else down.
int negotiator_answer_machines(const MachineQueryRequest& request, const PeerIdentity& sender,
                               std::vector<QdMachineReport>& machines, string& text);

class QdClusterInfo;
// The negotiator's answer to a cluster query: the cluster of its
// configuration, with itself as the active central manager.
int negotiator_answer_cluster(const PeerIdentity& sender, QdClusterInfo& out);

#endif
