#ifndef QD_MACHINEQUERIES_H
#define QD_MACHINEQUERIES_H

#include <vector>

#include "Identity.h"
#include "MachineQuery.h"

class CommandTable;

// The negotiator's answer to a machine query: the selected machines of the
// configuration, in the order of their stanzas (then the central managers
// that have none), each with the state of its schedd: available when the
// machine runs a schedd whose port takes a connection now, else down.
int negotiator_answer_machines(const MachineQueryRequest& request, const PeerIdentity& sender,
                               std::vector<QdMachineReport>& machines, string& text);

// Serves machine queries with that answer.
void negotiator_serve_machine_queries(CommandTable* table);

#endif
