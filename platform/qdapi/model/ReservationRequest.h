#ifndef QD_RESERVATIONREQUEST_H
#define QD_RESERVATIONREQUEST_H

#include "support/String.h"
#include "support/Vector.h"

class QdError;
struct QdReservationRequest;
struct QdReservationAnswer;

// What the reservation calls share.

// The API version and the configuration: QD_RES_OK, or the failure.
int qd_reservation_start(int version, QdError** err);
// Sends the request in the caller's name and waits for the answer; its
// result, with its text (when any) left in *err, or in the library's last
// error when err is NULL.
int qd_reservation_request(int code, QdReservationRequest& r, QdReservationAnswer& a,
                           QdError** err);
// result, with text (when not empty) as the error.
int qd_reservation_fail(QdError** err, int result, const string& text);
// The words of a NULL-terminated list; their number.
int qd_reservation_words(Vector<string>& out, char** list);

#endif
