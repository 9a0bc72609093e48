#include "startd/StepCgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

bool write_file(const std::string& path, const char* text) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    size_t n = std::strlen(text);
    bool ok = write(fd, text, n) == (ssize_t)n;
    close(fd);
    return ok;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The session id of a process from /proc/PID/stat; -1 when it is gone.
pid_t session_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name may hold blanks and parentheses: the fields follow
    // the last ')'.
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d %d %d", &state, &ppid, &pgrp,
                    &session) != 4)
        return -1;
    // A zombie is gone but for its parent's wait.
    return state == 'Z' ? -1 : session;
}

} // namespace

std::vector<pid_t> qd_session_processes(pid_t sid) {
    std::vector<pid_t> out;
    if (sid <= 0) return out;
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 0) continue;
        if (session_of((pid_t)pid) == sid) out.push_back((pid_t)pid);
    }
    closedir(d);
    return out;
}

std::string StepCgroup::hierarchy() {
    // The mount of type cgroup2: /sys/fs/cgroup on current systems,
    // /sys/fs/cgroup/unified where the older hierarchies are mounted too.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        size_t dash = line.find(" - ");
        if (dash == std::string::npos) continue;
        std::istringstream tail(line.substr(dash + 3));
        std::string type;
        tail >> type;
        if (type != "cgroup2") continue;
        std::istringstream head(line.substr(0, dash));
        std::string id, parent, devno, root, point;
        head >> id >> parent >> devno >> root >> point;
        if (access((point + "/cgroup.procs").c_str(), W_OK) == 0) return point;
    }
    return "";
}

bool StepCgroup::makeBase(const std::string& base) {
    if (base.empty()) return false;
    if (mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st {};
    return stat((base + "/cgroup.kill").c_str(), &st) == 0;
}

StepCgroup::StepCgroup(const std::string& base, const std::string& name)
    : dir_(base.empty() ? std::string() : base + "/" + name) {}

bool StepCgroup::create() {
    if (dir_.empty()) return false;
    if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) return false;
    procs_ = dir_ + "/cgroup.procs";
    contained_ = true;
    return true;
}

std::vector<pid_t> StepCgroup::processes() const {
    if (!contained_) {
        std::vector<pid_t> out;
        for (pid_t sid : sids_)
            for (pid_t p : qd_session_processes(sid))
                out.push_back(p);
        return out;
    }
    std::vector<pid_t> out;
    std::istringstream in(read_file(procs_));
    long pid;
    while (in >> pid)
        out.push_back((pid_t)pid);
    return out;
}

void StepCgroup::signal(int sig) const {
    // A frozen process takes a signal only once it is thawed: SIGKILL is
    // the exception, and a step being ended is thawed by the caller.
    if (!contained_)
        for (pid_t sid : sids_)
            if (sid > 0) ::kill(-sid, sig);
    for (pid_t p : processes())
        ::kill(p, sig);
}

void StepCgroup::kill() const {
    if (contained_ && write_file(dir_ + "/cgroup.kill", "1")) return;
    signal(SIGKILL);
}

bool StepCgroup::freeze(bool on) const {
    if (!contained_ || !on) {
        if (contained_) write_file(dir_ + "/cgroup.freeze", "0");
        signal(on ? SIGSTOP : SIGCONT);
        return true;
    }
    // Frozen, the group forks no more: every process it holds then is
    // stopped by SIGSTOP (state T, as job control shows a stopped job) and
    // the group thawed, each process stopping before it runs again.
    if (!write_file(dir_ + "/cgroup.freeze", "1")) {
        signal(SIGSTOP);
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (read_file(dir_ + "/cgroup.events").find("frozen 1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        int fd = open((dir_ + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        char buf[256];
        struct pollfd p = {fd, POLLPRI, 0};
        if (read(fd, buf, sizeof buf) >= 0) poll(&p, 1, 50);
        close(fd);
    }
    signal(SIGSTOP);
    write_file(dir_ + "/cgroup.freeze", "0");
    return true;
}

bool StepCgroup::populated() const {
    if (!contained_) return !processes().empty();
    std::string events = read_file(dir_ + "/cgroup.events");
    // A group that is gone holds nothing.
    return events.find("populated 1") != std::string::npos;
}

bool StepCgroup::waitEmpty(int timeout_ms) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int fd = contained_ ? open((dir_ + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    bool empty = false;
    for (;;) {
        empty = !populated();
        if (empty) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        // cgroup.events wakes a poll when it changes; the session form has
        // nothing to wait on but time.
        int slice = (int)std::min<long>(left, 100);
        if (fd >= 0) {
            char buf[256];
            if (lseek(fd, 0, SEEK_SET) == 0 && read(fd, buf, sizeof buf) >= 0) {
                struct pollfd p = {fd, POLLPRI, 0};
                poll(&p, 1, slice);
                continue;
            }
        }
        usleep((useconds_t)slice * 1000);
    }
    if (fd >= 0) close(fd);
    return empty;
}

bool StepCgroup::remove() {
    if (!contained_) return true;
    if (rmdir(dir_.c_str()) != 0 && errno != ENOENT) return false;
    contained_ = false;
    return true;
}

std::vector<std::string> StepCgroup::survivors(const std::string& base) {
    std::vector<std::string> out;
    if (base.empty()) return out;
    DIR* d = opendir(base.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_type != DT_DIR || e->d_name[0] == '.') continue;
        out.emplace_back(e->d_name);
    }
    closedir(d);
    return out;
}
