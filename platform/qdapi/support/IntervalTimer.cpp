/*
 * Runs an action periodically on a thread that exists only while the interval is above 0. The
 * other methods change the state under m_ and notify cv_, on which loop sleeps until the period
 * ends or something changes.
 */
#include "support/IntervalTimer.h"

#include <chrono>

#include "support/Thread.h"

struct timeval Timer::tod = {0, 0};
struct timeval Timer::window_time = {0, 0};
struct timeval* Timer::select_timer = nullptr;

IntervalTimer::IntervalTimer(int interval_ms) {
    update_interval(interval_ms);
}

IntervalTimer::~IntervalTimer() {
    stop();
}

void IntervalTimer::update_interval(int interval_ms) {
    bool start = false;
    {
        std::lock_guard<std::mutex> g(m_);
        interval_ms_ = interval_ms > 0 ? interval_ms : 0;
        generation_++;
        // active_ is claimed under the lock before the thread starts, so two concurrent calls
        // can't start two. A failed start takes it back, which releases waiters.
        if (interval_ms_ > 0 && !active_) {
            active_ = true;
            start = true;
        }
    }
    cv_.notify_all();
    if (start &&
        Thread::origin_thread->start(Thread::default_attrs, body, this, 0, "interval timer") < 0) {
        std::lock_guard<std::mutex> g(m_);
        active_ = false;
        cv_.notify_all();
    }
}

int IntervalTimer::interval() {
    std::lock_guard<std::mutex> g(m_);
    return interval_ms_;
}

void IntervalTimer::wakeup() {
    {
        std::lock_guard<std::mutex> g(m_);
        wake_ = true;
    }
    cv_.notify_all();
}

bool IntervalTimer::active() {
    std::lock_guard<std::mutex> g(m_);
    return active_;
}

void IntervalTimer::wait_till_inactive() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return !active_; });
}

// Must not be called from IntervalAction, whose own thread it would wait for.
void IntervalTimer::stop() {
    update_interval(0);
    wait_till_inactive();
}

void IntervalTimer::body(void* self) {
    static_cast<IntervalTimer*>(self)->loop();
}

void IntervalTimer::loop() {
    std::unique_lock<std::mutex> g(m_);
    while (interval_ms_ > 0) {
        // Comparing generations restarts the period even when the same interval is set again.
        unsigned long gen = generation_;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(interval_ms_);
        bool changed = cv_.wait_until(
            g, due, [&] { return wake_ || generation_ != gen || interval_ms_ == 0; });
        if (interval_ms_ == 0) break;
        if (changed && !wake_) continue; // new period: count it from now
        wake_ = false;
        // Unlocked so that the action may itself call update_interval or wakeup.
        g.unlock();
        IntervalAction();
        g.lock();
    }
    active_ = false;
    cv_.notify_all();
}
