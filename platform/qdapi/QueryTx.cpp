/*
 * Gives query code a sender name that is never null, one message for failed receives, and the
 * cluster to route to.
 */
#include "QueryTx.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "Dprintf.h"
#include "Machine.h"

const char* qd_query_sender(Machine* sender) {
    return sender ? sender->getName().data() : "?";
}

void qd_query_not_received(const char* what, const char* from) {
    dprintfx(1, "%s: Cannot receive %s from %s.\n", dprintf_command(), what, from);
}

string qd_routed_cluster() {
    const char* v = std::getenv("QD_CLUSTER_LIST");
    std::istringstream in(v ? v : "");
    // Takes the first blank-separated word; an unset variable gives an empty string.
    std::string first;
    in >> first;
    return string(first.c_str());
}
