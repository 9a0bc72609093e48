/*
 * Makes and checks MUNGE credentials, builds the SHA-256 digests they carry, and judges whether a
 * peer counts as a daemon. encode and decode each work on a fresh context from new_context, which
 * asks socketPath where the service listens. requestPayload and answerPayload only build the
 * digest text; nothing here compares it with a decoded payload, so that step belongs to the
 * caller. The state shared between threads is the socket override, under a mutex, and the daemon
 * flag, an atomic.
 */
#include "core/Identity.h"

#include <munge.h>
// The digest's own calls: the library takes them from the static archive,
// without the provider machinery (and its start-up) that EVP brings.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>
#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/Config.h"
#include "core/Process.h"

static std::mutex socket_lock;
static string socket_override;

void QdCredential::setSocket(const char* path) {
    std::lock_guard<std::mutex> g(socket_lock);
    // A null path clears the override, so socketPath falls back to the configuration.
    socket_override = path ? path : "";
}

string QdCredential::socketPath() {
    {
        std::lock_guard<std::mutex> g(socket_lock);
        if (!socket_override.empty()) return socket_override;
    }
    if (QdConfig* c = QdNetProcess::theConfig)
        if (const char* v = c->cluster()->value("MUNGE_SOCKET"))
            if (*v) return string(v);
    return string("");
}

// A context per call: the library's contexts are not to be shared between
// threads.
static munge_ctx_t new_context(string& err) {
    munge_ctx_t ctx = munge_ctx_create();
    if (!ctx) {
        err = "cannot create a MUNGE context";
        return nullptr;
    }
    string path = QdCredential::socketPath();
    if (!path.empty() && munge_ctx_set(ctx, MUNGE_OPT_SOCKET, path.data()) != EMUNGE_SUCCESS) {
        err = string("cannot use the MUNGE socket ") + path;
        munge_ctx_destroy(ctx);
        return nullptr;
    }
    return ctx;
}

int QdCredential::encode(const string& payload, string& cred, string& err) {
    munge_ctx_t ctx = new_context(err);
    if (!ctx) return 0;
    char* c = nullptr;
    munge_err_t rc = munge_encode(&c, ctx, payload.data(), payload.length());
    if (rc != EMUNGE_SUCCESS) {
        // The message is built before the context is destroyed, because munge_ctx_strerror reads
        // the error from it.
        string path = socketPath();
        err = string("cannot get a credential from the MUNGE service (socket ") +
              (path.empty() ? "of the system" : path.data()) + "): " + munge_ctx_strerror(ctx);
        munge_ctx_destroy(ctx);
        std::free(c);
        return 0;
    }
    cred = c;
    std::free(c);
    munge_ctx_destroy(ctx);
    return 1;
}

int QdCredential::decode(const char* cred, string& payload, PeerIdentity& who, string& err) {
    munge_ctx_t ctx = new_context(err);
    if (!ctx) return 0;
    void* buf = nullptr;
    int len = 0;
    uid_t uid;
    gid_t gid;
    munge_err_t rc = munge_decode(cred, ctx, &buf, &len, &uid, &gid);
    if (rc != EMUNGE_SUCCESS) {
        err = string("credential refused: ") + munge_ctx_strerror(ctx);
        // MUNGE can return a payload along with an error, as for an expired or replayed
        // credential, so buf is freed here too; payload and who stay untouched.
        std::free(buf);
        munge_ctx_destroy(ctx);
        return 0;
    }
    // Zeroed first, so a failed lookup leaves address 0, which sender_of in the listener takes as
    // unknown. The lookup needs the context, hence the destroy after it.
    struct in_addr addr {};
    munge_ctx_get(ctx, MUNGE_OPT_ADDR4, &addr);
    munge_ctx_destroy(ctx);
    string p;
    if (buf && len > 0) {
        // The payload comes with a length, so a terminator is added before it becomes a string; a
        // zero byte inside would cut it short.
        char* t = (char*)std::malloc((size_t)len + 1);
        if (t) {
            for (int i = 0; i < len; i++)
                t[i] = ((char*)buf)[i];
            t[len] = '\0';
            p = t;
            std::free(t);
        }
    }
    std::free(buf);
    payload = p;
    who.valid = 1;
    who.uid = uid;
    who.gid = gid;
    who.addr = addr;
    who.user = qd_user_name(uid);
    return 1;
}

string qd_user_name(uid_t uid) {
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // getpwuid_r also returns 0 when there is no entry, so res is tested as well. The name points
    // into buf and must be copied out before returning.
    if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res) return string(res->pw_name);
    return string("");
}

static std::atomic<bool> daemon_process{false};

void QdCredential::setDaemonProcess(bool on) {
    daemon_process = on;
}

bool QdCredential::acceptableDaemon(const PeerIdentity& who) {
    if (!who.valid) return false;
    // In a daemon even root is refused, unless the daemon itself runs as root.
    if (daemon_process) return who.uid == geteuid();
    if (who.uid == 0) return true;
    QdConfig* c = QdNetProcess::theConfig;
    const char* admin = c && c->master() ? c->master()->value("QuendUserid") : nullptr;
    if (!admin) return false;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // Compares ids, not names; an administrative user without a password entry matches nobody.
    return getpwnam_r(admin, &pw, buf, sizeof buf, &res) == 0 && res && res->pw_uid == who.uid;
}

// kind, the code in four bytes, the parts, in hexadecimal.
static string digest(char kind, int code, const void* a, size_t alen, const char* body,
                     size_t len) {
    // The code goes in high byte first, whatever the host's byte order: 258 becomes 0, 0, 1, 2.
    unsigned char head[5] = {(unsigned char)kind, (unsigned char)((unsigned)code >> 24),
                             (unsigned char)((unsigned)code >> 16),
                             (unsigned char)((unsigned)code >> 8), (unsigned char)code};
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    bool ok = SHA256_Init(&ctx) && SHA256_Update(&ctx, head, sizeof head) &&
              SHA256_Update(&ctx, a, alen) && SHA256_Update(&ctx, body, len) &&
              SHA256_Final(md, &ctx);
    // No digest matches no other: the credential is then refused.
    if (!ok) return string("");
    static const char hex[] = "0123456789abcdef";
    // Kind, 64 digits and the terminator make 66 characters; byte 31 fills positions 63 and 64,
    // the terminator 65.
    char text[2 * SHA256_DIGEST_LENGTH + 2];
    text[0] = kind;
    for (unsigned i = 0; i < SHA256_DIGEST_LENGTH; i++) {
        text[1 + 2 * i] = hex[md[i] >> 4];
        text[2 + 2 * i] = hex[md[i] & 15];
    }
    text[1 + 2 * SHA256_DIGEST_LENGTH] = '\0';
    return string(text);
}

string QdCredential::requestPayload(int code, const sockaddr_in& to, const char* body, size_t len) {
    unsigned char where[6];
    // Address and port are already in network order, so both ends hash the same six bytes.
    std::memcpy(where, &to.sin_addr.s_addr, 4);
    std::memcpy(where + 4, &to.sin_port, 2);
    return digest('Q', code, where, sizeof where, body, len);
}

string QdCredential::answerPayload(int code, const string& request_cred, const char* body,
                                   size_t len) {
    return digest('A', code, request_cred.data(), request_cred.length(), body, len);
}
