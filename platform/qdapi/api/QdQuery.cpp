/*
 * Plain functions over the QdQuery classes: qd_query picks the class for a kind, and the others
 * forward to its virtual methods. Each one accepts a null query and returns a neutral or failure
 * value for it.
 */
#include "api/QdQuery.h"

#include <cstdlib>
#include <new>

#include "api/QdApi.h"
#include "api/QdQueryClasses.h"
#include "api/QdQueryCluster.h"
#include "api/QdQueryFairShare.h"
#include "api/QdQueryMulticlusters.h"
#include "api/QdQueryReservations.h"
#include "support/QdData.h"
#include "support/QdError.h"

int qd_get_data(QdDataObject* object, int spec, void* out) {
    return object && out ? object->getData(spec, out) : -1;
}

// The list must end with a null pointer, and both the strings and the array must come from malloc,
// since std::free releases them.
void free_strings(char** list) {
    if (!list) return;
    for (char** p = list; *p; p++)
        std::free(*p);
    std::free(list);
}

QdQuery* qd_query(int kind) {
    try {
        switch (kind) {
        case QD_QUERY_CLUSTERS:
            return new QdQueryCluster;
        case QD_QUERY_CLASSES:
            return new QdQueryClasses;
        case QD_QUERY_RESERVATIONS:
            return new QdQueryReservations;
        case QD_QUERY_MCLUSTERS:
            return new QdQueryMulticlusters;
        case QD_QUERY_FAIR_SHARE:
            return new QdQueryFairShare;
        default:
            return nullptr;
        }
    } catch (QdError* e) {
        // The constructor's error passes to the last-error slot, which owns it from here. Running
        // out of memory records nothing and just gives NULL.
        qd_set_last_error(e);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

int qd_set_request(QdQuery* q, int flags, char** list, int filter) {
    return q ? q->setRequest(flags, list, filter) : -1;
}

QdDataObject* qd_get_objs(QdQuery* q, int daemon, char* host, int* count, int* err) {
    // Locals let the caller pass NULL for count or err, although the classes write through both
    // unchecked. A null query reports count 0 and err -1.
    int c = 0, e = -1;
    QdDataObject* first = q ? q->getObjs(daemon, host, &c, &e) : nullptr;
    if (count) *count = c;
    if (err) *err = e;
    return first;
}

QdDataObject* qd_next_obj(QdQuery* q) {
    return q ? q->nextObj() : nullptr;
}

void qd_free_objs(QdQuery* q) {
    if (q) q->freeObjs();
}

const char* qd_query_version(QdQuery* q) {
    return q ? q->version() : "";
}

void qd_deallocate(QdQuery* q) {
    delete q;
}
