#ifndef QD_INTERVALTIMER_H
#define QD_INTERVALTIMER_H

#include <sys/time.h>

#include <condition_variable>
#include <mutex>

class SynchronizationEvent;

// Calls IntervalAction every interval milliseconds on a thread of its own.
// An interval of 0 stops the timer. A subclass stops the timer in its own
// destructor (stop()), before its members go.
class IntervalTimer {
  public:
    explicit IntervalTimer(int interval_ms = 0);
    IntervalTimer(const IntervalTimer&) = delete;
    IntervalTimer& operator=(const IntervalTimer&) = delete;
    virtual ~IntervalTimer();

    virtual void IntervalAction() = 0;

    // Sets the period; the next action comes one full period from now.
    void update_interval(int interval_ms);
    int interval();
    // Runs the action now (when the timer runs), then keeps the period.
    void wakeup();
    // True while the timer thread runs.
    bool active();
    // Waits until the timer thread has ended.
    void wait_till_inactive();
    // update_interval(0) and wait_till_inactive().
    void stop();

  private:
    static void body(void* self);
    void loop();

    std::mutex m_;
    std::condition_variable cv_;
    int interval_ms_ = 0;
    bool active_ = false;
    bool wake_ = false;
    unsigned long generation_ = 0;
};

// The timer manager defaults of the class library.
class Timer {
  public:
    static struct timeval tod;
    static struct timeval window_time;
    static struct timeval* select_timer;
};

class TimerMgr {
  public:
    virtual ~TimerMgr() = default;
    virtual void init() {}
    virtual void lock() {}
    virtual void unlock() {}
    virtual void ready() { Timer::select_timer = &Timer::window_time; }
    virtual int refetchTod() { return gettimeofday(&Timer::tod, nullptr); }
    virtual void cancelPost(SynchronizationEvent*) {}
};

#endif
