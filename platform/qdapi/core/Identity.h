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

// Credentials of the MUNGE service. Each request carries a new one whose
// payload is a digest of its code, its receiver (address and port) and its
// whole body; each answer one whose payload is a digest of the request's
// credential and the answer's body. So a credential cannot be replayed,
// moved to another daemon or given another body.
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

    // The payloads a request's and an answer's credential carry.
    static string requestPayload(int code, const sockaddr_in& receiver, const char* body,
                                 size_t len);
    static string answerPayload(int code, const string& request_cred, const char* body, size_t len);

    // Whether an answer comes from a daemon of the cluster: in a daemon, from
    // the user it runs as; elsewhere from root or the cluster's
    // administrative user (QuendUserid), the users daemons run as.
    static bool acceptableDaemon(const PeerIdentity& who);
    // Set by the daemons: they accept answers from their own user only.
    static void setDaemonProcess(bool on);
};

// The name of a user id, "" when none.
string qd_user_name(uid_t uid);

#endif
