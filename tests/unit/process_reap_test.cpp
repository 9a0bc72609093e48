// The child-process manager reaps its own children only, and finds the one
// that ended even when another child of the program waits to be reaped by
// someone else; what a child used comes with its end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "support/Event.h"
#include "support/ProcessMgr.h"

namespace {

TEST(ProcessReap, OwnChildrenOnlyAndAlsoBesideAnotherEndedChild) {
    // A child of the program that is not the manager's, ended and unreaped.
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) _exit(7);
    siginfo_t info{};
    ASSERT_EQ(0, waitid(P_PID, (id_t)other, &info, WEXITED | WNOWAIT));

    for (int i = 0; i < 3; i++) {
        Process p;
        Event ended;
        ASSERT_GT(p.spawnl(&ended, -1, nullptr, "/bin/sh", "sh", "-c", "exit 4", nullptr), 0);
        int status = 0;
        ASSERT_EQ(1, ended.wait(5000, &status)) << "round " << i;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4);
    }
    // The other child is still there for whoever waits for it.
    int st = 0;
    ASSERT_EQ(other, waitpid(other, &st, 0));
    EXPECT_EQ(7, WEXITSTATUS(st));
}

TEST(ProcessReap, UsageComesWithTheEnd) {
    Process p;
    Event ended;
    ASSERT_GT(p.spawnl(&ended, -1, nullptr, "/bin/sh", "sh", "-c",
                       "i=0; while [ $i -lt 100000 ]; do i=$((i + 1)); done", nullptr),
              0);
    ASSERT_EQ(1, ended.wait(10000));
    const struct rusage& u = p.usage();
    EXPECT_GT(u.ru_utime.tv_sec * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1000000L +
                  u.ru_stime.tv_usec,
              0);
    EXPECT_GT(u.ru_maxrss, 0);
}

} // namespace
