// qd_hfcr-checkpoint JOBID FILE [-k]: checkpoints the process tree whose
// first process is JOBID into the directory FILE with CRIU, leaving it
// running unless -k is given. Run by the master as the job's user; what it
// writes to its standard error is the failure's text. Exit 0 done, 1 bad
// arguments, 2 this machine cannot take checkpoints, 3 the dump failed.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static const char* const ME = "qd_hfcr-checkpoint";
static const int CHECK_TIMEOUT_S = 60;

// Runs argv (found on PATH) with its output gathered; the wait status, -1
// when it could not be run (err set).
static int run(const std::vector<std::string>& words, std::string& out, int& err) {
    std::vector<char*> argv;
    for (const std::string& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        err = errno;
        return -1;
    }
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        err = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        err = errno;
        return -1;
    }
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        execvp(argv[0], argv.data());
        int e = errno;
        ssize_t r = write(report[1], &e, sizeof e);
        (void)r;
        _exit(127);
    }
    close(fds[1]);
    close(report[1]);
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (out.size() < 65536) out.append(buf, (size_t)n);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    int e = 0;
    bool failed = read(report[0], &e, sizeof e) == (ssize_t)sizeof e;
    close(report[0]);
    if (failed) {
        err = e;
        return -1;
    }
    return status;
}

// The last lines of a text, for a message.
static std::string tail(const std::string& text, int lines) {
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n')
        end--;
    size_t at = end;
    for (int n = 0; at > 0 && n < lines; n++) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) {
            at = 0;
            break;
        }
    }
    return text.substr(at == 0 ? 0 : at + 1, end - (at == 0 ? 0 : at + 1));
}

static bool digits(const char* s) {
    if (!*s) return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return false;
    return true;
}

int main(int argc, char** argv) {
    bool kill = argc == 4 && std::strcmp(argv[3], "-k") == 0;
    if (!(argc == 3 || kill) || !digits(argv[1]) || argv[2][0] != '/') {
        std::fprintf(stderr, "Usage: %s jobid checkpoint_file [-k]\n", ME);
        return 1;
    }
    const char* job = argv[1];
    std::string dir = argv[2];

    std::string out;
    int err = 0;
    std::vector<std::string> check = {"criu", "check"};
    alarm(CHECK_TIMEOUT_S);
    int st = run(check, out, err);
    if (st == -1) {
        std::fprintf(stderr, "%s: The checkpoint program criu cannot be run on this machine: %s.\n",
                     ME, std::strerror(err));
        return 2;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr,
                     "%s: This machine cannot take checkpoints: \"criu check\" failed:\n%s\n", ME,
                     tail(out, 5).c_str());
        return 2;
    }
    alarm(0);

    // The images of this checkpoint only: the directory is made anew.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "%s: Cannot make the checkpoint directory %s: %s.\n", ME, dir.c_str(),
                     std::strerror(errno));
        return 3;
    }
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') unlinkat(dirfd(d), e->d_name, 0);
        closedir(d);
    }
    std::vector<std::string> dump = {"criu", "dump",        "-t", job,       "-D",
                                     dir,    "--shell-job", "-o", "dump.log"};
    if (!kill) dump.push_back("--leave-running");
    out.clear();
    st = run(dump, out, err);
    if (st == -1) {
        std::fprintf(stderr, "%s: criu cannot be run: %s.\n", ME, std::strerror(err));
        return 3;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::string log;
        if (FILE* f = std::fopen((dir + "/dump.log").c_str(), "r")) {
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
                log.append(buf, n);
            std::fclose(f);
        }
        std::fprintf(stderr, "%s: The checkpoint of process %s failed:\n%s\n", ME, job,
                     tail(log.empty() ? out : log, 5).c_str());
        return 3;
    }
    return 0;
}
