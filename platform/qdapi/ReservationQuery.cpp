/*
 * Offers reservation queries through untyped handles. A caller creates a query, adds selections,
 * fetches the objects, walks them and frees the query. Fetching sends the collected request to the
 * central manager and moves the answer into the query, where a cursor tracks the next object to
 * hand out. Objects are pointers into that stored list, so they end with the next fetch, a free or
 * the deallocation.
 */
#include "ReservationQuery.h"

#include <cstring>
#include <vector>

#include "CentralManager.h"
#include "CommandObjects.h"
#include "Dprintf.h"
#include "JobQuery.h"
#include "Machine.h"
#include "Nls.h"
#include "QdApi.h"
#include "QdError.h"
#include "ReservationApi.h"
#include "ReservationRequest.h"
#include "ReservationTx.h"

namespace {

// A query's handle; the type tag tells it from what else could be passed.
struct ReservationQuery {
    static constexpr unsigned TAG = 0x52455351; // "RESQ"
    unsigned tag = TAG;
    QdReservationRequest request;
    std::vector<QdReservation> objs;
    size_t next = 0;
};

// Reads the tag through the pointer, so the query must still exist; null or another tag gives
// null, which the callers turn into an error or an empty result.
ReservationQuery* of(void* q) {
    ReservationQuery* r = (ReservationQuery*)q;
    return r && r->tag == ReservationQuery::TAG ? r : nullptr;
}

} // namespace

void* qd_query(int type) {
    if (type != QD_QUERY_RESERVATIONS) return nullptr;
    return new ReservationQuery;
}

int qd_set_request(void* query, int flags, char** list, int) {
    ReservationQuery* q = of(query);
    if (!q) return -1;
    QdReservationRequest& r = q->request;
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
    // QF_ALL needs no list, so into stays null for it and a null list is accepted.
    if (into && !list) return -1;
    if (into) qd_reservation_words(*into, list);
    // Flags add up over calls, so one request can select by users and by hosts together.
    r.flags |= flags;
    return 0;
}

void* qd_get_objs(void* query, int daemon, char* host, int* count, int* err) {
    ReservationQuery* q = of(query);
    int n = 0, e = 0;
    void* first = nullptr;
    if (!q || daemon != QD_CENTRAL_MANAGER || host) {
        e = QD_RES_BAD_ARGUMENT;
    } else {
        // The old answer goes before the new request is made, so a failed fetch leaves the query
        // empty and earlier objects invalid.
        q->objs.clear();
        q->next = 0;
        int rc = qd_reservation_start(QD_API_VERSION, nullptr);
        QdReservationAnswer a;
        if (rc == QD_RES_OK)
            rc = qd_reservation_request(QD_QUERY_RESERVATIONS_TX, q->request, a, nullptr);
        if (rc != QD_RES_OK) {
            e = rc;
        } else {
            q->objs = std::move(a.reservations);
            n = (int)q->objs.size();
            // Handing out the first object moves the cursor to 1, so the caller's next qd_next_obj
            // gives the second.
            first = qd_next_obj(q);
        }
    }
    if (count) *count = n;
    if (err) *err = e;
    return first;
}

void* qd_next_obj(void* query) {
    ReservationQuery* q = of(query);
    return q && q->next < q->objs.size() ? &q->objs[q->next++] : nullptr;
}

int qd_get_data(void* object, int spec, void* out) {
    // Only reservations are handed out.
    return object ? ((QdReservation*)object)->getData(spec, out) : -1;
}

int qd_free_objs(void* query) {
    ReservationQuery* q = of(query);
    if (!q) return -1;
    q->objs.clear();
    q->next = 0;
    return 0;
}

int qd_deallocate(void* query) {
    ReservationQuery* q = of(query);
    if (!q) return -1;
    delete q;
    return 0;
}
