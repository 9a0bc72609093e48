/*
 * Log helpers for query transactions: one picks a printable sender name, the other writes the
 * failure line.
 */
#include "core/QueryTx.h"

#include "core/Machine.h"
#include "support/Dprintf.h"

const char* qd_query_sender(Machine* sender) {
    return sender ? sender->getName().data() : "?";
}

void qd_query_not_received(const char* what, const char* from) {
    dprintfx(1, "%s: Cannot receive %s from %s.\n", dprintf_command(), what, from);
}
