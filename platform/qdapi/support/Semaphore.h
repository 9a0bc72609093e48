#ifndef QD_SEMAPHORE_H
#define QD_SEMAPHORE_H

#include <condition_variable>
#include <mutex>

class Thread;

// Something a waiter can be woken by.
class SynchronizationEvent {
  public:
    virtual ~SynchronizationEvent();
    virtual void post_ready() = 0;
};

enum sem_type { SEM_DEFAULT = 0 };

// The read/write lock behind a Semaphore. It is not owned by a thread: any
// thread may release what another took, which the daemons rely on when a
// lock is handed over (a listener barrier, a lock traded for a wait).
// Writers that wait hold off new readers, so a writer is not starved.
class SemaphoreImpl {
  public:
    SemaphoreImpl(int value, int readers);
    virtual ~SemaphoreImpl();
    virtual void p();
    virtual void pr();
    virtual void v();
    virtual void p(Thread*) { p(); }
    virtual void pr(Thread*) { pr(); }
    virtual void v(Thread*) { v(); }
    // Shared to exclusive. Not atomic: other writers may come first.
    virtual void pr_promote() { promote(); }
    virtual void promote();
    // Exclusive to shared, atomically.
    virtual void demote();

    const char* state();
    int readers();

  private:
    std::mutex m_;
    std::condition_variable cv_;
    bool writer_ = false;
    int readers_ = 0;
    int waiting_writers_ = 0;
};

// A lock made by (initial value, readers, kind): value 1 or more is free,
// 0 held exclusively; readers > 0 starts it held for read by that many.
class Semaphore : public SynchronizationEvent {
  public:
    Semaphore(int value = 1, int readers = 0, sem_type kind = SEM_DEFAULT);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore() override;

    void p() { impl_->p(); }
    void pr() { impl_->pr(); }
    void v() { impl_->v(); }
    void p(Thread* t) { impl_->p(t); }
    void pr(Thread* t) { impl_->pr(t); }
    void v(Thread* t) { impl_->v(t); }
    void pr_promote() { impl_->pr_promote(); }
    void promote() { impl_->promote(); }
    void demote() { impl_->demote(); }
    void post_ready() override { v(); }

    // "Unlocked", "Shared Lock" or "Locked Exclusive", for lock traces.
    const char* state() { return impl_->state(); }
    int sharedLocks() { return impl_->readers(); }

  private:
    SemaphoreImpl* impl_;
};

// Named locks with the lock trace (debug category 0x20) around each change;
// caller is the calling operation's signature text.
void qd_lock_read(Semaphore& s, const char* caller, const char* name);
void qd_lock_write(Semaphore& s, const char* caller, const char* name);
void qd_unlock(Semaphore& s, const char* caller, const char* name);

// The library's configuration lock: held for read while a thread works on
// the configuration, for write while it is replaced.
class SemaphoreConfig {
  public:
    static void readLock(const char* caller);
    static void writeLock(const char* caller);
    static void unlock(const char* caller);
    // Read to write and back, for a thread that changes the configuration.
    static void promote(const char* caller);
    static void demote(const char* caller);
    static Semaphore& lock();
};

#endif
