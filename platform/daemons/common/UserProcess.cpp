/*
 * Runs a user's program in a child process and tells the daemon whether it got as far as exec.
 * start opens a close-on-exec pipe and spawns the child, where initialize does the set-up around
 * the change of identity and execIt replaces the process image. A step that fails writes a Failure
 * into the pipe, while a successful exec closes it with nothing written; awaitExec tells the two
 * apart, so it is of use only after start.
 */
#include "common/UserProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "support/Event.h"

namespace {

// What the child sends when its set-up fails; one write, below PIPE_BUF.
struct Failure {
    // One of UserProcess::Stage, put into words by stageName in the parent.
    int stage;
    int err;
};

} // namespace

// out is written only on success; on a failure it stays as it was.
bool UserProcess::lookUp(const char* name, uid_t uid, gid_t gid, Identity& out, std::string& why) {
    if (!name || !*name) {
        why = "the job names no owner";
        return false;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system names no limit; the buffer then starts at 16384 bytes and
    // doubles on ERANGE until it reaches 1 MiB.
    std::vector<char> buf(size > 0 ? (size_t)size : 16384);
    struct passwd pw, *pwp = nullptr;
    int rc;
    while ((rc = getpwnam_r(name, &pw, buf.data(), buf.size(), &pwp)) == ERANGE &&
           buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    if (!pwp) {
        why = std::string("there is no user ") + name + " on this machine";
        return false;
    }
    if (pw.pw_uid != uid) {
        why = std::string("user ") + name + " has uid " + std::to_string(pw.pw_uid) +
              " on this machine, not " + std::to_string(uid);
        return false;
    }
    Identity id;
    id.name = name;
    id.uid = uid;
    id.gid = gid;
    // The strings of pw lie in buf, so id takes copies that outlive it.
    id.home = pw.pw_dir ? pw.pw_dir : "/";
    id.shell = pw.pw_shell && *pw.pw_shell ? pw.pw_shell : "/bin/sh";
    int n = 32;
    // A call with too little room fails and sets got to the number needed: a user in 40 groups
    // fails at 32 and fits on the second try. If got did not grow, the room is doubled instead.
    for (int tries = 0; tries < 8; tries++) {
        id.groups.resize((size_t)n);
        int got = n;
        if (getgrouplist(name, gid, id.groups.data(), &got) >= 0) {
            id.groups.resize((size_t)got);
            out = std::move(id);
            return true;
        }
        n = got > n ? got : n * 2;
    }
    why = std::string("the groups of ") + name + " cannot be read";
    return false;
}

// awaitExec puts the error text after these words, as in "cannot run the program: No such file or
// directory" for ENOENT. A value without a case, STAGE_NONE among them, gets the general text.
const char* UserProcess::stageName(int stage) {
    switch (stage) {
    case STAGE_SESSION:
        return "cannot start a session";
    case STAGE_LIMITS:
        return "cannot set a resource limit";
    case STAGE_GROUPS:
        return "cannot take the user's groups";
    case STAGE_GID:
        return "cannot take the user's group";
    case STAGE_UID:
        return "cannot take the user's id";
    case STAGE_UMASK:
        return "cannot set the file mode mask";
    case STAGE_DIRECTORY:
        return "cannot change to the initial directory";
    case STAGE_INPUT:
        return "cannot open the input file";
    case STAGE_OUTPUT:
        return "cannot open the output file";
    case STAGE_ERROR:
        return "cannot open the error file";
    case STAGE_SCRIPT:
        return "cannot hand the job command file to the shell";
    case STAGE_EXEC:
        return "cannot run the program";
    case STAGE_CGROUP:
        return "cannot join the step's control group";
    case STAGE_PARENT:
        return "its startd has ended";
    default:
        return "cannot start";
    }
}

UserProcess::UserProcess(const Identity& who, std::string path, std::vector<std::string> argv,
                         std::vector<std::string> env)
    : who_(who), path_(std::move(path)), argv_(std::move(argv)), env_(std::move(env)) {
    if (argv_.empty()) argv_.push_back(path_);
    // The pointers lead into the strings of argv_ and env_, so neither vector may change from here
    // on. execve needs the null pointer at the end of both lists.
    for (std::string& a : argv_)
        argvp_.push_back(a.data());
    argvp_.push_back(nullptr);
    for (std::string& e : env_)
        envp_.push_back(e.data());
    envp_.push_back(nullptr);
}

UserProcess::~UserProcess() {
    closeReport();
}

void UserProcess::closeReport() {
    for (int& fd : report_)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// A pipe left from an earlier start is closed first, so awaitExec speaks of the latest child
// alone.
int UserProcess::start(Event* ended, int* fds) {
    closeReport();
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return -errno;
    report_[0] = p[0];
    // Above the child's standard descriptors, which are replaced, and above
    // 3, which the child's set-up may take: the child changes nothing the
    // parent holds (it may share its memory).
    report_[1] = fcntl(p[1], F_DUPFD_CLOEXEC, 4);
    // Saved at once, since close may set errno itself.
    int e = errno;
    close(p[1]);
    if (report_[1] < 0) {
        closeReport();
        return -e;
    }
    keepDescriptor(report_[1]);
    int pid = spawnv(ended, 0, fds, path_.c_str(), argvp_.data());
    // The child holds the writing end now; the end of the file is its exec.
    close(report_[1]);
    // Marked closed, or closeReport would close the number again when it may already belong to
    // another file.
    report_[1] = -1;
    if (pid < 0) closeReport();
    return pid;
}

int UserProcess::awaitExec(int timeout_ms, std::string& why) {
    if (report_[0] < 0) {
        why = "the program was not started";
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Failure f{};
    size_t got = 0;
    for (;;) {
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count();
        // A negative time must not reach poll, which would wait without limit. On -1 the pipe
        // stays open, so the caller may ask again.
        if (left < 0) return -1;
        pollfd pf{report_[0], POLLIN, 0};
        int r = poll(&pf, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) return -1;
        ssize_t n = r < 0 ? -1 : read(report_[0], (char*)&f + got, sizeof f - got);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 bytes is the end of the file: no process holds the writing end any more.
        if (n <= 0) break;
        got += (size_t)n;
        if (got == sizeof f) break;
    }
    closeReport();
    // Only a whole Failure counts as a failed set-up; an end of file before that is taken as the
    // exec.
    if (got < sizeof f) return 1;
    why = std::string(stageName(f.stage)) + ": " + std::strerror(f.err);
    return 0;
}

void UserProcess::terminated(int status) {
    // The base class goes first, so that on_end_ finds the status and usage already set.
    Process::terminated(status);
    if (on_end_) on_end_(status);
}

// The child: only calls that are safe between fork and exec.

void UserProcess::report(int stage, int err) {
    Failure f{stage, err};
    if (report_[1] >= 0) {
        ssize_t n = write(report_[1], &f, sizeof f);
        (void)n;
    }
}

// The uid goes last because setting groups and gid needs the privilege that it gives up. stage is
// set ahead of each call, so a failure names the step it happened in.
int UserProcess::becomeUser(int& stage) {
    if (geteuid() != 0) {
        // Without root a daemon runs only what is its own user's.
        stage = STAGE_UID;
        // Groups and gid stay those of the daemon here; another user's program is refused with
        // EPERM.
        return getuid() == who_.uid ? 0 : EPERM;
    }
    // The system calls themselves: the library's would make every thread of
    // the parent change too, which a child in the parent's memory cannot.
    stage = STAGE_GROUPS;
    if (syscall(SYS_setgroups, who_.groups.size(), who_.groups.data()) != 0) return errno;
    stage = STAGE_GID;
    if (syscall(SYS_setgid, who_.gid) != 0) return errno;
    if (getgid() != who_.gid || getegid() != who_.gid) return EPERM;
    stage = STAGE_UID;
    if (syscall(SYS_setuid, who_.uid) != 0) return errno;
    if (getuid() != who_.uid || geteuid() != who_.uid) return EPERM;
    // Root cannot be had back.
    if (who_.uid != 0 && syscall(SYS_setuid, 0) == 0) return EPERM;
    return 0;
}

// The first step that returns an errno stops the rest, so the program never runs with half a
// set-up, and the parent hears of that step alone.
int UserProcess::initialize() {
    int stage = STAGE_NONE;
    int e = beforeUser(stage);
    if (!e) e = becomeUser(stage);
    if (!e) e = asUser(stage);
    if (!e) return 0;
    report(stage, e);
    return -1;
}

void UserProcess::init_failure() {
    // As a shell does for a program it cannot run.
    _exit(126);
}

// Returns only when execve fails. Its argument lists were built in the constructor, so nothing is
// allocated in the child.
int UserProcess::execIt() {
    return execve(path_.c_str(), argvp_.data(), envp_.data());
}

void UserProcess::exec_failure() {
    // errno must still be the one execve left, so no other call may come before this.
    report(STAGE_EXEC, errno);
}
