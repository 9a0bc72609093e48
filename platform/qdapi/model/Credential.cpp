/*
 * Routes a job owner's identity, user before group, stopping at failure.
 */
#include "model/Credential.h"

#include "support/QdStream.h"

int Credential::route(QdStream& s) {
    return s.route(uname) && s.route(uid) && s.route(gname) && s.route(gid) &&
           s.route(dcePrincipal);
}
