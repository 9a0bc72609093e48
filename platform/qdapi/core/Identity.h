#ifndef QD_IDENTITY_H
#define QD_IDENTITY_H

#include <netinet/in.h>
#include <sys/types.h>

#include "support/String.h"

// Who sent a transaction, as the credential service vouches for it.
struct PeerIdentity {
    int valid = 0;
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    in_addr addr{}; // the host that made the credential
    string user;    // the name of uid ("" when the password file has none)
};

// Credentials of the MUNGE service: each transaction carries a new one whose
// payload names the transaction, so a credential cannot be replayed or moved
// to another request.
class QdCredential {
  public:
    // The service's socket: the one set here, else the configuration's
    // MUNGE_SOCKET, else the system's.
    static void setSocket(const char* path);
    static string socketPath();

    // 1 with cred set, or 0 with err saying why.
    static int encode(const string& payload, string& cred, string& err);
    // 1 with payload and who set, or 0 with err saying why.
    static int decode(const char* cred, string& payload, PeerIdentity& who, string& err);

    // An answer may come from root, from this process's user or from the
    // cluster's administrative user (QuendUserid).
    static bool acceptableDaemon(const PeerIdentity& who);
};

// The name of a user id, "" when none.
string qd_user_name(uid_t uid);

#endif
