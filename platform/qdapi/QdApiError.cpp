/*
 * Keeps one pending error, owned here, for callers that pass no error pointer; storing another
 * deletes it.
 */
#include <mutex>

#include "QdApi.h"
#include "QdError.h"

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
        // Ownership moves out of the caller's pointer, which is left null because the error is
        // deleted below.
        e = *err;
        *err = nullptr;
    } else {
        std::lock_guard<std::mutex> g(last_lock);
        e = last_error;
        last_error = nullptr;
    }
    if (!e) return;
    e->explain(flags);
    delete e;
}
