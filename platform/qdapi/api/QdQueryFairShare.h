#ifndef QD_QDQUERYFAIRSHARE_H
#define QD_QDQUERYFAIRSHARE_H

#include <memory>
#include <string>
#include <vector>

#include "api/QdQuery.h"
#include "model/FairShareStats.h"
#include "support/QdData.h"

// The fair-share query (type QD_QUERY_FAIR_SHARE): the central manager
// answers one statistics object, of the users and groups asked for
// (QD_QUERY_USER, QD_QUERY_GROUP; QD_QUERY_ALL: all of them).
class QdQueryFairShare : public QdQuery {
  public:
    int setRequest(int flags, char** list, int type) override;
    // *err: 0, or the negotiator's QD_FAIR_SHARE_NOT_* code, or
    // QD_FAIR_SHARE_FAILED when it could not be asked.
    QdDataObject* getObjs(int daemon, char* host, int* count, int* err) override;
    QdDataObject* nextObj() override { return nullptr; }
    void freeObjs() override { stats_.reset(); }

  private:
    std::vector<std::string> users_, groups_;
    std::unique_ptr<QdFairShareStats> stats_;
};

#endif
