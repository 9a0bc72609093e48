#ifndef QD_EVENT_H
#define QD_EVENT_H

#include <condition_variable>
#include <mutex>

#include "support/Semaphore.h"

// A one-shot signal with a code: do_post wakes every waiter; reset makes it
// unposted again. Destroying an unposted event posts it with -1.
class Event : public SynchronizationEvent {
  public:
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() override;

    void do_post(int code = 0);
    void post_ready() override { do_post(0); }
    // Blocks until posted; returns the code.
    int wait();
    // Waits at most timeout_ms; 1 when posted (code stored), 0 on time-out.
    int wait(int timeout_ms, int* code = nullptr);
    void reset();
    bool posted();
    int code();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool posted_ = false;
    int code_ = 0;
};

#endif
