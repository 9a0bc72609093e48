// Runs steps in the IPC and process namespace it is started in (by unshare),
// so that what the configurator removes and signals is only what the test
// made. Arguments: the configurator, the stand-in master program or "-",
// the stand-in's record file, then steps separated by "--": the
// configurator's arguments, "@foreign" (a segment of another program) or
// "@ipc" (the segments and semaphore sets there are). Each step ends with a
// line "== rc N" on standard output; the stand-in's record follows
// "== signals".
#include <fcntl.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

static void pause_ms(int ms) {
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

static pid_t spawn(const std::vector<std::string>& argv) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> v;
        for (const std::string& a : argv)
            v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execv(v[0], v.data());
        _exit(127);
    }
    return pid;
}

// The exit status, or -1 when it did not end within the bound (then killed).
static int wait_bounded(pid_t pid, int ms) {
    for (int waited = 0;; waited += 10) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        if (r < 0) return -1;
        if (waited >= ms) {
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            return -1;
        }
        pause_ms(10);
    }
}

// One line per segment and semaphore set, sorted: "shm KEY MODE".
static void print_ipc() {
    std::vector<std::string> lines;
    for (const char* table : {"/proc/sysvipc/shm", "/proc/sysvipc/sem"}) {
        std::istringstream in(slurp(table));
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream w(line);
            long long key;
            int id;
            unsigned perms;
            w >> key >> id >> std::oct >> perms;
            char text[64];
            std::snprintf(text, sizeof text, "%s 0x%08x %o\n",
                          std::strstr(table, "shm") ? "shm" : "sem", (unsigned)key, perms & 0777);
            lines.push_back(text);
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines)
        std::fputs(l.c_str(), stdout);
}

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    std::string configurator = argv[1], standin = argv[2], record = argv[3];
    pid_t master = -1;
    if (standin != "-") {
        master = spawn({standin, record});
        bool ready = false;
        for (int waited = 0; waited < 10000 && !ready; waited += 10) {
            ready = slurp(record).find("ready\n") != std::string::npos;
            if (!ready) pause_ms(10);
        }
        if (!ready) {
            std::printf("== the stand-in master did not start\n");
            kill(master, SIGKILL);
            waitpid(master, nullptr, 0);
            return 3;
        }
    }
    std::vector<std::vector<std::string>> steps(1);
    for (int i = 4; i < argc; i++) {
        if (!std::strcmp(argv[i], "--"))
            steps.emplace_back();
        else
            steps.back().push_back(argv[i]);
    }
    for (auto& step : steps) {
        if (step.size() == 1 && step[0] == "@ipc") {
            print_ipc();
            continue;
        }
        if (step.size() == 1 && step[0] == "@foreign") {
            int id = shmget(0x51440001, 4096, IPC_CREAT | 0600);
            std::printf("== foreign %s\n", id >= 0 ? "made" : "failed");
            continue;
        }
        std::vector<std::string> args{configurator};
        args.insert(args.end(), step.begin(), step.end());
        int rc = wait_bounded(spawn(args), 60000);
        std::printf("== rc %d\n", rc);
    }
    if (master > 0) {
        kill(master, SIGRTMIN);
        wait_bounded(master, 10000);
        std::string r = slurp(record);
        std::printf("== signals\n%s", r.substr(r.find("ready\n") + 6).c_str());
    }
    return 0;
}
