#ifndef QD_RESERVATIONS_H
#define QD_RESERVATIONS_H

#include <string>
#include <unordered_set>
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

// An open series is checked against the other reservations for overlaps
// over this many seconds ahead (a year and a day).
enum : long { QD_RESERVATION_HORIZON = 366L * 86400 };
// An ended reservation stays listed this many seconds, then it is purged.
enum : long { QD_RESERVATION_KEPT = 3600 };

// Whether the sender may bind job steps to reservation id (full form, or
// an occurrence of a series): it exists, has not ended, and the sender is
// its owner, one of its users, a member of one of its groups, or an
// administrator. QD_RES_OK with the reservation's binding method
// (QD_RES_FIRM or QD_RES_SOFT) in *method and the identifier as the
// reservation spells it in *canonical, or the refusal (ReservationApi.h).
int qd_check_binding(const string& id, const PeerIdentity& who, int* method,
                     string* canonical = nullptr);
// Records each step (host.jobid.stepid) as bound to the reservation named
// beside it (full form), or to none when that is empty: a step leaves the
// list of the reservation it was bound to. QD_RES_OK, or QD_RES_NOT_STORED.
int qd_record_binding(const std::vector<std::pair<std::string, std::string>>& steps);

// The reservations that have not ended at now, copied, each with its
// current occurrence: what the scheduler and the machine listings read.
std::vector<QdReservation> qd_current_reservations(long now);
// The key of a reservation identifier (occurrence and marker cut off, the
// host without domain and case): equal keys name the same reservation.
std::string qd_reservation_key(const char* id);

// What a cycle finds has become of the reservations: those that ended
// (recorded), those ended for longer than QD_RESERVATION_KEPT (purged),
// those that became active (recorded), and the idle REMOVE_ON_IDLE ones
// (number, and the occurrence of a series, -1 for a one-time one).
struct QdReservationTurns {
    std::vector<int> ended, purged, activated;
    std::vector<std::pair<int, int>> idle;
};
// live: the steps that wait or run, as the schedds told; without
// all_schedds some did not answer and no reservation counts as idle.
QdReservationTurns qd_reservation_turns(const std::vector<QdReservation>& reservations, long now,
                                        const std::unordered_set<std::string>& live,
                                        bool all_schedds);
// Whether a cycle at now has work for the reservations: one that is active
// or has bound steps, or one that ended and is not yet recorded or purged.
bool qd_reservations_due(long now);
// Each dispatch cycle: carries out the turns at now.
void qd_reservation_cycle(long now, const std::unordered_set<std::string>& live, bool all_schedds);

#endif
