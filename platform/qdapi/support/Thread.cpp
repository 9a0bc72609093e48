/*
 * Starts detached threads, counts them, and passes signals on to ordinary code. start reserves a
 * place in the count and hands a Start record to run_thread, which runs the body, cleans up and
 * gives the place back; synchronize waits for the count to reach 0. Control is one process-wide
 * mutex with a per-thread flag that says who holds it. Signals take a separate path: catch_signal
 * writes to a pipe, and signal_thread reads it and calls the registered handler.
 */
#include "support/Thread.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

Thread::Attrs Thread::default_attrs;
// Stands for every thread that start did not create, such as the main thread; current falls back
// to it.
Thread* Thread::origin_thread = new Thread("");

static thread_local Thread* current_thread = nullptr;
// Lets a thread ask about its own hold without touching the mutex.
static thread_local bool has_control = false;

static std::mutex count_lock;
static std::condition_variable count_cv;
static int running = 0;

static std::mutex control_lock;

Thread::Thread(const char* name) : name_(name ? name : "") {}
Thread::~Thread() = default;

Thread* Thread::current() {
    return current_thread ? current_thread : origin_thread;
}

int Thread::activeCount() {
    std::lock_guard<std::mutex> g(count_lock);
    return running;
}

namespace {
struct Start {
    Thread* self;
    Thread::Body body;
    void* arg;
};
} // namespace

static void* run_thread(void* p) {
    Start* s = static_cast<Start*>(p);
    current_thread = s->self;
    s->body(s->arg);
    // A body may end while holding control; without this the mutex would stay locked, as the flag
    // that records it ends with the thread.
    Thread::loseControl();
    current_thread = nullptr;
    delete s->self;
    delete s;
    {
        // Comes after the deletes, so whoever sees the count at 0 knows that the Thread objects
        // are gone too.
        std::lock_guard<std::mutex> g(count_lock);
        running--;
    }
    count_cv.notify_all();
    return nullptr;
}

// Returns the count of running threads on success, -99 at the limit, or the negated pthread_create
// error. The count is read after creation, so it may already reflect threads that ended, even the
// new one.
int Thread::start(Attrs& attrs, Body body, void* arg, int, const char* name) {
    {
        std::lock_guard<std::mutex> g(count_lock);
        if (running >= MAX_THREADS) return -99;
        // Reserved in the same locked step as the test, so starts running side by side cannot
        // exceed MAX_THREADS together.
        running++;
    }
    Start* s = new Start{new Thread(name), body, arg};
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    if (attrs.stack_size) pthread_attr_setstacksize(&a, attrs.stack_size);
    pthread_t tid;
    // On success s belongs to the new thread, which may have deleted it already; only the failure
    // path may touch it.
    int rc = pthread_create(&tid, &a, run_thread, s);
    pthread_attr_destroy(&a);
    std::lock_guard<std::mutex> g(count_lock);
    if (rc != 0) {
        running--;
        delete s->self;
        delete s;
        return -rc;
    }
    return running;
}

// Does not nest: after two calls, a single loseControl releases the mutex.
void Thread::gainControl() {
    if (has_control) return;
    control_lock.lock();
    has_control = true;
}

void Thread::loseControl() {
    if (!has_control) return;
    has_control = false;
    control_lock.unlock();
}

bool Thread::hasControl() {
    return has_control;
}

// Must not be called from a thread made by start, which would wait for its own end.
void Thread::synchronize() {
    bool had = has_control;
    // The threads waited for may need control to finish. Shared state can therefore have changed
    // on return, although the caller holds control again.
    loseControl();
    {
        std::unique_lock<std::mutex> g(count_lock);
        count_cv.wait(g, [] { return running == 0; });
    }
    if (had) gainControl();
}

// Returns false if threads still run when the time is up. Taking control back is not covered by
// the timeout.
bool Thread::synchronize(int timeout_ms) {
    bool had = has_control;
    loseControl();
    bool done;
    {
        std::unique_lock<std::mutex> g(count_lock);
        done = count_cv.wait_for(g, std::chrono::milliseconds(timeout_ms),
                                 [] { return running == 0; });
    }
    if (had) gainControl();
    return done;
}

const char* thread_start_error(int rc) {
    if (rc == -99) return "too many threads";
    return std::strerror(-rc);
}

// Signals reach the handlers through a pipe: the catching function only
// writes the number, the signal thread calls the handler, so handlers may
// lock and allocate like any other code.
static void (*handlers[NSIG])(int);
static int signal_pipe[2] = {-1, -1};
static std::once_flag signal_once;

static void catch_signal(int signo) {
    // write can change errno under the code that was interrupted, which may be about to read it.
    int saved = errno;
    unsigned char b = (unsigned char)signo;
    if (write(signal_pipe[1], &b, 1) < 0) {
        // A full pipe already holds signals to handle.
    }
    errno = saved;
}

// Handlers run here one after another, so a slow one delays the signals behind it. This thread is
// not in the running count, so synchronize does not wait for it.
static void* signal_thread(void*) {
    for (;;) {
        unsigned char b;
        ssize_t n = read(signal_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;
        if (b < NSIG && handlers[b]) handlers[b](b);
    }
}

int Thread::register_signal_handler(int signo, void (*handler)(int)) {
    if (signo <= 0 || signo >= NSIG || signo == SIGKILL || signo == SIGSTOP) return -1;
    bool ok = true;
    std::call_once(signal_once, [&ok] {
        if (pipe2(signal_pipe, O_CLOEXEC) != 0) {
            ok = false;
            return;
        }
        // With a full pipe, a blocking write would stop whatever thread the signal interrupted.
        fcntl(signal_pipe[1], F_SETFL, O_NONBLOCK);
        // The signal thread must not take the signals itself.
        sigset_t all, old;
        sigfillset(&all);
        // A new thread inherits its creator's mask, so all signals are blocked around the creation
        // and the old mask is restored afterwards.
        pthread_sigmask(SIG_BLOCK, &all, &old);
        pthread_t tid;
        if (pthread_create(&tid, nullptr, signal_thread, nullptr) == 0)
            pthread_detach(tid);
        else
            ok = false;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    });
    // ok is set just by the call that ran the setup; a later caller recognises a failed pipe by
    // the -1 still in signal_pipe.
    if (!ok || signal_pipe[1] < 0) return -1;
    // Stored before sigaction, so a signal that arrives at once finds its handler.
    handlers[signo] = handler;
    struct sigaction sa {};
    sa.sa_handler = catch_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Children that merely stop or continue then raise no signal.
    if (signo == SIGCHLD) sa.sa_flags |= SA_NOCLDSTOP;
    return sigaction(signo, &sa, nullptr) == 0 ? 0 : -1;
}
