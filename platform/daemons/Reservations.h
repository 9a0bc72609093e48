#ifndef QD_RESERVATIONS_H
#define QD_RESERVATIONS_H

#include <string>

class CommandTable;

// The central manager's reservations: kept in reservations.db of the spool
// directory, made, changed, removed and listed on the requests of
// ReservationTx.h. Anybody may make a reservation and list them; only its
// owner or an administrator may change or remove it.
bool qd_open_reservations(const char* spool, std::string& why);
void qd_close_reservations();
void qd_serve_reservations(CommandTable* table);

#endif
