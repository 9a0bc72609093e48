#ifndef QD_QDQUERYAPI_H
#define QD_QDQUERYAPI_H

// The generic query of the public API: a query object of one type, its
// request, the objects of the answer and their data by specification
// number.

// Query types.
enum QD_QueryType { QD_QUERY_FAIR_SHARE = 10 };
// Request flags of qd_set_request.
enum QD_QueryFlags { QD_QUERY_ALL = 1, QD_QUERY_USER = 8, QD_QUERY_GROUP = 16 };
// Daemons a query goes to.
enum QD_Daemon { QD_STARTD = 0, QD_SCHEDD = 1, QD_CM = 2, QD_MASTER = 3 };

// One object of an answer.
class QdQueryObject {
  public:
    virtual ~QdQueryObject() = default;
    // Stores the datum spec at result; 0 when stored, -1 for a datum the
    // object does not have. Texts and arrays stay the object's.
    virtual int getData(int spec, void* result) = 0;
};

// A query of one type.
class QdQuery {
  public:
    virtual ~QdQuery() = default;
    // 0 when the request was taken, -1 for flags the query does not know.
    virtual int setRequest(int flags, char** list, int type) = 0;
    // Asks daemon (host: NULL for the central manager); the first object of
    // the answer, or NULL with *err set (0 with no object).
    virtual QdQueryObject* getObjs(int daemon, const char* host, int* count, int* err) = 0;
    // The next object of the answer, or NULL.
    virtual QdQueryObject* nextObj() = 0;
    // Releases the objects of the answer.
    virtual void freeObjs() = 0;
};

// A new query of type, or NULL for a type the library does not know.
QdQuery* qd_query(int type);
int qd_set_request(QdQuery* q, int flags, char** list, int type);
QdQueryObject* qd_get_objs(QdQuery* q, int daemon, char* host, int* count, int* err);
QdQueryObject* qd_next_obj(QdQuery* q);
int qd_get_data(QdQueryObject* obj, int spec, void* result);
int qd_free_objs(QdQuery* q);
int qd_deallocate(QdQuery* q);

#endif
