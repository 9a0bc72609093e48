// The helper that runs programs for the integration tests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Harness.h"

using namespace std::chrono_literals;

namespace {

// This test program doubles as the program under test: started with
// QD_HARNESS_HELPER set, it does what the variable names and exits before
// the tests run.
struct Helper {
    // Runs while the global helper object is constructed, which is before main and so before gtest
    // starts. An ordinary test run leaves the variable unset and returns on the second line; with
    // it set, no branch returns to the caller, so the helper process never reaches the tests.
    Helper() {
        const char* what = std::getenv("QD_HARNESS_HELPER");
        if (!what) return;
        if (!std::strcmp(what, "echo")) { // stdin to stdout, a line to stderr
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
                std::fwrite(buf, 1, n, stdout);
            std::fprintf(stderr, "uid=%d gid=%d groups=%d\n", (int)getuid(), (int)getgid(),
                         getgroups(0, nullptr));
            // A status other than 0 or 1 shows that run() passes on the program's own code. exit()
            // also flushes stdout, which is buffered when it is a pipe.
            std::exit(3);
        }
        if (!std::strcmp(what, "orphan")) { // leaves a child behind in its group
            // The child stays in its parent's process group and keeps the inherited output
            // descriptors open while it sleeps, so the caller cannot rely on end of file alone to
            // know that the program has ended.
            pid_t c = fork();
            if (c == 0) {
                pause();
                _exit(0);
            }
            std::printf("%d\n", (int)c);
            std::exit(0);
        }
        if (!std::strcmp(what, "hang")) {
            for (;;)
                pause();
        }
        if (!std::strcmp(what, "abort")) std::abort();
        // An unknown name ends with a status that no test expects, instead of letting the helper
        // go on to run the tests itself.
        std::exit(99);
    }
} helper;

std::string self() {
    char buf[4096];
    // readlink does not terminate the text, so the string is built from the returned length. A
    // failed call gives an empty path.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, (size_t)n) : std::string();
}

qdtest::Command helper_command(const char* what) {
    qdtest::Command c;
    c.argv = {self()};
    qdtest::setEnv(c.env, "QD_HARNESS_HELPER", what);
    return c;
}

// Signal 0 delivers nothing and only checks that the process exists. A process that has ended but
// has not been reaped still counts as alive.
bool alive(pid_t pid) {
    return kill(pid, 0) == 0;
}

TEST(Harness, CapturesOutputsStatusAndInput) {
    qdtest::Command c = helper_command("echo");
    c.input = std::string("line one\nline two\n");
    qdtest::Result r = qdtest::run(c);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "line one\nline two\n");
    // Holds only when the tests run as root, since this command sets no uid of its own.
    EXPECT_NE(r.err.find("uid=0"), std::string::npos) << r.err;
}

TEST(Harness, ProgramFromPathWithArguments) {
    qdtest::Command c;
    c.argv = {"printf", "%s|%s", "a b", "$HOME"}; // no shell: words stay as they are
    qdtest::Result r = qdtest::run(c);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "a b|$HOME");
}

TEST(Harness, EnvironmentAndDirectory) {
    qdtest::TempDir dir;
    qdtest::Command c;
    c.argv = {"env"};
    // env prints its whole environment, so comparing the full output shows that c.env replaces the
    // inherited variables and does not add to them.
    c.env = {"ONLY=this"};
    qdtest::Result r = qdtest::run(c);
    EXPECT_EQ(r.out, "ONLY=this\n");
    // The command still carries the one-variable environment, which has no PATH; a full path needs
    // no search.
    c.argv = {"/bin/pwd"};
    c.cwd = dir.path();
    r = qdtest::run(c);
    EXPECT_EQ(r.out, dir.path() + "\n");
}

TEST(Harness, TimeOutKillsTheProgram) {
    auto start = std::chrono::steady_clock::now();
    qdtest::Result r = qdtest::run(helper_command("hang"), 300ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exit_code, -1);
    // The helper would sleep for ever, so returning well within 10 seconds shows that the 300 ms
    // limit ended it. The wide margin allows for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(Harness, SignalledProgram) {
    qdtest::Result r = qdtest::run(helper_command("abort"));
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_FALSE(r.timed_out);
}

TEST(Harness, LeftoverProcessesOfTheGroupAreEnded) {
    qdtest::Result r = qdtest::run(helper_command("orphan"));
    ASSERT_EQ(r.exit_code, 0);
    pid_t orphan = (pid_t)std::atoi(r.out.c_str());
    // atoi gives 0 when the output holds no number, and 0 or 1 must not be taken for the orphan's
    // pid.
    ASSERT_GT(orphan, 1);
    // Killed along with its group: it has ended (or is already reaped).
    int fd = qdtest::openPidfd(orphan);
    if (fd < 0) return;
    // A pidfd becomes readable when its process ends. The orphan is a grandchild, so waitpid is no
    // way to watch it. poll returns 1 on the end of the process and 0 after 10 seconds.
    struct pollfd p = {fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 10000), 1);
    close(fd);
}

TEST(Harness, ChildObjectEndsARunningProgram) {
    pid_t pid;
    {
        qdtest::Child c(helper_command("hang"));
        pid = c.pid();
        EXPECT_TRUE(c.running());
        c.signal(SIGTERM);
        qdtest::Result r = c.wait(10s);
        EXPECT_EQ(r.signal, SIGTERM);
        EXPECT_FALSE(c.running());
    }
    {
        // Nothing signals or waits for this one, so the destructor has to do both.
        qdtest::Child c(helper_command("hang"));
        pid = c.pid();
    } // ended and reaped by the destructor
    // A killed but unreaped child would still answer signal 0, so this checks the reaping as well
    // as the kill.
    EXPECT_FALSE(alive(pid));
}

// The count includes the entries for "." and ".." and the descriptor opendir itself uses. These
// are the same in each call, so only the difference between two counts means something.
int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

TEST(Harness, MissingProgramThrowsAndKeepsNoDescriptor) {
    qdtest::Command c;
    c.argv = {"/nonexistent/program"};
    int before = open_descriptors();
    EXPECT_THROW(qdtest::run(c), std::runtime_error);
    c.argv = {"no-such-program-in-path"};
    EXPECT_THROW(qdtest::run(c), std::runtime_error);
    // A successful run between the two counts covers the descriptors of the normal path as well as
    // those of the failed starts.
    qdtest::run(helper_command("echo"));
    EXPECT_EQ(open_descriptors(), before);
}

TEST(Harness, SwitchesUserAndGroup) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    qdtest::Command c = helper_command("echo");
    c.uid = 65534;
    c.gid = 65534;
    qdtest::Result r = qdtest::run(c);
    EXPECT_EQ(r.exit_code, 3);
    // groups=0 means that the supplementary groups of root were dropped too, not just the uid and
    // gid changed.
    EXPECT_NE(r.err.find("uid=65534 gid=65534 groups=0"), std::string::npos) << r.err;
}

} // namespace
