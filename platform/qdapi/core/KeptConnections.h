#ifndef QD_KEPTCONNECTIONS_H
#define QD_KEPTCONNECTIONS_H

#include <netinet/in.h>

#include <memory>

class NetRecordStream;

// Connections to a daemon's port left open after a transaction that asked
// for it, for the next one to the same port: a central manager's cycle
// then costs no new connection per round. Each request on one still
// carries and has checked its own credential. A connection idle longer
// than QD_KEPT_IDLE_MS, or that the daemon closed or wrote to unasked, is
// not used again; at most QD_KEPT_PER_PORT are kept for a port.
enum { QD_KEPT_IDLE_MS = 20000, QD_KEPT_PER_PORT = 4 };

// An open connection to to, or NULL when none is kept.
std::unique_ptr<NetRecordStream> qd_take_connection(const sockaddr_in& to);
// Keeps s, whose last transaction with to ended whole, for the next one.
void qd_keep_connection(const sockaddr_in& to, std::unique_ptr<NetRecordStream> s);

#endif
