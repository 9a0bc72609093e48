/*
 * Implements the read/write lock with one mutex, one condition variable and three fields: a writer
 * flag, a count of readers and a count of waiting writers. The mutex is held just while these
 * fields are examined or changed, not while the lock itself is held, so ownership lives in the
 * fields and not in a thread. The named and configuration functions wrap the same operations in
 * trace output. Callers pair each p or pr with one v; promote and demote change the kind of hold
 * in between.
 */
#include "support/Semaphore.h"

#include "support/Dprintf.h"

SynchronizationEvent::~SynchronizationEvent() = default;

// Readers take precedence over the value: (0, 0) starts held exclusively, (0, 2) held by two
// readers, (1, 0) free.
SemaphoreImpl::SemaphoreImpl(int value, int readers)
    : writer_(value <= 0 && readers <= 0), readers_(readers > 0 ? readers : 0) {}

SemaphoreImpl::~SemaphoreImpl() = default;

void SemaphoreImpl::p() {
    std::unique_lock<std::mutex> g(m_);
    // Counted before the wait, because pr tests this number to hold back new readers.
    waiting_writers_++;
    cv_.wait(g, [this] { return !writer_ && readers_ == 0; });
    waiting_writers_--;
    writer_ = true;
}

// A thread that already reads must not call this again: if a writer waits in between, the second
// call waits for the writer and the writer for the first hold.
void SemaphoreImpl::pr() {
    std::unique_lock<std::mutex> g(m_);
    cv_.wait(g, [this] { return !writer_ && waiting_writers_ == 0; });
    readers_++;
}

// Works out from the fields which kind of hold ends, so one call serves readers and writers. On a
// free lock nothing changes.
void SemaphoreImpl::v() {
    {
        std::lock_guard<std::mutex> g(m_);
        if (writer_)
            writer_ = false;
        else if (readers_ > 0)
            readers_--;
    }
    // Readers and writers wait on the same condition variable, so all are woken and each tests its
    // own condition again.
    cv_.notify_all();
}

// The caller must hold the lock for read. That hold is given up first, since two readers promoting
// at once would otherwise wait for each other for ever. Another writer can run in the gap, so what
// was read before the call has to be checked again after it.
void SemaphoreImpl::promote() {
    std::unique_lock<std::mutex> g(m_);
    if (readers_ > 0) readers_--;
    waiting_writers_++;
    // Dropping the read hold may be what another writer waits for.
    cv_.notify_all();
    cv_.wait(g, [this] { return !writer_ && readers_ == 0; });
    waiting_writers_--;
    writer_ = true;
}

void SemaphoreImpl::demote() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Without an exclusive hold nothing happens, and no read hold is gained.
        if (!writer_) return;
        writer_ = false;
        readers_++;
    }
    cv_.notify_all();
}

// A snapshot that may be outdated on return, fit for traces but not for deciding whether to lock.
const char* SemaphoreImpl::state() {
    std::lock_guard<std::mutex> g(m_);
    if (writer_) return "Locked Exclusive";
    return readers_ > 0 ? "Shared Lock" : "Unlocked";
}

int SemaphoreImpl::readers() {
    std::lock_guard<std::mutex> g(m_);
    return readers_;
}

Semaphore::Semaphore(int value, int readers, sem_type) : impl_(new SemaphoreImpl(value, readers)) {}

Semaphore::~Semaphore() {
    delete impl_;
}

// The callers test this first so that state and sharedLocks, which each take the lock's mutex, are
// not called when the trace is off.
static bool tracing() {
    return dprintf_flag_is_set(0x20);
}

void qd_lock_read(Semaphore& s, const char* caller, const char* name) {
    if (tracing())
        dprintfx(0x20,
                 "LOCK: (%s) Attempting to lock %s for read.  Current state is %s, %d shared "
                 "locks\n",
                 caller, name, s.state(), s.sharedLocks());
    s.pr();
    if (tracing())
        dprintfx(0x20, "%s : Got %s read lock.  state = %s, %d shared locks\n", caller, name,
                 s.state(), s.sharedLocks());
}

void qd_lock_write(Semaphore& s, const char* caller, const char* name) {
    if (tracing())
        dprintfx(0x20,
                 "LOCK: (%s) Attempting to lock %s for write.  Current state is %s, %d shared "
                 "locks\n",
                 caller, name, s.state(), s.sharedLocks());
    s.p();
    if (tracing())
        dprintfx(0x20, "%s : Got %s write lock.  state = %s, %d shared locks\n", caller, name,
                 s.state(), s.sharedLocks());
}

void qd_unlock(Semaphore& s, const char* caller, const char* name) {
    // Traced before the release, so the count still includes the caller's own hold.
    // SemaphoreConfig::unlock traces afterwards and shows what remains.
    if (tracing())
        dprintfx(0x20, "LOCK: (%s) Releasing lock on %s.  state = %s, %d shared locks\n", caller,
                 name, s.state(), s.sharedLocks());
    s.v();
}

Semaphore& SemaphoreConfig::lock() {
    // Built on the first call, so code that runs during static initialisation can already use it.
    static Semaphore config_lock(1, 0, SEM_DEFAULT);
    return config_lock;
}

void SemaphoreConfig::readLock(const char* caller) {
    Semaphore& s = lock();
    if (tracing())
        dprintfx(0x20,
                 "LOCK: %s: Attempting to lock Configuration for read, (Current state is %s)\n",
                 caller, s.state());
    s.pr();
    if (tracing())
        dprintfx(0x20,
                 "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n",
                 caller, s.state(), s.sharedLocks());
}

void SemaphoreConfig::writeLock(const char* caller) {
    Semaphore& s = lock();
    if (tracing())
        dprintfx(0x20,
                 "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n",
                 caller, s.state());
    s.p();
    if (tracing())
        dprintfx(0x20, "%s: Got Configuration write lock, (Current state is %s)\n", caller,
                 s.state());
}

void SemaphoreConfig::unlock(const char* caller) {
    Semaphore& s = lock();
    s.v();
    if (tracing())
        dprintfx(0x20,
                 "LOCK: %s: Unlocked Configuration, (Current state is %s, remaining shared locks = "
                 "%d)\n",
                 caller, s.state(), s.sharedLocks());
}

// As with any promotion, the configuration may have been replaced before this returns; pointers
// and values read under the read lock must be fetched again.
void SemaphoreConfig::promote(const char* caller) {
    Semaphore& s = lock();
    if (tracing())
        dprintfx(0x20,
                 "LOCK: %s: Attempting to lock Configuration for write, (Current state is %s)\n",
                 caller, s.state());
    s.promote();
    if (tracing())
        dprintfx(0x20, "%s: Got Configuration write lock, (Current state is %s)\n", caller,
                 s.state());
}

void SemaphoreConfig::demote(const char* caller) {
    Semaphore& s = lock();
    s.demote();
    if (tracing())
        dprintfx(0x20,
                 "%s: Got Configuration read lock, (Current state is %s, shared locks = %d)\n",
                 caller, s.state(), s.sharedLocks());
}
