/*
 * Builds and recognizes the notification that a step has ended, a tag followed by a credential.
 * The receiver accepts it only when the credential decodes, its payload equals the listener's own
 * address and the sender has the same user id or is an acceptable daemon.
 */
#include "api/StepNotify.h"

#include <unistd.h>

#include <cstring>

#include "core/Identity.h"

int qd_make_step_notification(const char* address, string& msg, string& err) {
    string cred;
    if (!QdCredential::encode(string(address), cred, err)) return 0;
    msg = string(QD_STEP_NOTIFY_TAG) + cred;
    // The limit covers the tag too, leaving 256 - 6 = 250 characters for the credential, which
    // fits the receiver's buffer.
    if (msg.length() > QD_STEP_NOTIFY_MAX) {
        err = "the credential does not fit into a step notification";
        return 0;
    }
    return 1;
}

bool qd_is_step_notification(const char* buf, int len, const char* address) {
    if (len < QD_STEP_NOTIFY_TAG_LENGTH ||
        std::memcmp(buf, QD_STEP_NOTIFY_TAG, QD_STEP_NOTIFY_TAG_LENGTH) != 0)
        return false;
    // The credential: the printable text after the tag.
    char cred[QD_STEP_NOTIFY_MAX + 1];
    int n = 0;
    // Ends at the first blank, control or non-ASCII byte, so a trailing newline is not taken as
    // part of the credential.
    for (int i = QD_STEP_NOTIFY_TAG_LENGTH; i < len && n < QD_STEP_NOTIFY_MAX; i++) {
        unsigned char c = (unsigned char)buf[i];
        if (c <= ' ' || c > '~') break;
        cred[n++] = (char)c;
    }
    cred[n] = '\0';
    if (n == 0) return false;
    string payload, err;
    PeerIdentity who;
    // The notifier runs as the job's owner, who is the user of qdsubmit.
    return QdCredential::decode(cred, payload, who, err) &&
           std::strcmp(payload.data(), address) == 0 &&
           (who.uid == getuid() || QdCredential::acceptableDaemon(who));
}
