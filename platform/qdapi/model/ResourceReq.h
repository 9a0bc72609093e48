#ifndef QD_RESOURCEREQ_H
#define QD_RESOURCEREQ_H

#include "support/String.h"
#include "support/Vector.h"

// A consumable resource a task or node asks for. Memory amounts are bytes.
struct QdResourceReq {
    string name;
    unsigned long amount = 0;
    int route(QdStream& s);
};

class ResourceReqFunctor {
  public:
    virtual ~ResourceReqFunctor() = default;
    // 0 stops the walk.
    virtual int operator()(QdResourceReq* req) = 0;
};

class ResourceReqList {
  public:
    SimpleVector<QdResourceReq> reqs;

    int count() const { return reqs.size(); }
    // Calls f on each requirement in order until f answers 0; returns the
    // last answer (1 for an empty list).
    int traverse(ResourceReqFunctor& f);
    // The requirement of that name (case ignored), or NULL.
    QdResourceReq* find(const char* name);
    int route(QdStream& s);
};

// Consumable memory resources, whose amounts are sizes.
bool isMemoryResource(const char* name);

#endif
