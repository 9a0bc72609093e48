/*
 * Signals through a flag and a code that share one mutex. Waiters recheck the flag whenever they
 * wake, so a spurious wake-up does not end a wait, and a waiter that has not yet rechecked when
 * reset runs goes on waiting.
 */
#include "support/Event.h"

#include <chrono>

Event::~Event() {
    if (!posted()) do_post(-1);
}

void Event::do_post(int code) {
    {
        std::lock_guard<std::mutex> g(m_);
        posted_ = true;
        code_ = code;
    }
    cv_.notify_all();
}

int Event::wait() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return posted_; });
    return code_;
}

int Event::wait(int timeout_ms, int* code) {
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(timeout_ms), [this] { return posted_; }))
        return 0;
    if (code) *code = code_;
    return 1;
}

void Event::reset() {
    std::lock_guard<std::mutex> g(m_);
    posted_ = false;
    code_ = 0;
}

bool Event::posted() {
    std::lock_guard<std::mutex> g(m_);
    return posted_;
}

int Event::code() {
    std::lock_guard<std::mutex> g(m_);
    return code_;
}
