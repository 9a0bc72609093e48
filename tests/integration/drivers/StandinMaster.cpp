// A stand-in for the master daemon: records each signal it gets, one name a
// line, in the file named by argv[1] ("ready" once it listens for them); ends
// on SIGTERM or on the first real-time signal.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

static int record_fd = -1;
static volatile sig_atomic_t done = 0;

static void note(const char* text) {
    ssize_t n = write(record_fd, text, std::strlen(text));
    (void)n;
}

static void on_signal(int sig) {
    if (sig == SIGHUP)
        note("HUP\n");
    else if (sig == SIGINT)
        note("INT\n");
    else if (sig == SIGTERM) {
        note("TERM\n");
        done = 1;
    } else
        done = 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    record_fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (record_fd < 0) return 1;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGRTMIN})
        sigaction(sig, &sa, nullptr);
    note("ready\n");
    while (!done)
        sigsuspend(&none);
    return 0;
}
