/*
 * Carries reservation requests from a command to the central manager and the answers back.
 * ReservationOut writes the request, turns the stream round and reads the answer; ReservationIn
 * reads the request, checks that the named user is the sender, lets the registered answerer fill
 * the answer and writes it. The same route methods encode and decode, so both ends must handle the
 * fields in the same order. What follows the result and text depends on the transaction code and
 * is sent only when the result is 0.
 */
#include "api/ReservationTx.h"

#include <atomic>

#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/QueryTx.h"
#include "support/Dprintf.h"

// Routes the five members whatever the type is, so the layout of a change does not depend on its
// code.
int QdReservationChange::route(QdStream& s) {
    return s.route(type) && s.route(value) && s.route(time) && s.route(text) && list.route(s) ? 1
                                                                                              : 0;
}

// A request holds at most this many changes: more is no request a command
// makes.
static const int MAX_CHANGES = 256;

int QdReservationRequest::route(QdStream& s) {
    int version = WIRE_VERSION;
    // The version goes first so that a reader of another version stops before it takes the fields
    // that follow for its own layout.
    if (!s.route(version) || version != WIRE_VERSION) return 0;
    if (!(s.route(user) && s.route(host) && s.route(flags) && ids.route(s) && users.route(s) &&
          groups.route(s) && hosts.route(s) && bps.route(s) && s.route(begin) && s.route(end) &&
          s.route(start) && s.route(duration) && s.route(nodeCode) && s.route(nodeCount) &&
          s.route(mode) && s.route(group) && s.route(machineType) && s.route(provision) &&
          s.route(id) && s.route(recurrence) && s.route(expiration) && s.route(step)))
        return 0;
    int n = (int)changes.size();
    if (!s.route(n) || n < 0 || n > MAX_CHANGES) return 0;
    // The count is checked before it sizes the vector. When encoding, n is the present size and
    // this changes nothing.
    changes.resize((size_t)n);
    for (QdReservationChange& c : changes)
        if (!c.route(s)) return 0;
    return 1;
}

// Keeps a reference to the request, not a copy, so the caller's request must outlive the
// transaction.
ReservationOut::ReservationOut(int code, QdReservationRequest& r)
    : OutboundTransAction(code, QD_STREAM_SOCKET), request_(r) {}

void ReservationOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    QdReservationAnswer& a = answer_;
    a = QdReservationAnswer();
    // Stays 0 through the early returns below and becomes 1 only after the last part of the answer
    // is read.
    status = 0;
    if (!(s && request_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(a.result) &&
          s->route(a.text)))
        return;
    if (a.result == 0 && code == QD_MAKE_RESERVATION_TX && !s->route(a.id)) return;
    if (a.result == 0 && code == QD_QUERY_RESERVATIONS_TX) {
        int n = 0;
        if (!s->route(n) || n < 0) return;
        // One at a time as they arrive: a forged count costs nothing more.
        for (int i = 0; i < n; i++) {
            QdReservation r;
            if (!r.route(*s)) {
                a.reservations.clear();
                return;
            }
            a.reservations.push_back(r);
        }
    }
    status = 1;
}

ReservationIn::ReservationIn(int c, QdStream& s, Machine* from) : InboundTransAction(c, s, from) {}

// Refusals the transaction itself gives (the reservation result codes).
enum { NOT_SERVED = -6, FORGED = -8 };

void ReservationIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    QdReservationRequest request;
    const char* from = qd_query_sender(sender);
    // A request that cannot be read gets no answer; the transaction just ends with status 0.
    if (!s || !request.route(*s)) {
        qd_query_not_received("a reservation request", from);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    QdReservationAnswer a;
    // The user name is the requester's own claim, so it is compared with the authenticated sender
    // before the answerer sees the request.
    if (!who.valid || !claimIsSender(request.user.data())) {
        dprintfx(1,
                 "%s: Refused a reservation request from %s: it names user \"%s\" but was "
                 "sent by uid %d.\n",
                 dprintf_command(), from, request.user.data(), (int)who.uid);
        a.result = FORGED;
    } else if (Answerer f = answerer<Answerer>()) {
        f(code, request, who, a);
    } else {
        a.result = NOT_SERVED;
    }
    // Refusals are answered too, with their result and text. The conditions below must match those
    // in ReservationOut::do_command, or the reader would wait for parts that were not written.
    int ok = s->encode() && s->route(a.result) && s->route(a.text);
    if (ok && a.result == 0 && code == QD_MAKE_RESERVATION_TX) ok = s->route(a.id);
    if (ok && a.result == 0 && code == QD_QUERY_RESERVATIONS_TX) {
        int n = (int)a.reservations.size();
        ok = s->route(n);
        for (size_t i = 0; ok && i < a.reservations.size(); i++)
            ok = a.reservations[i].route(*s);
    }
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}
