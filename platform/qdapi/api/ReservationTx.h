#ifndef QD_RESERVATIONTX_H
#define QD_RESERVATIONTX_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/Reservation.h"

// One change of a change request: a request data code with its value (an
// int, a time, a text or a list, by code).
struct QdReservationChange {
    int type = 0;
    int value = 0;
    long time = 0;
    string text;
    Vector<string> list{0, 5};
    int route(QdStream& s);
};

// What every reservation request carries; each kind uses its part. It
// travels after the request header as: int wire version, the fields in the
// order below. The answer is an int result (0 done, a negative
// reservation result code otherwise), a string text for the user, then,
// when the result is 0, the new identifier (make) or a count and that many
// reservations (query).
struct QdReservationRequest {
    static constexpr int WIRE_VERSION = 2;

    string user; // who asks; it must be the sender
    string host; // the host the request was made on: the host of a new id
    // Query: QueryFlags; selections of query and remove.
    int flags = 0;
    Vector<string> ids{0, 5}, users{0, 5}, groups{0, 5}, hosts{0, 5}, bps{0, 5};
    long begin = -1, end = -1; // remove: the time window, -1 when not given
    // Make.
    long start = 0;
    int duration = 0;
    int nodeCode = 0; // request data code of the node selection
    int nodeCount = 0;
    int mode = 0;
    string group, machineType;
    int provision = 0;
    // A recurring reservation: its crontab schedule ("" for a one-time
    // one) and expiration (-1: none); start is its first occurrence, 0
    // when the schedule's next one is meant.
    string recurrence;
    long expiration = -1;
    // Nodes by job step (RESERVATION_BY_JOBSTEP): the step id.
    string step;
    // Change: the reservation and its changes in order.
    string id;
    std::vector<QdReservationChange> changes;

    int route(QdStream& s);
};

struct QdReservationAnswer {
    int result = 0;
    string text;
    string id;
    std::vector<QdReservation> reservations;
};

class ReservationOut : public OutboundTransAction {
  public:
    ReservationOut(int code, QdReservationRequest& request);
    void do_command() override;
    QdReservationAnswer& answer() { return answer_; }

  private:
    QdReservationRequest& request_;
    QdReservationAnswer answer_;
};

// What the central manager does with a request whose sender is
// authenticated and is the user it names: fills the answer.
typedef void (*ReservationAnswerer)(int code, QdReservationRequest& request,
                                    const PeerIdentity& sender, QdReservationAnswer& answer);

class ReservationIn : public InboundTransAction {
  public:
    typedef ReservationAnswerer Answerer;
    ReservationIn(int code, QdStream& s, Machine* sender);
    void do_command() override;
};
// The command table's driver makes a transaction from the stream and the
// sender: one type per code.
template <int CODE> class ReservationInOf : public ReservationIn {
  public:
    ReservationInOf(QdStream& s, Machine* sender) : ReservationIn(CODE, s, sender) {}
};

#endif
