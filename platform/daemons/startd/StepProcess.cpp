/*
 * Turns a job step into a description of what to launch, then carries out the child's part of
 * launching it. StepLaunch::of resolves owner, files, program, environment and limits once, and
 * tasksOf copies the result for each task placed on this machine. A StepProcess keeps its own
 * copy, which beforeUser and then asUser apply in the child. Both set stage ahead of each action
 * and return 0 or an errno value, so a failure can be tied to the action that caused it.
 */
#include "startd/StepProcess.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/StepPlacement.h"
#include "core/Machine.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "model/Task.h"

namespace {

std::string text(const string& s) {
    return std::string(s.data(), (size_t)s.length());
}

// An absolute path is returned as it is, which is how "/dev/null" passes through unchanged; so is
// an empty one, which lets the caller still see that no program was named.
std::string under(const std::string& dir, const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + path;
}

bool has(const std::vector<std::string>& env, const char* name) {
    size_t n = std::strlen(name);
    // The '=' must follow the name directly, so "HOMEDIR=/x" does not count as a value for HOME.
    for (const std::string& e : env)
        if (e.size() > n && e.compare(0, n, name) == 0 && e[n] == '=') return true;
    return false;
}

// NAME=value with a name of letters, digits and '_', not beginning with a
// digit.
bool entry(const std::string& e) {
    size_t eq = e.find('=');
    if (eq == 0 || eq == std::string::npos || std::isdigit((unsigned char)e[0])) return false;
    for (size_t i = 0; i < eq; i++)
        if (!std::isalnum((unsigned char)e[i]) && e[i] != '_') return false;
    return true;
}

// A negative hard limit means none was given, and the child then keeps what it inherits. A soft
// limit that is negative or not below the hard one becomes the hard one: soft 200 with hard 100
// sets both to 100.
void limit(StepLaunch& l, int resource, const QdLimit& q) {
    if (q.hard < 0) return;
    StepLaunch::Limit x;
    x.resource = resource;
    x.value.rlim_max = (rlim_t)q.hard;
    x.value.rlim_cur = (rlim_t)(q.soft >= 0 && q.soft < q.hard ? q.soft : q.hard);
    l.limits.push_back(x);
}

} // namespace

std::vector<std::string> qd_split_arguments(const char* t) {
    std::vector<std::string> words;
    if (!t) return words;
    std::string w;
    bool in_word = false;
    char quote = 0;
    for (const char* p = t; *p; p++) {
        char c = *p;
        if (quote) {
            // Within double quotes a backslash escapes only a double quote or another backslash;
            // within single quotes it is an ordinary character.
            if (c == quote)
                quote = 0;
            else if (c == '\\' && quote == '"' && (p[1] == '"' || p[1] == '\\'))
                w += *++p;
            else
                w += c;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(w);
            w.clear();
            in_word = false;
        } else {
            // Set on an opening quote too, so that '' or "" yields an empty argument instead of
            // vanishing.
            in_word = true;
            if (c == '\'' || c == '"')
                quote = c;
            else if (c == '\\' && p[1])
                w += *++p;
            else
                w += c;
        }
    }
    // The last word has no blank after it to end it. An unclosed quote is no error: what was
    // gathered becomes the word.
    if (in_word) words.push_back(w);
    return words;
}

// Limits and environment entries are appended to l, so it should come in fresh. On false, why is
// set or left to the owner's lookup, and l may be partly filled.
bool StepLaunch::of(Job& job, Step& st, StepLaunch& l, std::string& why) {
    Credential* c = job.credential();
    StepVars* v = st.stepVars();
    Task* t = st.masterTask();
    TaskVars* tv = t ? t->taskVars() : nullptr;
    if (!c || !v || !tv) {
        why = "the step does not say what to run, or for whom";
        return false;
    }
    if (!UserProcess::lookUp(c->uname.data(), (uid_t)c->uid, (gid_t)c->gid, l.owner, why))
        return false;
    // Settled before the files and the program, since their relative paths are taken from it.
    l.directory = v->initialDir.empty() ? l.owner.home : text(v->initialDir);
    l.input = under(l.directory, v->inputFile.empty() ? "/dev/null" : text(v->inputFile));
    l.output = under(l.directory, v->outputFile.empty() ? "/dev/null" : text(v->outputFile));
    l.error = under(l.directory, v->errorFile.empty() ? "/dev/null" : text(v->errorFile));
    if (!st.umask.empty()) {
        char* end = nullptr;
        long m = std::strtol(st.umask.data(), &end, 8);
        // Read as octal: "022" is 18. Text with trailing characters, or a value above 0777, leaves
        // the umask l already had.
        if (*end == '\0' && m >= 0 && m <= 0777) l.umask = (mode_t)m;
    }
    std::string shell = v->shell.empty() ? l.owner.shell : text(v->shell);
    std::vector<std::string> args = qd_split_arguments(tv->taskExecArgs.data());
    if (tv->runsJobFile) {
        // The job command file as it was submitted, not as the file is now.
        l.path = shell;
        // The shell reads the script through a descriptor number that asUser fills just before the
        // program runs, so the two must agree on QD_STEP_SCRIPT_FD.
        l.argv = {shell, "/dev/fd/" + std::to_string(QD_STEP_SCRIPT_FD)};
        l.script = text(job.jobCmdFile);
    } else {
        std::string dir = text(tv->taskExecPath), base = text(tv->taskExecBase);
        // With directory /home/u, dir "bin" and base "prog" the path is /home/u/bin/prog. The
        // first argument below keeps the executable's name as the step gives it.
        l.path = base.empty() ? under(l.directory, text(tv->taskExecutable))
                              : under(l.directory, under(dir, base));
        l.argv = {tv->taskExecutable.empty() ? l.path : text(tv->taskExecutable)};
    }
    if (l.path.empty()) {
        why = "the step names no program";
        return false;
    }
    l.argv.insert(l.argv.end(), args.begin(), args.end());

    for (const string& e : v->environment()) {
        std::string s = text(e);
        if (entry(s)) l.env.push_back(s);
    }
    const std::pair<const char*, std::string> defaults[] = {
        {"HOME", l.owner.home},
        {"USER", l.owner.name},
        {"LOGNAME", l.owner.name},
        {"SHELL", shell},
        {"PATH", "/usr/local/bin:/usr/bin:/bin"},
    };
    // Added only where the step's own environment has no such name, so its values win over these.
    for (const auto& [name, value] : defaults)
        if (!has(l.env, name)) l.env.push_back(std::string(name) + "=" + value);
    l.env.push_back("QUEND_STEP_ID=" + text(st.id()));

    limit(l, RLIMIT_CPU, v->cpuLimit);
    limit(l, RLIMIT_DATA, v->dataLimit);
    limit(l, RLIMIT_STACK, v->stackLimit);
    limit(l, RLIMIT_CORE, v->coreLimit);
    limit(l, RLIMIT_FSIZE, v->fileLimit);
    limit(l, RLIMIT_RSS, v->rssLimit);
    limit(l, RLIMIT_AS, v->asLimit);
    limit(l, RLIMIT_MEMLOCK, v->memlockLimit);
    limit(l, RLIMIT_NPROC, v->nprocLimit);
    limit(l, RLIMIT_LOCKS, v->locksLimit);
    limit(l, RLIMIT_NOFILE, v->nofileLimit);
    if (v->wallClockLimit.hard >= 0) {
        l.wallClockHard = v->wallClockLimit.hard;
        long soft = v->wallClockLimit.soft;
        // A soft limit that would not come before the hard one is dropped as -1: soft 50 with hard
        // 60 stays, soft 60 does not.
        l.wallClockSoft = soft >= 0 && soft < l.wallClockHard ? soft : -1;
    }
    return true;
}

bool StepLaunch::tasksOf(const Step& st, const std::string& machine, const StepLaunch& base,
                         std::vector<StepLaunch>& out, std::string& why) {
    out.clear();
    std::vector<std::string> hosts = StepPlacement::taskHosts(st);
    // Without a list of task hosts the step is launched once from base, and the three task
    // variables are not set.
    if (hosts.empty()) {
        out.push_back(base);
        return true;
    }
    std::string list;
    for (const std::string& h : hosts)
        list += (list.empty() ? "" : " ") + h;
    for (size_t rank = 0; rank < hosts.size(); rank++) {
        // The rank counts over all hosts, not just this machine's: for hosts a, b, a, machine a
        // gets ranks 0 and 2 of a total of 3.
        if (Machine::nameCompare(hosts[rank].c_str(), machine.c_str()) != 0) continue;
        StepLaunch l = base;
        // The system's values, whatever the job's environment says.
        const std::pair<const char*, std::string> set[] = {
            {"QUEND_TASK_ID", std::to_string(rank)},
            {"QUEND_TOTAL_TASKS", std::to_string(hosts.size())},
            {"QUEND_HOSTLIST", list},
        };
        for (const auto& [name, value] : set) {
            std::string prefix = std::string(name) + "=";
            // Every earlier entry of that name goes first, as a duplicate would leave it to the
            // program which one it finds.
            std::erase_if(l.env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
            l.env.push_back(prefix + value);
        }
        out.push_back(std::move(l));
    }
    if (out.empty()) why = "none of the step's tasks is placed on " + machine;
    return !out.empty();
}

// The process id is taken here, in the process that creates the object, for asUser to compare with
// the child's parent.
StepProcess::StepProcess(const StepLaunch& l)
    : UserProcess(l.owner, l.path, l.argv, l.env), launch_(l), parent_(::getpid()) {}

// The child, before and after it becomes the owner: calls that are safe
// between fork and exec only.

int StepProcess::beforeUser(int& stage) {
    // Into the step's control group before anything runs: every process
    // it makes is born there.
    stage = STAGE_CGROUP;
    // Writing "0" to cgroup.procs moves the writing process itself. The path is empty when the
    // step has no group, and the step is then tracked by the session made below.
    if (!launch_.cgroupProcs.empty()) {
        int fd = open(launch_.cgroupProcs.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return errno;
        int e = write(fd, "0", 1) == 1 ? 0 : errno;
        close(fd);
        if (e) return e;
    }
    // Its own session and process group, so that it can be ended whole and
    // leaves the daemon's terminal alone.
    stage = STAGE_SESSION;
    if (setsid() < 0) return errno;
    // Limits above the daemon's own need root.
    stage = STAGE_LIMITS;
    for (const StepLaunch::Limit& x : launch_.limits)
        if (setrlimit((__rlimit_resource_t)x.resource, &x.value) != 0) return errno;
    return 0;
}

// Opened without waiting, then made blocking for the program.
static int open_onto(const char* path, int flags, int target) {
    int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) {
        int e = errno;
        close(fd);
        return e;
    }
    // When open already returned the wanted descriptor there is nothing to duplicate, but its
    // close-on-exec flag must be cleared or exec would close it. A copy made by dup2 starts
    // without that flag.
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0 ? 0 : errno;
    int e = dup2(fd, target) < 0 ? errno : 0;
    close(fd);
    return e;
}

int StepProcess::asUser(int& stage) {
    // The step's first process ends with its startd: no startd could learn
    // how it ended, and the step runs again once a startd is back. (Set as
    // the owner: a change of the user id clears it.)
    stage = STAGE_PARENT;
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) return errno;
    // The death signal covers only a parent that dies after prctl. If it died before, the child
    // already has another parent and gives up here.
    if (::getppid() != parent_) return ESRCH;
    stage = STAGE_UMASK;
    // Set before the output files are opened, as it decides their mode when they are created: 022
    // turns 0666 into 0644.
    umask(launch_.umask);
    stage = STAGE_DIRECTORY;
    if (chdir(launch_.directory.c_str()) != 0) return errno;
    // No file holds the child before its program runs (the startd's thread
    // waits for it): a FIFO as input opens at once, one as output or error
    // without a reader fails at once.
    stage = STAGE_INPUT;
    if (int e = open_onto(launch_.input.c_str(), O_RDONLY, 0)) return e;
    stage = STAGE_OUTPUT;
    // Appending keeps what the file already holds, and lets output and error name the same file
    // without overwriting each other.
    if (int e = open_onto(launch_.output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 1)) return e;
    stage = STAGE_ERROR;
    if (int e = open_onto(launch_.error.c_str(), O_WRONLY | O_CREAT | O_APPEND, 2)) return e;
    if (!launch_.script.empty()) {
        stage = STAGE_SCRIPT;
        // Made without close-on-exec, since the shell has to read the script after exec.
        int fd = memfd_create("job-command-file", 0);
        if (fd < 0) return errno;
        const char* p = launch_.script.data();
        size_t left = launch_.script.size();
        while (left > 0) {
            // One write may take only part of the script, so the loop goes on from where it
            // stopped. A write of 0 bytes is reported as EIO, as errno would say nothing.
            ssize_t n = write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return n < 0 ? errno : EIO;
            p += n;
            left -= (size_t)n;
        }
        // Writing left the offset at the end; back at 0, reading starts with the script's first
        // byte.
        if (lseek(fd, 0, SEEK_SET) != 0) return errno;
        if (fd != QD_STEP_SCRIPT_FD) {
            if (dup2(fd, QD_STEP_SCRIPT_FD) < 0) return errno;
            close(fd);
        }
    }
    return 0;
}
