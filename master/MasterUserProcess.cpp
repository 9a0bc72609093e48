// The processes the master runs for a job's user.
#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Master.h"
#include "support/Dprintf.h"

MasterUserProcess::MasterUserProcess(const string& user, uid_t uid, gid_t gid,
                                     const string& program, const string& step)
    : user_(user), program_(program), step_(step), uid_(uid), gid_(gid) {
    // The groups are looked up here: the child may only do what is safe
    // after a fork.
    int n = 64;
    for (int tries = 0; tries < 4; tries++) {
        groups_.resize((size_t)n);
        int got = n;
        if (getgrouplist(user_.data(), gid_, groups_.data(), &got) >= 0) {
            groups_.resize((size_t)got);
            groups_ok_ = 1;
            break;
        }
        n = got > n ? got : 2 * n;
    }
    if (!groups_ok_) groups_.clear();
}

MasterUserProcess::~MasterUserProcess() = default;

void MasterUserProcess::setEnvironment(std::vector<std::string> env) {
    env_ = std::move(env);
    bool has_log = false;
    for (const std::string& e : env_)
        has_log = has_log || e.rfind("QD_HFCR_LOG=", 0) == 0;
    if (has_log) log_prefix_.clear();
    envp_.clear();
    for (std::string& e : env_)
        envp_.push_back(e.data());
    // The slot of QD_HFCR_LOG, filled in the child.
    if (!log_prefix_.empty()) envp_.push_back(log_var_);
    envp_.push_back(nullptr);
}

// Writes the digits of n at out; the end.
static char* put_number(char* out, long n) {
    char digits[24];
    int i = 0;
    do {
        digits[i++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0 && i < 23);
    while (i > 0)
        *out++ = digits[--i];
    return out;
}

static void say(const char* a, const char* b) {
    // The tool's standard error is read by the master as its error text.
    ssize_t r = write(2, a, strlen(a));
    r = write(2, b, strlen(b));
    (void)r;
}

int MasterUserProcess::initialize() {
    setpgid(0, 0);
    if (!log_prefix_.empty()) {
        static const char var[] = "QD_HFCR_LOG=";
        size_t room = sizeof log_var_ - sizeof var - 24;
        size_t len = log_prefix_.size() < room ? log_prefix_.size() : room;
        char* p = log_var_;
        std::memcpy(p, var, sizeof var - 1);
        p += sizeof var - 1;
        std::memcpy(p, log_prefix_.data(), len);
        p = put_number(p + len, (long)::getpid());
        *p = '\0';
    }
    // Never as root: the order is refused before it gets here, and a
    // failed change ends the child.
    if (uid_ == 0 || !groups_ok_) {
        say(user_.data(), ": the user's groups cannot be set.\n");
        return 1;
    }
    if (setgroups(groups_.size(), groups_.data()) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0 ||
        getuid() != uid_ || geteuid() != uid_) {
        say(user_.data(), ": the user's identity cannot be taken.\n");
        return 1;
    }
    return 0;
}

int MasterUserProcess::execIt() {
    return execve(program_.data(), execArgv(), envp_.data());
}

void MasterUserProcess::exec_failure() {
    std::fprintf(stderr, "%s: Unable to exec. errno=%d [%s].\n", masterName, errno,
                 std::strerror(errno));
}
