/*
 * Looks up, walks and routes a list of named resource amounts, matching names without regard to
 * case.
 */
#include "model/ResourceReq.h"

#include <strings.h>

#include "support/RouteUtil.h"

int QdResourceReq::route(QdStream& s) {
    return s.route(name) && s.route(amount);
}

int ResourceReqList::traverse(ResourceReqFunctor& f) {
    int r = 1;
    for (QdResourceReq& q : reqs)
        if ((r = f(&q)) == 0) break;
    // The result is the last functor's answer, so 0 means that the walk was stopped.
    return r;
}

// The pointer returned is to the element inside reqs, not a copy, and the first match wins.
QdResourceReq* ResourceReqList::find(const char* name) {
    for (QdResourceReq& q : reqs)
        if (strcasecmp(q.name.data(), name) == 0) return &q;
    return nullptr;
}

int ResourceReqList::route(QdStream& s) {
    return route_vector(s, reqs);
}

bool isMemoryResource(const char* name) {
    return strcasecmp(name, "ConsumableMemory") == 0 ||
           strcasecmp(name, "ConsumableVirtualMemory") == 0 ||
           strcasecmp(name, "ConsumableLargePageMemory") == 0;
}
