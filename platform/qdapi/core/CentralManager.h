#ifndef QD_CENTRALMANAGER_H
#define QD_CENTRALMANAGER_H

#include "core/Machine.h"
#include "support/String.h"

class OutboundTransAction;

// Runs t against the negotiator of the central manager: the hosts of
// CENTRAL_MANAGER_LIST in order, until one can be reached. 1 when t ran
// with a non-zero status; otherwise 0 and err says why.
int qd_send_to_central_manager(OutboundTransAction* t, string& err);
// Runs t against the negotiator of another cluster: the hosts of the
// central_manager_list of its cluster stanza in order, on the ports that
// stanza names (else the local cluster's). 1 when t ran; otherwise 0 and err
// says why.
int qd_send_to_cluster_manager(OutboundTransAction* t, const string& cluster, string& err);
// Runs t against one daemon of one host: a machine of the configuration, or
// a host reached on the cluster's ports. 1 when t ran; otherwise 0 and err
// says why.
int qd_send_to_host(OutboundTransAction* t, const char* host, QD_PortKind kind, string& err);
// The cluster QD_CLUSTER_LIST names (its first word) when it is not the
// local one; "" otherwise: the request goes to the local central manager.
string qd_routed_cluster();
// Runs a query t against the negotiator that serves it: the central
// manager of the routed cluster, else host, else the local central manager.
int qd_send_to_negotiator(OutboundTransAction* t, const char* host, string& err);
// The central-manager host last addressed ("" before the first request).
const string& qd_last_central_manager();

#endif
