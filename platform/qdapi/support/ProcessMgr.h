#ifndef QD_PROCESSMGR_H
#define QD_PROCESSMGR_H

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/String.h"

class Event;
class Process;

// The child-process manager: SIGCHLD is handled by the process table once
// the manager is initialised.
class ProcessMgr {
  public:
    virtual ~ProcessMgr() = default;
    virtual void init();
    virtual void lock() { init(); }
    virtual void lock_in_destructor() {}
    virtual void unlock() {}
    virtual void ready() {}
    virtual int initial_code() { return 0; }
    virtual int spawn(Process* p);
    virtual int fork(Process* p);
    virtual void post(Process* p);
    int initialised() const { return flag_; }

  private:
    // The child, between its creation and the exec; does not return.
    static int child(Process* p);
    static int sharedChild(void* p);
    int flag_ = 0;
};

// A child process: an argument vector run by fork and exec, never by a
// shell. The parent learns of its end through the event given to spawn.
class Process {
  public:
    Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    virtual ~Process();

    // Runs path with argv (argv[0] first, NULL-terminated). fds, when not
    // NULL, gives the descriptors the child gets as 0, 1 and 2 (-1: keep).
    // The result is the process id, or minus the errno of the failure.
    int spawnv(Event* ended, int unused, int* fds, const char* path, char* const argv[]);
    // The same with the words as arguments, ended by NULL.
    int spawnl(Event* ended, int unused, int* fds, const char* path, ...);

    // Sends signo to the child; -1 when none runs.
    int kill(int signo);
    pid_t getpid() const { return pid_; }
    // The wait status of the ended child.
    int status() const { return status_; }
    // What the ended child and the children it waited for used.
    const struct rusage& usage() const { return usage_; }
    // A descriptor above 2 that the child keeps while the others are closed
    // before initialize, so that it can report a failure of its own set-up;
    // -1 for none. Set before spawning.
    void keepDescriptor(int fd) { keep_fd_ = fd; }
    bool running() const { return pid_ > 0; }

    // The child runs in the parent's memory until its exec (the parent's
    // thread waits meanwhile): no copy of a large daemon is made, but
    // initialize and exec_failure may then only make system calls, never
    // allocate, lock or change what the parent holds.
    virtual bool sharesMemoryUntilExec() const { return false; }
    // In the child before the exec: 0 to go on.
    virtual int initialize() { return 0; }
    virtual void init_failure() {}
    // In the child: the exec (returns only when it failed).
    virtual int execIt();
    virtual void exec_failure() {}
    // In the parent when the child has ended (from the signal thread).
    virtual void terminated(int status);

    // SIGCHLD: reaps the children of the table.
    static void handle(int);
    static ProcessMgr* manager;

  protected:
    // The argument vector as exec takes it, made before the fork (for an
    // execIt of a subclass).
    char* const* execArgv() const { return exec_argv_.data(); }

  private:
    friend class ProcessMgr;
    void reaped(int status, const struct rusage& usage);
    pid_t pid_ = -1;
    int status_ = 0;
    struct rusage usage_ {};
    int keep_fd_ = -1;
    Event* ended_ = nullptr;
    string path_;
    std::vector<std::string> argv_;
    std::vector<char*> exec_argv_; // argv_ as exec takes it, made before the fork
    int fds_[3] = {-1, -1, -1};
};

// Runs p (path with argv) and waits at most timeout_ms for its end: the
// wait status, or -1 when it could not be started or ran too long (it is
// killed then).
int qd_spawn_and_wait(Process& p, const char* path, char* const argv[], int timeout_ms);

#endif
