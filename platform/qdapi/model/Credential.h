#ifndef QD_CREDENTIAL_H
#define QD_CREDENTIAL_H

#include "support/LabelledContext.h"
#include "support/String.h"

// Who owns a job. What a submission claims here is checked against the
// authenticated sender by the daemon that takes it.
class Credential : public LabelledContext {
  public:
    string uname;
    int uid = -1;
    string gname;
    int gid = -1;
    string dcePrincipal;

    int route(QdStream& s) override;
};

#endif
