/*
 * Runs a program as the leader of its own process group and gathers its exit status and output. A
 * Child prepares descriptors, path and argument arrays, forks, and learns over a close-on-exec
 * pipe whether exec succeeded, so a constructed Child has really started its program. Output goes
 * to unlinked files that can be read while the program runs or after it ended. The end is watched
 * through a pidfd, and the reaping step kills the group before collecting the leader's status. The
 * remaining functions build environments and look up programs and command lines.
 */
#include "Harness.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qdtest {

namespace {

std::runtime_error failure(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// An anonymous file: created private, unlinked at once.
int anonymous_file() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qdtest-io-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw failure("mkostemp");
    unlink(tmpl.c_str());
    return fd;
}

// Reads with pread from offset 0 because parent and child share one file offset: a plain read or a
// seek here would move the place where the running program writes next.
std::string read_all(int fd) {
    std::string out;
    char buf[8192];
    off_t at = 0;
    for (ssize_t n; (n = pread(fd, buf, sizeof buf, at)) > 0; at += n)
        out.append(buf, (size_t)n);
    return out;
}

// The search uses this process's PATH, not the one in the command's environment. An empty element
// means the current directory: with PATH "/bin:" the candidates for x are "/bin/x" and then "./x",
// which is why the loop also runs at b == dirs.size().
std::string find_in_path(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/bin:/bin";
    for (size_t b = 0; b <= dirs.size();) {
        size_t e = dirs.find(':', b);
        if (e == std::string::npos) e = dirs.size();
        std::string candidate = (e > b ? dirs.substr(b, e - b) : ".") + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        b = e + 1;
    }
    return name;
}

// The pointers refer into the strings of v, so v must outlive the result and stay unchanged. The
// closing null is what execve needs to find the end.
std::vector<char*> pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// Reports errno to the parent through the error pipe and ends the child.
[[noreturn]] void child_failed(int report) {
    // Saved first, since write may change errno.
    int e = errno;
    if (write(report, &e, sizeof e) < 0) {
    } // nothing more can be done
    _exit(127);
}

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void start_child(const Command& cmd, const char* path, char** argv, char** envp,
                              int in_fd, int out_fd, int err_fd, int report) {
    auto fail = [report]() { child_failed(report); };
    setpgid(0, 0);
    // A blocked signal mask and ignored signals survive exec, so both are reset; otherwise the
    // program might never react to SIGTERM.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD})
        sigaction(sig, &dfl, nullptr);
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 2 stay open in the program
    // while the originals close at exec.
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0) fail();
    // Namespaces come before chdir, so that cwd is looked up inside them, and before the change of
    // user, which may take away the right to enter them.
    for (int ns : cmd.namespaces)
        if (setns(ns, 0) != 0) fail();
    if (!cmd.cwd.empty() && chdir(cmd.cwd.c_str()) != 0) fail();
    if (cmd.gid || cmd.uid) {
        if (setgroups(0, nullptr) != 0) fail();
    }
    // The group changes before the user: once root is given up, setresgid to another group would
    // be refused.
    if (cmd.gid && setresgid(*cmd.gid, *cmd.gid, *cmd.gid) != 0) fail();
    if (cmd.uid && setresuid(*cmd.uid, *cmd.uid, *cmd.uid) != 0) fail();
    execve(path, argv, envp);
    child_failed(report);
}

} // namespace

Child::Child(const Command& cmd) {
    if (cmd.argv.empty()) throw std::runtime_error("no program to run");
    // Everything that allocates memory happens before fork, because the child may only make
    // async-signal-safe calls.
    std::vector<std::string> args = cmd.argv, env = cmd.env;
    std::vector<char*> argv = pointers(args), envp = pointers(env);
    std::string path = find_in_path(cmd.argv[0]);

    int in_fd = -1, report[2] = {-1, -1};
    // A constructor that throws gets no destructor call, so the failure paths before the child
    // exists close the descriptors through this.
    auto close_all = [&]() {
        for (int fd : {in_fd, report[0], report[1], out_fd_, err_fd_})
            if (fd >= 0) close(fd);
        out_fd_ = err_fd_ = -1;
    };
    try {
        out_fd_ = anonymous_file();
        err_fd_ = anonymous_file();
        if (cmd.input) {
            in_fd = anonymous_file();
            const std::string& t = *cmd.input;
            // pwrite leaves the file offset at 0, so the program reads its input from the start.
            if (pwrite(in_fd, t.data(), t.size(), 0) != (ssize_t)t.size()) throw failure("pwrite");
        } else {
            in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (in_fd < 0) throw failure("/dev/null");
        }
        if (pipe2(report, O_CLOEXEC) != 0) throw failure("pipe2");
    } catch (...) {
        close_all();
        throw;
    }

    pid_ = fork();
    if (pid_ < 0) {
        close_all();
        throw failure("fork");
    }
    if (pid_ == 0)
        start_child(cmd, path.c_str(), argv.data(), envp.data(), in_fd, out_fd_, err_fd_,
                    report[1]);

    setpgid(pid_, pid_); // also here, so that no signal to the group can miss it
    pidfd_ = openPidfd(pid_);
    close(in_fd);
    // The parent's copy of the write end must go, or the read below would never see end of file
    // after a successful exec.
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do
        n = read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0 || pidfd_ < 0) { // exec failed, or the child cannot be watched
        if (n > 0) errno = child_errno;
        // The exception is built before release(), whose system calls could overwrite errno.
        std::runtime_error e = failure(n > 0 ? "cannot run " + path : "pidfd_open");
        release();
        throw e;
    }
}

Child::~Child() {
    release();
}

void Child::release() {
    if (!reaped_) reap(); // the group first, then the leader
    for (int* fd : {&pidfd_, &out_fd_, &err_fd_})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
}

void Child::reap() {
    // The exited leader is still a zombie, so its group id cannot be reused:
    // what is left of the group is ended before the leader is reaped.
    kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
}

// A second call returns the stored result. A timeout of zero or less skips the poll and kills a
// program that is still running.
Result Child::wait(std::chrono::milliseconds timeout) {
    if (reaped_) return result_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed from the fixed deadline on each pass, so interrupted polls do not lengthen
        // the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        struct pollfd p = {pidfd_, POLLIN, 0};
        if (poll(&p, 1, (int)left.count()) < 0 && errno == EINTR) continue;
        break; // ended, timed out, or poll failed: running() tells
    }
    if (running()) {
        result_.timed_out = true;
        kill(-pid_, SIGKILL);
    }
    reap();
    // Read only after reap(), when the group has been killed and the leader's output is complete.
    result_.out = read_all(out_fd_);
    result_.err = read_all(err_fd_);
    return result_;
}

void Child::signal(int sig) {
    // After reaping, the process id may belong to another process, so nothing is sent.
    if (!reaped_) kill(pid_, sig);
}

bool Child::running() {
    if (reaped_) return false;
    // With WNOHANG, si_pid stays 0 while the program runs. WNOWAIT leaves an ended one as a zombie
    // for reap() to collect.
    siginfo_t info = {};
    return waitid(P_PID, (id_t)pid_, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string Child::out() const {
    return read_all(out_fd_);
}
std::string Child::err() const {
    return read_all(err_fd_);
}

Result run(const Command& cmd, std::chrono::milliseconds timeout) {
    Child c(cmd);
    return c.wait(timeout);
}

int openPidfd(pid_t pid) {
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

std::vector<std::string> commandLine(pid_t pid) {
    int fd = open(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text = read_all(fd);
    close(fd);
    std::vector<std::string> argv;
    // Each argument ends in a NUL, so "a\0\0b\0" gives "a", "" and "b", without an extra empty one
    // at the end.
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find('\0', i);
        if (j == std::string::npos) j = text.size();
        argv.push_back(text.substr(i, j - i));
        i = j + 1;
    }
    return argv;
}

std::string program(const std::string& name) {
    return std::string(QD_BIN_DIR) + "/" + name;
}

void setEnv(std::vector<std::string>& env, const std::string& name, const std::string& value) {
    std::string entry = name + "=" + value;
    for (std::string& e : env)
        if (e.compare(0, name.size() + 1, name + "=") == 0) {
            e = entry;
            return;
        }
    env.push_back(entry);
}

std::vector<std::string> defaultEnv() {
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C",
                                    std::string("NLSPATH=") + QD_NLS_DIR + "/%L/%N"};
    // ODBCINI and QUEND_CFGLOC: the data sources of a test's configuration database.
    for (const char* name :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR", "ODBCINI", "QUEND_CFGLOC"})
        if (const char* v = std::getenv(name)) setEnv(env, name, v);
    return env;
}

} // namespace qdtest
