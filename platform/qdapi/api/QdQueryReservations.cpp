/*
 * Collects the selections of a query into one request to the central manager and keeps the answer
 * as a list to walk. Each accepted setRequest adds to request_, getObjs sends it and moves the
 * records into objs_, and nextObj advances next_. getObjs already returns the first record, so
 * callers go on with nextObj.
 */
#include "api/QdQueryReservations.h"

#include <cstring>
#include <vector>

#include "api/CommandObjects.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "api/ReservationTx.h"
#include "core/CentralManager.h"
#include "core/Machine.h"
#include "model/JobQueryRequest.h"
#include "model/ReservationRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

int QdQueryReservations::setRequest(int flags, char** list, int) {
    QdReservationRequest& r = request_;
    Vector<string>* into = nullptr;
    switch (flags) {
    case QF_ALL:
        break;
    case QF_USERS:
        into = &r.users;
        break;
    case QF_GROUPS:
        into = &r.groups;
        break;
    case QF_HOSTS:
        into = &r.hosts;
        break;
    case QF_RESERVATION_IDS:
        into = &r.ids;
        break;
    case QF_CS_BASE_PARTITIONS:
        into = &r.bps;
        break;
    default:
        return -1;
    }
    // Only a selection with a target vector needs a list; QF_ALL passes without one.
    if (into && !list) return -1;
    if (into) qd_reservation_words(*into, list);
    // QF_USERS followed by QF_HOSTS sends both, while a second QF_USERS replaces the first one's
    // words, because qd_reservation_words clears its target.
    r.flags |= flags;
    return 0;
}

QdDataObject* QdQueryReservations::getObjs(int daemon, char* host, int* count, int* err) {
    int n = 0, e = 0;
    QdDataObject* first = nullptr;
    if (daemon != QD_CENTRAL_MANAGER || host) {
        e = QD_RES_BAD_ARGUMENT;
    } else {
        freeObjs();
        int rc = qd_reservation_start(QD_API_VERSION, nullptr);
        QdReservationAnswer a;
        if (rc == QD_RES_OK)
            rc = qd_reservation_request(QD_QUERY_RESERVATIONS_TX, request_, a, nullptr);
        if (rc != QD_RES_OK) {
            e = rc;
        } else {
            objs_ = std::move(a.reservations);
            n = (int)objs_.size();
            first = nextObj();
        }
    }
    if (count) *count = n;
    if (err) *err = e;
    return first;
}

QdDataObject* QdQueryReservations::nextObj() {
    return next_ < objs_.size() ? &objs_[next_++] : nullptr;
}

void QdQueryReservations::freeObjs() {
    objs_.clear();
    next_ = 0;
}
