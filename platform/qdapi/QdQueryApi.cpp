/*
 * A flat function layer over the query classes. qd_query makes the object, qd_set_request and
 * qd_get_objs fill it, qd_next_obj walks the answer, and qd_deallocate ends it. A null query
 * yields -1 or NULL instead of reaching a virtual call.
 */
#include "QdQueryApi.h"

#include "FairShareQuery.h"

QdQuery* qd_query(int type) {
    switch (type) {
    case QD_QUERY_FAIR_SHARE:
        return new FairShareQuery;
    default:
        return nullptr;
    }
}

int qd_set_request(QdQuery* q, int flags, char** list, int type) {
    return q ? q->setRequest(flags, list, type) : -1;
}

QdQueryObject* qd_get_objs(QdQuery* q, int daemon, char* host, int* count, int* err) {
    if (count) *count = 0;
    if (!q) {
        if (err) *err = -1;
        return nullptr;
    }
    // count and err may each be null, so the query writes to locals and always gets valid
    // pointers.
    int n = 0, e = 0;
    QdQueryObject* first = q->getObjs(daemon, host, &n, &e);
    if (count) *count = n;
    if (err) *err = e;
    return first;
}

QdQueryObject* qd_next_obj(QdQuery* q) {
    return q ? q->nextObj() : nullptr;
}

int qd_get_data(QdQueryObject* obj, int spec, void* result) {
    return obj && result ? obj->getData(spec, result) : -1;
}

int qd_free_objs(QdQuery* q) {
    if (!q) return -1;
    q->freeObjs();
    return 0;
}

int qd_deallocate(QdQuery* q) {
    if (!q) return -1;
    delete q;
    return 0;
}
