#ifndef QD_QDQUERY_H
#define QD_QDQUERY_H

#include "core/DaemonKinds.h"

class QdDataObject;

// The generic query of the public API: qd_query makes one for a kind of
// object, the selection is set, the request goes to a daemon and the objects
// of its answer are handed out one after the other. They belong to the query
// until qd_free_objs or qd_deallocate.
class QdQuery {
  public:
    virtual ~QdQuery() = default;
    // 0 when the selection is taken, -1 when it is refused.
    virtual int setRequest(int flags, char** list, int filter) = 0;
    // The first object or NULL; *count the number of objects; *err 0 with
    // an answer (also an empty one), QD_QUERY_REFUSED (model/JobQueryRequest.h) when the
    // daemon refused, another negative value when the request failed (what
    // went wrong is recorded for qd_error(NULL, 1)).
    virtual QdDataObject* getObjs(int daemon, char* host, int* count, int* err) = 0;
    virtual QdDataObject* nextObj() = 0;
    virtual void freeObjs() = 0;
    // The version line of the daemon that last answered ("" for none).
    virtual const char* version() const { return ""; }
};

// The kinds of qd_query.
enum QdQueryKind {
    QD_QUERY_CLUSTERS = 3,
    QD_QUERY_CLASSES = 6,
    QD_QUERY_RESERVATIONS = 7,
    QD_QUERY_MCLUSTERS = 8,
    QD_QUERY_FAIR_SHARE = 10
};
// Selection flags of qd_set_request.
enum QD_QueryFlags { QD_QUERY_ALL = 1, QD_QUERY_USER = 8, QD_QUERY_GROUP = 16 };

// A new query of that kind; NULL for a kind without one, or when the process
// object cannot be made.
QdQuery* qd_query(int kind);
int qd_set_request(QdQuery* query, int flags, char** list, int filter);
QdDataObject* qd_get_objs(QdQuery* query, int daemon, char* host, int* count, int* err);
QdDataObject* qd_next_obj(QdQuery* query);
void qd_free_objs(QdQuery* query);
const char* qd_query_version(QdQuery* query);
void qd_deallocate(QdQuery* query);

#endif
