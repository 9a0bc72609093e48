#ifndef QD_STEPNOTIFY_H
#define QD_STEPNOTIFY_H

#include "support/String.h"

// The message that tells a waiting submitter that one step of its job has
// ended: the tag, then a credential of the sender whose payload is the
// address the submitter listens on ("host:port"). The credential lets the
// submitter count only what a daemon of the cluster (or the submitter's own
// user) sent, and only for its own listener.
constexpr char QD_STEP_NOTIFY_TAG[] = "IWHGEJ";
enum { QD_STEP_NOTIFY_TAG_LENGTH = 6, QD_STEP_NOTIFY_MAX = 256 };

// 1 with msg set, or 0 with err saying why.
int qd_make_step_notification(const char* address, string& msg, string& err);
// Whether the len bytes at buf are the notification of a finished step for
// the listener at address, from an acceptable sender.
bool qd_is_step_notification(const char* buf, int len, const char* address);

#endif
