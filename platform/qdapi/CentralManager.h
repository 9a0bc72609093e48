#ifndef QD_CENTRALMANAGER_H
#define QD_CENTRALMANAGER_H

#include "String.h"

class OutboundTransAction;

// Runs t against the negotiator of the central manager: the hosts of
// CENTRAL_MANAGER_LIST in order, until one can be reached. 1 when t ran
// with a non-zero status; otherwise 0 and err says why.
int qd_send_to_central_manager(OutboundTransAction* t, string& err);
// The central-manager host last addressed ("" before the first request).
const string& qd_last_central_manager();

#endif
