#ifndef QD_RESERVATIONS_H
#define QD_RESERVATIONS_H

#include <string>
#include <utility>
#include <vector>

#include "model/Reservation.h"
#include "support/String.h"

struct PeerIdentity;
struct QdReservationAnswer;
struct QdReservationRequest;

// The central manager's reservations: kept in reservations.db of the spool
// directory, made, changed, removed and listed on the requests of
// ReservationTx.h. Anybody may make a reservation and list them; only its
// owner or an administrator may change or remove it.
bool qd_open_reservations(const char* spool, std::string& why);
void qd_close_reservations();
// The answer to a reservation request (ReservationAnswerer).
void negotiator_answer_reservation(int code, QdReservationRequest& request,
                                   const PeerIdentity& sender, QdReservationAnswer& answer);

// Whether the sender may bind job steps to reservation id (full form): it
// exists, has not ended, and the sender is its owner, one of its users, a
// member of one of its groups, or an administrator. QD_RES_OK with the
// reservation's binding method (QD_RES_FIRM or QD_RES_SOFT) in *method, or
// the refusal (ReservationApi.h).
int qd_check_binding(const string& id, const PeerIdentity& who, int* method);
// Records each step (host.jobid.stepid) as bound to the reservation named
// beside it (full form), or to none when that is empty: a step leaves the
// list of the reservation it was bound to. QD_RES_OK, or QD_RES_NOT_STORED.
int qd_record_binding(const std::vector<std::pair<std::string, std::string>>& steps);

// The reservations that have not ended at now, copied: what the scheduler
// and the machine listings read.
std::vector<QdReservation> qd_current_reservations(long now);

#endif
