#ifndef QD_QDQUERYCLASSES_H
#define QD_QDQUERYCLASSES_H

#include "api/ClassQueryTx.h"
#include "api/QdQuery.h"

class ApiProcess;

// The class query (qd_query(QD_QUERY_CLASSES)): the request goes to the
// negotiator (QD_CENTRAL_MANAGER; host NULL: the configured central
// managers in order, or those of the cluster QD_CLUSTER_LIST names) in
// transaction QD_QUERY_CLASSES_TX, and the classes of its answer (QdClass)
// are handed out one after the other. An answer without classes is no
// error: *err 0, *count 0.
class QdQueryClasses : public QdQuery {
  public:
    // Makes the process object when there is none; throws QdError* when it
    // cannot be made.
    QdQueryClasses();
    QdQueryClasses(const QdQueryClasses&) = delete;
    QdQueryClasses& operator=(const QdQueryClasses&) = delete;
    ~QdQueryClasses() override;

    int setRequest(int flags, char** list, int filter) override;
    QdDataObject* getObjs(int daemon, char* host, int* count, int* err) override;
    QdDataObject* nextObj() override;
    void freeObjs() override;

  private:
    ApiProcess* process_;
    ClassQueryRequest request_;
    QdClassList objs_;
    size_t next_ = 0;
};

#endif
