// Threads, the read/write semaphore, events, interval timers and child
// processes of the class library.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "../common/TempDir.h"
#include "support/Dprintf.h"
#include "support/Event.h"
#include "support/IntervalTimer.h"
#include "support/LogPrinter.h"
#include "support/ProcessMgr.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

namespace {

using namespace std::chrono_literals;

// True when f() becomes true within timeout.
template <class F> bool eventually(F f, std::chrono::milliseconds timeout = 5000ms) {
    // The steady clock keeps the limit right when the system time is set. f() is tried before the
    // time is looked at, so it runs at least once even with a timeout of zero.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The first argument is the value, 1 for free, and the second the number of read locks held from
// the start. With two readers inside, the first v() must not let the writer in; the second must.
TEST(Semaphore, ReadersShareWritersExclude) {
    Semaphore s(1, 0);
    EXPECT_STREQ(s.state(), "Unlocked");
    s.pr();
    s.pr();
    EXPECT_STREQ(s.state(), "Shared Lock");
    EXPECT_EQ(s.sharedLocks(), 2);
    std::atomic<bool> wrote{false};
    std::thread w([&] {
        s.p();
        wrote = true;
        s.v();
    });
    // Gives the writer time to reach p(). Without the pause, wrote could be false merely because
    // the thread had not run yet.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(wrote) << "a writer waits for the readers";
    s.v();
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(wrote);
    s.v();
    w.join();
    EXPECT_TRUE(wrote);
    EXPECT_STREQ(s.state(), "Unlocked");
}

// The lock belongs to no thread: a v() from elsewhere frees it.
TEST(Semaphore, ReleasedByAnotherThread) {
    Semaphore s(1, 0);
    s.p();
    EXPECT_STREQ(s.state(), "Locked Exclusive");
    std::thread([&] { s.v(); }).join();
    EXPECT_STREQ(s.state(), "Unlocked");
    s.p(); // would block for good if the release had not counted
    s.v();
}

TEST(Semaphore, InitialReadersAreABarrier) {
    // Held for read by three; the write lock comes when all three released.
    Semaphore barrier(1, 3);
    EXPECT_EQ(barrier.sharedLocks(), 3);
    std::atomic<int> released{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 3; i++)
        ts.emplace_back([&] {
            std::this_thread::sleep_for(10ms);
            // Counted before the release. The other way round, p() could return after the third
            // v() while released was still 2.
            released++;
            barrier.v();
        });
    // Blocks until the last of the three starting read locks is gone. The v() that follows gives
    // back this write lock and is not a fourth reader's.
    barrier.p();
    EXPECT_EQ(released, 3);
    barrier.v();
    for (auto& t : ts)
        t.join();
}

TEST(Semaphore, PromoteAndDemote) {
    Semaphore s(1, 0);
    s.pr();
    // The single reader becomes the writer without releasing first. demote() leaves it with
    // exactly one read lock, so one v() is enough to unlock.
    s.promote();
    EXPECT_STREQ(s.state(), "Locked Exclusive");
    s.demote();
    EXPECT_STREQ(s.state(), "Shared Lock");
    EXPECT_EQ(s.sharedLocks(), 1);
    s.v();
    EXPECT_STREQ(s.state(), "Unlocked");
    // post_ready releases.
    s.p();
    s.post_ready();
    EXPECT_STREQ(s.state(), "Unlocked");
}

// With a value of 0 the lock is taken on construction, without any p(); the first v() opens it.
TEST(Semaphore, StartsHeldExclusivelyWithValueZero) {
    Semaphore s(0, 0);
    EXPECT_STREQ(s.state(), "Locked Exclusive");
    s.v();
    EXPECT_STREQ(s.state(), "Unlocked");
}

// One post serves all four waiters, and each gets the code as the result of wait(). The event then
// stays posted until reset().
TEST(Event, PostWakesEveryWaiterWithItsCode) {
    Event e;
    std::atomic<int> woke{0};
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++)
        ts.emplace_back([&] {
            if (e.wait() == 7) woke++;
        });
    std::this_thread::sleep_for(10ms);
    e.do_post(7);
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(woke, 4);
    EXPECT_TRUE(e.posted());
    e.reset();
    EXPECT_FALSE(e.posted());
    int code = 0;
    auto t0 = std::chrono::steady_clock::now();
    // The timed form returns 0 when time runs out and 1 when the event was posted; the code then
    // comes through the pointer. The check on the elapsed time allows 5 of the 50 milliseconds for
    // coarse timers.
    EXPECT_EQ(e.wait(50, &code), 0) << "an unposted event times out";
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 45ms);
}

struct Counter : IntervalTimer {
    std::atomic<int> n{0};
    void IntervalAction() override { n++; }
    // The stop has to happen in this class. By the time the base destructor runs, n is gone and
    // IntervalAction() no longer leads here, so a timer still running would call into a
    // half-destroyed object.
    ~Counter() override { stop(); }
};

TEST(IntervalTimer, RunsEveryPeriodAndStops) {
    Counter c;
    EXPECT_FALSE(c.active());
    c.update_interval(10);
    EXPECT_TRUE(eventually([&] { return c.n >= 3; }));
    c.stop();
    EXPECT_FALSE(c.active());
    // Read after stop(), so the count is final only if no action is still under way when stop()
    // returns. The wait that follows would have room for about four more periods.
    int at = c.n;
    std::this_thread::sleep_for(40ms);
    EXPECT_EQ(c.n, at) << "a stopped timer does not run";
}

TEST(IntervalTimer, WakeupRunsAtOnce) {
    Counter c;
    // With a period of one minute, a run within two seconds can come from wakeup() alone.
    c.update_interval(60000);
    c.wakeup();
    EXPECT_TRUE(eventually([&] { return c.n == 1; }, 2000ms));
    c.stop();
}

TEST(IntervalTimer, NewPeriodCountsFromNow) {
    Counter c;
    c.update_interval(60000);
    // Replaces the wait already begun: if the first period had to finish, nothing would run for a
    // minute.
    c.update_interval(10);
    EXPECT_TRUE(eventually([&] { return c.n >= 1; }, 2000ms));
}

TEST(TimerMgr, Defaults) {
    TimerMgr m;
    // ready() fills in the window timer when none has been chosen, so the pointer is cleared
    // first.
    Timer::select_timer = nullptr;
    m.ready();
    EXPECT_EQ(Timer::select_timer, &Timer::window_time);
    // Timer::tod is a stored time of day. Zeroed here, it can be positive afterwards only if
    // refetchTod() has read the clock.
    Timer::tod = {0, 0};
    EXPECT_EQ(m.refetchTod(), 0);
    EXPECT_GT(Timer::tod.tv_sec, 0);
}

// Atomic because five threads add to it.
static std::atomic<int> ran{0};
static void body(void* arg) {
    ran += *static_cast<int*>(arg);
    EXPECT_STREQ(Thread::current()->name(), "worker");
}

TEST(Thread, StartCountsAndSynchronizeWaits) {
    int one = 1;
    ran = 0;
    for (int i = 0; i < 5; i++)
        EXPECT_GE(Thread::origin_thread->start(Thread::default_attrs, body, &one, 0, "worker"), 0);
    // Waits until the started threads have ended. The total is settled after that, and one, a
    // local variable the threads read through a pointer, must not go away before.
    EXPECT_TRUE(Thread::synchronize(5000));
    EXPECT_EQ(ran, 5);
    EXPECT_EQ(Thread::activeCount(), 0);
    EXPECT_STREQ(Thread::current()->name(), "") << "the first thread's object";
}

// Each thread counts itself in, notes the highest count seen, and counts itself out. Two threads
// inside together would leave 2 in most.
TEST(Thread, ControlIsHeldByOneThreadAtATime) {
    std::atomic<int> inside{0}, most{0};
    // Captures nothing, because start() takes a plain function with one pointer; both counters
    // therefore travel in the pair. Comparing and storing the maximum are two steps, which control
    // keeps together.
    auto work = [](void* p) {
        auto* c = static_cast<std::pair<std::atomic<int>*, std::atomic<int>*>*>(p);
        for (int i = 0; i < 50; i++) {
            Thread::gainControl();
            int now = ++*c->first;
            if (now > *c->second) *c->second = now;
            --*c->first;
            Thread::loseControl();
        }
    };
    std::pair<std::atomic<int>*, std::atomic<int>*> arg{&inside, &most};
    for (int i = 0; i < 4; i++)
        ASSERT_GE(Thread::origin_thread->start(Thread::default_attrs, work, &arg, 0, "c"), 0);
    ASSERT_TRUE(Thread::synchronize(5000));
    EXPECT_EQ(most, 1);
    EXPECT_FALSE(Thread::hasControl());
}

// A failed start returns a negative number: -99 has a text of its own, and a negated errno gets
// the system's.
TEST(Thread, StartErrorTexts) {
    EXPECT_STREQ(thread_start_error(-99), "too many threads");
    EXPECT_STREQ(thread_start_error(-EAGAIN), strerror(EAGAIN));
}

// A child whose end is seen through its event.
TEST(Process, ArgumentsReachTheProgramUnchangedNoShell) {
    qdtest::TempDir dir;
    std::string out = dir.file("out");
    // This shell is the program under test's receiver, not a step in starting it. The word after
    // the script becomes its $0 and the others its arguments. printf puts a bar after each one, so
    // a word split or expanded on the way would show.
    std::string script = "printf '%s|' \"$@\" > " + out;
    Process p;
    Event ended;
    // Words a shell would act on arrive as they are.
    int pid = p.spawnl(&ended, -1, nullptr, "/bin/sh", "sh", "-c", script.c_str(), "sh", "a b",
                       "$HOME", "x;rm -rf /", nullptr);
    ASSERT_GT(pid, 0);
    int status = -1;
    // The event's code is the raw wait status, to be taken apart with the W macros. Once it is
    // posted, running() is already false.
    ASSERT_EQ(ended.wait(5000, &status), 1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(p.running());
    FILE* f = fopen(out.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[256] = {};
    fgets(buf, sizeof buf, f);
    fclose(f);
    EXPECT_STREQ(buf, "a b|$HOME|x;rm -rf /|");
}

// A program that cannot be executed is not an error of spawnv, which still returns a process
// number; the failure appears later, as exit status 127.
TEST(Process, ExitStatusSignalAndExecFailure) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool kill_it;
        int exit_code; // -1: ended by a signal
    } cases[] = {
        {"exit 3", {"/bin/sh", "-c", "exit 3"}, false, 3},
        {"killed", {"/bin/sleep", "30"}, true, -1},
        {"no such program", {"/nonexistent/program"}, false, 127},
    };
    for (const Case& c : cases) {
        Process p;
        Event ended;
        std::vector<char*> argv;
        // A copy, since argv needs writable text and the case is const. argv points into these
        // strings, so they must stay as they are until the spawn. The null pushed last ends the
        // list.
        std::vector<std::string> words = c.argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        ASSERT_GT(p.spawnv(&ended, -1, nullptr, argv[0], argv.data()), 0) << c.what;
        if (c.kill_it) {
            EXPECT_EQ(p.kill(SIGTERM), 0);
        }
        int status = 0;
        ASSERT_EQ(ended.wait(5000, &status), 1) << c.what;
        if (c.exit_code < 0) {
            EXPECT_TRUE(WIFSIGNALED(status)) << c.what;
            EXPECT_EQ(WTERMSIG(status), SIGTERM);
        } else {
            EXPECT_TRUE(WIFEXITED(status)) << c.what;
            EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.what;
        }
        // After the end is seen, kill() refuses with -1 instead of signalling a number the system
        // may have given to another process.
        EXPECT_EQ(p.kill(SIGTERM), -1) << "no child runs any more";
    }
}

TEST(ProcessMgr, InitialisesOnceAndDefaults) {
    ProcessMgr m;
    EXPECT_EQ(m.initialised(), 0);
    // The first lock() does the initialising; the init() after it changes nothing.
    m.lock();
    EXPECT_EQ(m.initialised(), 1);
    m.init();
    EXPECT_EQ(m.initialised(), 1);
    EXPECT_EQ(m.initial_code(), 0);
    // Children are still reaped through the one handler.
    Process p;
    Event ended;
    ASSERT_GT(p.spawnl(&ended, -1, nullptr, "/bin/true", "true", nullptr), 0);
    EXPECT_EQ(ended.wait(5000), 1);
}

} // namespace

namespace {

// A file that cannot be opened reads as empty, so comparing the result with "" also tells whether
// the file is there.
std::string slurp(const std::string& p) {
    std::string out;
    if (FILE* f = fopen(p.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

TEST(LogPrinter, StampsLinesShowsItsCategoriesAndRollsOver) {
    qdtest::TempDir dir;
    std::string log = dir.file("NegotiatorLog");
    // Shows category 0x40 and rolls over at 200 bytes. Category 1 appears as well, although the
    // mask does not name it.
    Printer* p = qd_open_log_printer(log.c_str(), 0x40, 200, 0, "test");
    ASSERT_NE(p, nullptr);
    Printer* old = Printer::defPrinter();
    Printer::setDefPrinter(p);
    // One call with two line ends makes two log lines, each with its own stamp. Together with the
    // stream trace that is the three the pattern demands; a fourth would fail the match.
    dprintfx(1, "first %s\nsecond\n", "line");
    dprintfx(0x40, "stream trace\n");
    dprintfx(0x20, "lock trace\n"); // a category the log does not show
    std::string text = slurp(log);
    EXPECT_TRUE(std::regex_match(text, std::regex("(\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                                  "(first line|second|stream trace)\n){3}")))
        << text;
    // With its stamp each line takes 57 bytes, so ten of them pass the limit of 200 more than
    // once.
    for (int i = 0; i < 10; i++)
        dprintfx(1, "a line long enough to pass the limit soon\n");
    // The former printer goes back before the reference is dropped, so the default never points at
    // a released one.
    Printer::setDefPrinter(old);
    p->rel_ref();
    EXPECT_NE(slurp(log + ".old"), "") << "the full log was moved aside";
    // The 80 bytes leave room for one whole line beyond the limit.
    EXPECT_LE(slurp(log).size(), 200u + 80u);
}

} // namespace
