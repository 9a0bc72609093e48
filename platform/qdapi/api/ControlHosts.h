#ifndef QD_CONTROLHOSTS_H
#define QD_CONTROLHOSTS_H

#include <vector>

#include "support/String.h"
#include "support/Vector.h"

// The hosts a control command addresses.

// Completes a host name in place: the name of the configured machine it
// names, else the resolver's canonical name, else as given.
void formFullHostname(string& host);

// A one-host array {strdup(host), NULL} in *list (freed by the caller, the
// array with delete[], its name with free); *count becomes 1.
void set_ptp_hostlist(char*** list, char* host, int* count);

// Appends the names of the cluster's machines to names: with selector 1
// the machines that have a machine stanza, with 0 every machine the
// configuration knows (the central managers too). The other two vectors
// are not changed. The count appended.
int getClusterMachineNames(Vector<string>& names, Vector<string>& unused1, Vector<string>& unused2,
                           int selector);

// The hosts registered in the configuration database of the process's
// configuration, in name order; their count (0 or less: none).
int getRegisteredHostNames(std::vector<string>& names);

#endif
