/*
 * Keeps one process-wide error for later printing. A failed request stores it, and qd_error with a
 * null err takes it out, prints it and frees it.
 */
#include <mutex>

#include "api/QdApi.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

static std::mutex last_lock;
static QdError* last_error = nullptr;

void qd_set_last_error(QdError* e) {
    std::lock_guard<std::mutex> g(last_lock);
    delete last_error;
    last_error = e;
}

void qd_error(QdError** err, int flags) {
    QdError* e = nullptr;
    if (err) {
        e = *err;
        *err = nullptr;
    } else {
        // Emptying the slot under the lock makes this caller the sole owner, so printing and
        // deleting can happen after the lock is released.
        std::lock_guard<std::mutex> g(last_lock);
        e = last_error;
        last_error = nullptr;
    }
    if (!e) return;
    e->explain(flags);
    delete e;
}

void qd_record_not_sent(const char* what, const char* daemon, const string& why) {
    string text;
    qd_format(text, "%s: The %s could not be sent to %s: %s.\n", qd_program_name(), what, daemon,
              why.data());
    qd_set_last_error(new QdError(1, text.data()));
}
