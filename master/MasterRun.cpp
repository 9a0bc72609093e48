/*
 * Runs one program from an argument vector and waits for it, with an environment built from
 * scratch. qd_run_program fills a RunProcess and hands it to qd_spawn_and_wait; the overrides
 * change the identity, exec the path and report failures on standard error. qd_run_version uses
 * the same way for "-v" and picks the ids.
 */
#include "MasterRun.h"

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Master.h"
#include "support/Dprintf.h"
#include "support/ProcessMgr.h"

namespace {

class RunProcess : public Process {
  public:
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    std::vector<std::string> env;
    std::vector<char*> envp; // made before the fork

    int initialize() override {
        if (uid == (uid_t)-1) return 0;
        // The user id goes last: once root is given up, the groups can no longer be changed.
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 ||
            setresuid(uid, uid, uid) != 0)
            return -1;
        return 0;
    }
    void init_failure() override {
        std::fprintf(stderr, "%s: cannot take the user's identity: %s\n", masterName,
                     std::strerror(errno));
    }
    int execIt() override {
        // argv_ is the Process's; the path is its first word.
        return execve(path.c_str(), argv.data(), envp.data());
    }
    void exec_failure() override {
        std::fprintf(stderr, "%s: cannot run %s: %s\n", masterName, path.c_str(),
                     std::strerror(errno));
    }
    std::string path;
    std::vector<char*> argv;
};

} // namespace

int qd_run_program(const std::vector<std::string>& words, uid_t uid, gid_t gid, const char* home) {
    if (words.empty()) return -1;
    RunProcess p;
    p.uid = uid;
    p.gid = gid;
    p.path = words[0];
    // argv needs writable char pointers, so the words are copied; copy must outlive the wait.
    std::vector<std::string> copy = words;
    for (std::string& w : copy)
        p.argv.push_back(w.data());
    p.argv.push_back(nullptr);
    p.env.push_back(DefaultPath);
    if (home) p.env.push_back(std::string("HOME=") + home);
    // Pointers are taken only after the last push_back, since growth would move the strings.
    for (std::string& e : p.env)
        p.envp.push_back(e.data());
    p.envp.push_back(nullptr);
    return qd_spawn_and_wait(p, p.path.c_str(), p.argv.data(), QD_RUN_TIMEOUT_MS);
}

void qd_run_version(const std::string& path, bool as_root) {
    if (path.size() >= 4096) {
        dprintfx(1, "%s: The path %.64s... is too long; its version is not listed.\n", masterName,
                 path.c_str());
        return;
    }
    uid_t uid = (uid_t)-1;
    gid_t gid = (gid_t)-1;
    // The ids differ in a set-user-id start; the program then runs as the real user.
    if (!as_root && getuid() != geteuid()) {
        uid = getuid();
        gid = getgid();
    }
    qd_run_program({path, "-v"}, uid, gid);
}
