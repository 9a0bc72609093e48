#include "support/ProcessMgr.h"

#include <fcntl.h>
#include <sched.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>

#include "support/Event.h"
#include "support/Thread.h"

static ProcessMgr default_manager;
ProcessMgr* Process::manager = &default_manager;

// Children by process id. Forks and reaps happen under its lock, so a child
// that ends at once is found when its SIGCHLD is handled.
static std::mutex table_lock;
static std::map<pid_t, Process*> table;

void ProcessMgr::init() {
    if (flag_) return;
    flag_ = 1;
    Thread::register_signal_handler(SIGCHLD, Process::handle);
}

int ProcessMgr::spawn(Process* p) {
    return fork(p);
}

int ProcessMgr::child(Process* p) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    for (int i = 0; i < 3; i++)
        if (p->fds_[i] >= 0 && p->fds_[i] != i) dup2(p->fds_[i], i);
    int keep = p->keep_fd_;
    if (keep > 2) {
        if (keep > 3) close_range(3, (unsigned)keep - 1, 0);
        close_range((unsigned)keep + 1, ~0U, 0);
    } else {
        close_range(3, ~0U, 0);
    }
    if (p->initialize() != 0) {
        p->init_failure();
        _exit(1);
    }
    p->execIt();
    p->exec_failure();
    _exit(127);
}

// A child that shares the parent's memory until its exec: the parent's
// handlers would run on that memory, so every caught signal takes its
// default action before any is let through.
int ProcessMgr::sharedChild(void* arg) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_DFL &&
            old.sa_handler != SIG_IGN)
            sigaction(sig, &dfl, nullptr);
    }
    return child(static_cast<Process*>(arg));
}

// Reaps p when it ended before it was in the table: its SIGCHLD found no
// one to take it.
static void reap_if_ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
        Process::handle(SIGCHLD);
}

int ProcessMgr::fork(Process* p) {
    lock();
    p->exec_argv_.clear();
    for (std::string& w : p->argv_)
        p->exec_argv_.push_back(w.data());
    p->exec_argv_.push_back(nullptr);
    if (p->sharesMemoryUntilExec()) {
        // No copy of the daemon's memory: the calling thread waits, on
        // whose stack the child runs, until the child's exec or end.
        alignas(64) char stack[64 * 1024];
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pid_t pid = clone(sharedChild, stack + sizeof stack, CLONE_VM | CLONE_VFORK | SIGCHLD, p);
        int e = errno;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
#if defined(__SANITIZE_ADDRESS__)
        // The child's frames, never returned from, left their marks there.
        __asan_unpoison_memory_region(stack, sizeof stack);
#endif
        if (pid < 0) return -e;
        {
            std::lock_guard<std::mutex> g(table_lock);
            p->pid_ = pid;
            p->status_ = 0;
            p->usage_ = {};
            table[pid] = p;
        }
        reap_if_ended(pid);
        return pid;
    }
    std::lock_guard<std::mutex> g(table_lock);
    pid_t pid = ::fork();
    if (pid < 0) return -errno;
    if (pid == 0) child(p);
    p->pid_ = pid;
    p->status_ = 0;
    p->usage_ = {};
    table[pid] = p;
    return pid;
}

void ProcessMgr::post(Process* p) {
    if (p->ended_) p->ended_->do_post(p->status_);
}

Process::Process() = default;

Process::~Process() {
    std::lock_guard<std::mutex> g(table_lock);
    if (pid_ > 0) table.erase(pid_);
}

int Process::spawnv(Event* ended, int, int* fds, const char* path, char* const argv[]) {
    if (pid_ > 0) return -EBUSY;
    path_ = path;
    argv_.clear();
    for (int i = 0; argv && argv[i]; i++)
        argv_.emplace_back(argv[i]);
    if (argv_.empty()) argv_.emplace_back(path);
    for (int i = 0; i < 3; i++)
        fds_[i] = fds ? fds[i] : -1;
    ended_ = ended;
    if (ended_) ended_->reset();
    return manager->spawn(this);
}

int Process::spawnl(Event* ended, int unused, int* fds, const char* path, ...) {
    std::vector<char*> argv;
    va_list ap;
    va_start(ap, path);
    while (char* w = va_arg(ap, char*))
        argv.push_back(w);
    va_end(ap);
    argv.push_back(nullptr);
    return spawnv(ended, unused, fds, path, argv.data());
}

int Process::kill(int signo) {
    std::lock_guard<std::mutex> g(table_lock);
    if (pid_ <= 0) return -1;
    return ::kill(pid_, signo);
}

int Process::execIt() {
    return execv(path_.data(), exec_argv_.data());
}

void Process::terminated(int status) {
    status_ = status;
    manager->post(this);
}

void Process::reaped(int st, const struct rusage& ru) {
    pid_ = -1;
    usage_ = ru;
    terminated(st);
}

void Process::handle(int) {
    std::lock_guard<std::mutex> g(table_lock);
    auto reap = [](std::map<pid_t, Process*>::iterator it, int st, const struct rusage& ru) {
        Process* p = it->second;
        it = table.erase(it);
        p->reaped(st, ru);
        return it;
    };
    // An ended child is found by a look that leaves it unreaped, so that an
    // end costs no walk over every child; a child that is not the table's
    // (someone else waits for it) sends the search through the whole table.
    for (;;) {
        siginfo_t info{};
        int rc = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT);
        if (rc == 0 && info.si_pid == 0) return;
        auto it = rc == 0 ? table.find(info.si_pid) : table.end();
        if (it == table.end()) break;
        int st = 0;
        struct rusage ru {};
        pid_t r = wait4(it->first, &st, WNOHANG, &ru);
        if (r == 0) return;
        reap(it, r > 0 ? st : 0, ru);
    }
    for (auto it = table.begin(); it != table.end();) {
        int st = 0;
        struct rusage ru {};
        pid_t r = wait4(it->first, &st, WNOHANG, &ru);
        if (r == it->first || (r < 0 && errno == ECHILD))
            it = reap(it, r > 0 ? st : 0, ru);
        else
            ++it;
    }
}

int qd_spawn_and_wait(Process& p, const char* path, char* const argv[], int timeout_ms) {
    Process::manager->init();
    Event ended;
    std::fflush(nullptr);
    if (p.spawnv(&ended, -1, nullptr, path, argv) < 0) return -1;
    int code = 0;
    if (!ended.wait(timeout_ms, &code)) {
        p.kill(SIGKILL);
        ended.wait();
        return -1;
    }
    return code;
}
