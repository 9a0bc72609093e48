// Where a step's processes live: a control group of the unified hierarchy
// that holds every process the step makes, whatever session it starts,
// and stops, ends and empties as one; without the hierarchy, the step's
// session.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "startd/StepCgroup.h"

namespace {

using namespace std::chrono_literals;

char state_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::stringstream s;
    s << in.rdbuf();
    std::string t = s.str();
    size_t close = t.rfind(") ");
    return close == std::string::npos ? '?' : t[close + 2];
}

template <class F> bool eventually(F ready, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A child in a session of its own that joins procs (when given), then
// starts a grandchild in yet another session and waits. Both are the
// child's until reaped; the pipe says when both run, the grandchild in its
// own session already.
struct Family {
    pid_t child = -1, grandchild = -1;
    explicit Family(const std::string& procs) {
        int p[2];
        if (pipe(p) != 0) return;
        child = fork();
        if (child == 0) {
            setsid();
            if (!procs.empty()) std::ofstream(procs) << "0";
            pid_t g = fork();
            if (g == 0) {
                setsid();
                g = getpid();
                ssize_t n = write(p[1], &g, sizeof g);
                (void)n;
                execl("/bin/sleep", "sleep", "60", (char*)nullptr);
                _exit(127);
            }
            if (g < 0) {
                ssize_t n = write(p[1], &g, sizeof g);
                (void)n;
            }
            for (;;)
                pause();
        }
        close(p[1]);
        if (read(p[0], &grandchild, sizeof grandchild) != sizeof grandchild) grandchild = -1;
        close(p[0]);
    }
    ~Family() {
        for (pid_t x : {grandchild, child})
            if (x > 0) kill(x, SIGKILL);
        if (child > 0) waitpid(child, nullptr, 0);
    }
};

bool holds(const std::vector<pid_t>& v, pid_t p) {
    return std::find(v.begin(), v.end(), p) != v.end();
}

TEST(StepCgroup, AGroupHoldsStopsAndEndsEveryProcessOfTheStep) {
    std::string h = StepCgroup::hierarchy();
    if (h.empty()) GTEST_SKIP() << "no unified control-group hierarchy here";
    std::string base = h + "/quend_test." + std::to_string(getpid());
    ASSERT_TRUE(StepCgroup::makeBase(base));
    {
        StepCgroup g(base, "host.1.0@1");
        ASSERT_TRUE(g.create());
        Family f(g.procsFile());
        ASSERT_GT(f.grandchild, 0);
        // The grandchild left the session: the group has it all the same.
        std::vector<pid_t> in = g.processes();
        EXPECT_TRUE(holds(in, f.child) && holds(in, f.grandchild));
        EXPECT_TRUE(g.populated());
        EXPECT_EQ(std::vector<std::string>{"host.1.0@1"}, StepCgroup::survivors(base));

        ASSERT_TRUE(g.freeze(true));
        for (pid_t p : {f.child, f.grandchild})
            EXPECT_TRUE(eventually([&] { return state_of(p) == 'T'; })) << p;
        ASSERT_TRUE(g.freeze(false));
        for (pid_t p : {f.child, f.grandchild})
            EXPECT_TRUE(eventually([&] { return state_of(p) != 'T'; })) << p;

        g.kill();
        waitpid(f.child, nullptr, 0);
        f.child = -1;
        EXPECT_TRUE(g.waitEmpty(5000));
        EXPECT_FALSE(g.populated());
        EXPECT_TRUE(g.remove());
    }
    EXPECT_TRUE(StepCgroup::survivors(base).empty());
    EXPECT_EQ(0, rmdir(base.c_str()));
}

TEST(StepCgroup, WithoutTheHierarchyAStepIsItsSession) {
    StepCgroup g("", "host.1.0@1");
    EXPECT_FALSE(g.create());
    EXPECT_FALSE(g.contained());
    EXPECT_EQ("", g.procsFile());
    Family f("");
    ASSERT_GT(f.grandchild, 0);
    g.setSession(f.child);
    std::vector<pid_t> in = g.processes();
    EXPECT_TRUE(holds(in, f.child));
    // The weaker form: a process that starts a session of its own escapes.
    EXPECT_FALSE(holds(in, f.grandchild));
    g.kill();
    waitpid(f.child, nullptr, 0);
    f.child = -1;
    EXPECT_TRUE(g.waitEmpty(5000));
    EXPECT_NE('?', state_of(f.grandchild));
}

} // namespace
