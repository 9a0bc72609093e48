#ifndef QD_THREAD_H
#define QD_THREAD_H

#include "support/String.h"

// The threads of a program. Threads started here are counted, carry a name
// (the command name of their messages) and may hold the process's thread
// control: a lock that lets one thread at a time run transactions.
class Thread {
  public:
    typedef void (*Body)(void*);
    struct Attrs {
        unsigned long stack_size = 0; // 0: the system's default
    };
    static Attrs default_attrs;
    // The object of the program's first thread.
    static Thread* origin_thread;
    // Most threads a program may run at once.
    enum { MAX_THREADS = 1000 };

    explicit Thread(const char* name = "");
    virtual ~Thread();

    // Starts body(arg) on a new thread named name. The result is the running
    // thread count on success, -99 when the thread limit is reached, else
    // minus the errno of the failure. flag is kept for the caller's traces.
    virtual int start(Attrs& attrs, Body body, void* arg, int flag, const char* name);
    // What the program's signal operation does with a signal handed to a
    // thread object (SIGPIPE): nothing, a failed write reports it instead.
    virtual void signal(int) {}

    const char* name() const { return name_.data(); }
    // The calling thread's object; the first thread's for threads not
    // started here.
    static Thread* current();
    static int activeCount();

    static void gainControl();
    static void loseControl();
    static bool hasControl();

    // Waits until every thread started here has ended.
    static void synchronize();
    // The same for at most timeout_ms; false when threads still run.
    static bool synchronize(int timeout_ms);

    // Runs handler(signo) on the library's signal thread whenever signo
    // arrives. Returns 0, or -1 for a signal that cannot be caught.
    static int register_signal_handler(int signo, void (*handler)(int));

  private:
    string name_;
};

// Gives up the calling thread's control for the life of the object, and
// takes it back after when it had it: while it waits on the network, or
// does work that needs no lock but its own (a store's commit, a step's
// start), the other transactions go on. No lock of its own may be held
// when it ends: the thread waits there for the control.
class ControlReleased {
  public:
    ControlReleased() : had_(Thread::hasControl()) {
        if (had_) Thread::loseControl();
    }
    ~ControlReleased() {
        if (had_) Thread::gainControl();
    }
    ControlReleased(const ControlReleased&) = delete;
    ControlReleased& operator=(const ControlReleased&) = delete;

  private:
    bool had_;
};

// The text of a negative start result, for the callers' messages.
const char* thread_start_error(int rc);

#endif
