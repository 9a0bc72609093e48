// How a startd runs a step: as its owner (groups, group, user), in its
// directory, with its files opened as the owner, its environment, file
// mode mask and limits; what its child says when its set-up fails; the
// job command file handed to the shell; what a step needs, from its job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/TempDir.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/Step.h"
#include "startd/StepProcess.h"
#include "support/Event.h"
#include "support/QdError.h"

namespace {

// Serves as both user and group id. The tests need a password file that gives the user nobody this
// uid.
const uid_t NOBODY = 65534;

// The descriptors this process holds, by number.
std::vector<int> open_descriptors() {
    std::vector<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        // Reading the directory takes a descriptor itself. It is left out, since it is closed
        // again before the caller sees the list.
        int own = dirfd(d);
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
                fds.push_back(std::atoi(e->d_name));
        closedir(d);
    }
    // readdir promises no order; sorted lists can be compared with ==.
    std::sort(fds.begin(), fds.end());
    return fds;
}

// A file that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison.
std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs real child processes as nobody and collects what became of them. Each test takes a working
// launch() description, changes what it is about, passes it to run() and then checks the Outcome
// and the files left in home_.
class RunStep : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only root may change to another user's ids. A skip in SetUp also keeps the test body
        // from running.
        if (geteuid() != 0) GTEST_SKIP() << "runs steps as another user: needs root";
        std::string why;
        ASSERT_TRUE(UserProcess::lookUp("nobody", NOBODY, NOBODY, owner_, why)) << why;
        // The step's user must be able to pass through the temporary directory to reach home_
        // beneath it.
        ASSERT_EQ(0, chmod(dir_.path().c_str(), 0755));
        home_ = dir_.mkdir("home", 0700);
        // mkdir made the directory as root with mode 0700, so until it changes hands the step
        // could neither enter it nor create its output there.
        ASSERT_EQ(0, chown(home_.c_str(), NOBODY, NOBODY));
    }
    // argv must hold at least one word, as its first is also the path to run. Output and error go
    // to separate files in home_, so a test can tell the streams apart.
    StepLaunch launch(std::vector<std::string> argv) {
        StepLaunch l;
        l.owner = owner_;
        l.path = argv[0];
        l.argv = argv;
        l.env = {"PATH=/usr/bin:/bin"};
        l.directory = home_;
        l.input = "/dev/null";
        l.output = home_ + "/out";
        l.error = home_ + "/err";
        return l;
    }
    struct Outcome {
        // Stays -2 when the start itself fails, which matches neither the 1 expected of a program
        // that runs nor the 0 expected of a failed set-up.
        int exec = -2; // awaitExec
        std::string why;
        int status = -1;
        struct rusage usage {};
    };
    // Starts the step, waits for its exec to succeed or fail, then for its end. Each wait is
    // bounded at ten seconds, so a step that hangs becomes a test failure and does not block the
    // whole run.
    Outcome run(const StepLaunch& l) {
        Outcome o;
        StepProcess p(l);
        Event ended;
        int pid = p.start(&ended);
        EXPECT_GT(pid, 0);
        if (pid <= 0) return o;
        // The tests expect 1 once the program runs, and 0 with the reason in why when the set-up
        // or the exec failed.
        o.exec = p.awaitExec(10000, o.why);
        // The negative pid signals the process group of that number, so children the step left in
        // it die too. The second wait then picks up the end that the kill causes.
        if (!ended.wait(10000, &o.status)) {
            ::kill(-pid, SIGKILL);
            ended.wait(10000, &o.status);
            ADD_FAILURE() << "the step did not end";
        }
        // Read only after the end was waited for, when the child's totals are final.
        o.usage = p.usage();
        return o;
    }

    qdtest::TempDir dir_;
    std::string home_;
    UserProcess::Identity owner_;
};

TEST_F(RunStep, AsItsOwnerWithItsDirectoryEnvironmentMaskAndLimits) {
    // Each command prints one piece of the set-up, in the order of the expected text further down;
    // the last one writes to standard error to show that it goes to a file of its own.
    StepLaunch l = launch({"/bin/sh", "-c",
                           "id -u; id -g; id -G; pwd; echo \"$FOO|$HOME\"; ulimit -n; umask; "
                           "echo oops >&2"});
    l.env.push_back("FOO=a b");
    l.env.push_back("HOME=/nonexistent");
    // A file created with 0666 under this mask gets 0666 & ~027 = 0640, the mode checked at the
    // end. The shell prints the mask as 0027.
    l.umask = 027;
    // Soft limit 64, hard limit 128. Plain ulimit -n reports the soft one, hence the 64 in the
    // output.
    l.limits.push_back({RLIMIT_NOFILE, {64, 128}});
    Outcome o = run(l);
    EXPECT_EQ(1, o.exec) << o.why;
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0) << o.status;
    // The supplementary groups are the owner's only, not the daemon's.
    EXPECT_EQ("65534\n65534\n65534\n" + home_ + "\na b|/nonexistent\n64\n0027\n",
              slurp(home_ + "/out"));
    EXPECT_EQ("oops\n", slurp(home_ + "/err"));
    struct stat st {};
    ASSERT_EQ(0, stat((home_ + "/out").c_str(), &st));
    EXPECT_EQ(NOBODY, st.st_uid);
    EXPECT_EQ(0640u, st.st_mode & 0777);
}

TEST_F(RunStep, OutputIsAppendedSoStepsCanShareAFile) {
    StepLaunch l = launch({"/bin/echo", "one"});
    // Both streams now name one file, and the second run opens it again. Were it truncated on
    // opening, only "two" would be left.
    l.error = l.output;
    run(l);
    l.argv = {"/bin/echo", "two"};
    run(l);
    EXPECT_EQ("one\ntwo\n", slurp(l.output));
}

TEST_F(RunStep, ASetUpThatFailsSaysWhatFailed) {
    // Made by root and left in root's hands with mode 0700, so the step's owner can neither enter
    // it nor create files in it.
    std::string root_only = dir_.mkdir("root-only", 0700);
    std::string fifo = home_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, chown(fifo.c_str(), NOBODY, NOBODY));
    // Each case spoils one part of a launch of /bin/true that would otherwise succeed. The exit
    // code tells the stages apart: 126 when a set-up step failed, 127 when the program itself
    // could not be run.
    struct Case {
        const char* what;
        std::function<void(StepLaunch&)> change;
        const char* why;
        int exit_code;
    } cases[] = {
        {"a directory the owner cannot enter", [&](StepLaunch& l) { l.directory = root_only; },
         "cannot change to the initial directory: Permission denied", 126},
        {"an output file where the owner may not write",
         [&](StepLaunch& l) { l.output = root_only + "/out"; },
         "cannot open the output file: Permission denied", 126},
        {"an error file where the owner may not write",
         [&](StepLaunch& l) { l.error = root_only + "/err"; },
         "cannot open the error file: Permission denied", 126},
        {"no input file", [&](StepLaunch& l) { l.input = home_ + "/missing"; },
         "cannot open the input file: No such file or directory", 126},
        // Nothing would read it: the start does not wait for a reader.
        {"a FIFO without a reader as output", [&](StepLaunch& l) { l.output = fifo; },
         "cannot open the output file: No such device or address", 126},
        {"a limit above what the system allows",
         [&](StepLaunch& l) {
             // 2^40 descriptors is beyond the kernel's own ceiling for this limit, so setting it
             // is refused even to a privileged process.
             l.limits.push_back({RLIMIT_NOFILE, {1L << 40, 1L << 40}});
         },
         "cannot set a resource limit: Operation not permitted", 126},
        {"no program", [&](StepLaunch& l) { l.path = home_ + "/missing"; },
         "cannot run the program: No such file or directory", 127},
    };
    for (const Case& c : cases) {
        StepLaunch l = launch({"/bin/true"});
        c.change(l);
        Outcome o = run(l);
        // A failure is seen twice: awaitExec returns 0 with the reason, and the child still ends
        // with an exit code that has to be collected like any other.
        EXPECT_EQ(0, o.exec) << c.what;
        EXPECT_EQ(c.why, o.why) << c.what;
        EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == c.exit_code)
            << c.what << ": " << o.status;
    }
    // Nothing was made as root where the owner may not.
    struct stat st {};
    // The test runs as root, which may look inside the directory, so a failing stat means that the
    // file does not exist and not that access was denied.
    EXPECT_NE(0, stat((root_only + "/out").c_str(), &st));
    EXPECT_NE(0, stat((root_only + "/err").c_str(), &st));
}

TEST_F(RunStep, AFifoAsInputDoesNotHoldTheStart) {
    std::string fifo = home_ + "/fifo";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(0, chown(fifo.c_str(), NOBODY, NOBODY));
    StepLaunch l = launch({"/bin/true"});
    // A plain blocking open of a FIFO for reading waits for a writer, and none ever comes here.
    // Reaching exec shows that the open did not wait.
    l.input = fifo;
    Outcome o = run(l);
    EXPECT_EQ(1, o.exec) << o.why;
    EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
}

TEST_F(RunStep, TheJobCommandFileGoesToTheShellAsSubmitted) {
    // The shell takes /dev/fd/3 as the script to read, so only the two words after it count as
    // parameters: $# is 2 and "second word" stays whole.
    StepLaunch l = launch({"/bin/sh", "/dev/fd/3", "first", "second word"});
    // The text is readable at descriptor 3 in the child. Its "# @quend" line is an ordinary
    // comment to the shell.
    l.script = "#!/bin/sh\n# @quend queue\necho \"$# $1|$2\"\nid -u\n";
    Outcome o = run(l);
    EXPECT_EQ(1, o.exec) << o.why;
    EXPECT_EQ("2 first|second word\n65534\n", slurp(l.output));
}

TEST_F(RunStep, ItsUsageIsMeasured) {
    // The loop uses only shell built-ins, so the processor time is spent in the step's own
    // process, enough of it to show in the microsecond sum.
    StepLaunch l = launch({"/bin/sh", "-c", "i=0; while [ $i -lt 200000 ]; do i=$((i + 1)); done"});
    Outcome o = run(l);
    long us = o.usage.ru_utime.tv_sec * 1000000L + o.usage.ru_utime.tv_usec +
              o.usage.ru_stime.tv_sec * 1000000L + o.usage.ru_stime.tv_usec;
    EXPECT_GT(us, 0);
    EXPECT_GT(o.usage.ru_maxrss, 0);
}

// Steps start while others start and end on other threads, as in a startd
// whose slots fill at once: each one's exec and end are seen, and the
// child, which may run in the daemon's memory, leaves the daemon's
// descriptors as they were.
TEST_F(RunStep, ManyStartedAtOnceEachEndsAndLeavesTheDaemonAlone) {
    // The first start opens what the process keeps for its children.
    run(launch({"/bin/true"}));
    // Taken after that first run, as otherwise descriptors opened once and kept would look like a
    // leak at the end.
    std::vector<int> before = open_descriptors();
    // Shared by the four threads, hence atomic.
    std::atomic<int> ran{0}, failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            // Four threads of 25 runs make the 100 expected below. Odd i runs /bin/true and even i
            // /bin/false, so in each thread 12 runs must end with 0 and 13 with 1; a status
            // delivered to the wrong step is likely to show.
            for (int i = 0; i < 25; i++) {
                StepLaunch l = launch({i % 2 ? "/bin/true" : "/bin/false"});
                Outcome o = run(l);
                bool ok =
                    o.exec == 1 && WIFEXITED(o.status) && WEXITSTATUS(o.status) == (i % 2 ? 0 : 1);
                (ok ? ran : failed)++;
            }
        });
    // All steps must be over before the descriptors are listed again, since a start under way may
    // hold some for a moment.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(100, ran.load());
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(before, open_descriptors());
}

// Name and uid must agree, so a job from a machine with other user numbers is refused and not run
// as somebody else. On success the identity is filled from the password file, such as the home
// directory.
TEST(UserIdentity, TheUserMustBeThePasswordFilesOne) {
    UserProcess::Identity id;
    std::string why;
    EXPECT_FALSE(UserProcess::lookUp("nobody", 1234, 1234, id, why));
    EXPECT_EQ("user nobody has uid 65534 on this machine, not 1234", why);
    EXPECT_FALSE(UserProcess::lookUp("no-such-user-here", 1234, 1234, id, why));
    EXPECT_EQ("there is no user no-such-user-here on this machine", why);
    ASSERT_TRUE(UserProcess::lookUp("root", 0, 0, id, why)) << why;
    EXPECT_EQ("/root", id.home);
}

// Quotes and backslashes group characters as in a shell, but nothing is expanded or run:
// "$HOME;rm" stays one literal word. An empty pair of quotes is an empty word, a backslash within
// single quotes is kept, and quoted text touching plain text joins it, so x"y z"w gives "xy zw".
TEST(Arguments, WordsAsTheUserWroteThem) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"-c \"exit 3\"", {"-c", "exit 3"}},
        {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
        {"\"\" ''", {"", ""}},
        {"\"say \\\"hi\\\"\" 'no \\escape'", {"say \"hi\"", "no \\escape"}},
        {"$HOME;rm -rf /", {"$HOME;rm", "-rf", "/"}},
        {"x\"y z\"w", {"xy zw"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.words, qd_split_arguments(c.text)) << c.text;
}

// A job as qdsubmit makes it from a job command file.
class Launch : public ::testing::Test {
  protected:
    // The job comes with a reference under JobCommandFile::LABEL, which the caller must drop. On
    // failure the result is null and the error's text goes into the test's message.
    Job* parse(const char* text) {
        SubmitEnvironment env;
        env.uid = env.gid = (int)NOBODY;
        env.user = "nobody";
        env.group = "nogroup";
        env.shell = "/usr/sbin/nologin";
        env.host = "node1";
        env.cwd = "/home/nobody/work";
        env.umask = "022";
        QdError* err = nullptr;
        Job* j = JobCommandFile::parse("job.cmd", text, std::strlen(text), env, &err);
        EXPECT_NE(nullptr, j) << (err ? err->text().data() : "");
        delete err;
        if (j) {
            // Parsing gives the job no number that a test could rely on. Host node1, job 4 and
            // step 0 make the step id node1.4.0 expected in the environment.
            j->number = 4;
            j->scheddHost = "node1";
        }
        return j;
    }
    Step* step(Job* j, int n) { return j->stepList()->steps.at(n); }
};

TEST_F(Launch, AProgramWithItsFilesLimitsAndEnvironment) {
    Job* j = parse("# @quend executable = bin/sim\n"
                   "# @quend arguments = -n 4 \"a b\"\n"
                   "# @quend initialdir = run\n"
                   "# @quend input = in.dat\n"
                   "# @quend output = /tmp/sim.out\n"
                   "# @quend environment = LANG=C; HOME=/elsewhere\n"
                   "# @quend data_limit = 2 gb, 1 gb\n"
                   "# @quend nofile_limit = 100\n"
                   "# @quend wall_clock_limit = 1:00, 30\n"
                   "# @quend queue\n");
    ASSERT_NE(nullptr, j);
    StepLaunch l;
    std::string why;
    ASSERT_TRUE(StepLaunch::of(*j, *step(j, 0), l, why)) << why;
    EXPECT_EQ(NOBODY, l.owner.uid);
    // The relative initialdir is taken from the submit directory, and the relative program from
    // the result. argv[0] keeps the path as the user wrote it.
    EXPECT_EQ("/home/nobody/work/run/bin/sim", l.path);
    EXPECT_EQ((std::vector<std::string>{"bin/sim", "-n", "4", "a b"}), l.argv);
    EXPECT_EQ("/home/nobody/work/run", l.directory);
    EXPECT_EQ("/home/nobody/work/run/in.dat", l.input);
    EXPECT_EQ("/tmp/sim.out", l.output);
    // The job names no error file, so that stream goes to /dev/null.
    EXPECT_EQ("/dev/null", l.error);
    EXPECT_EQ(022u, l.umask);
    EXPECT_TRUE(l.script.empty());
    // The user's own entries come first and win: HOME is /elsewhere and no second HOME follows.
    // The rest is filled in from the job's user and step.
    EXPECT_EQ(
        (std::vector<std::string>{"LANG=C", "HOME=/elsewhere", "USER=nobody", "LOGNAME=nobody",
                                  "SHELL=/usr/sbin/nologin", "PATH=/usr/local/bin:/usr/bin:/bin",
                                  "QUEND_STEP_ID=node1.4.0"}),
        l.env);
    // Only limits the job sets appear. The file gives the hard value before the soft one, so "2
    // gb, 1 gb" is a hard limit of 2 << 30 bytes and a soft one of 1 << 30.
    ASSERT_EQ(2u, l.limits.size());
    EXPECT_EQ(RLIMIT_DATA, l.limits[0].resource);
    EXPECT_EQ(2UL << 30, l.limits[0].value.rlim_max);
    EXPECT_EQ(1UL << 30, l.limits[0].value.rlim_cur);
    EXPECT_EQ(RLIMIT_NOFILE, l.limits[1].resource);
    // A single value serves as the soft limit as well.
    EXPECT_EQ(100u, l.limits[1].value.rlim_cur);
    // "1:00" is minutes and seconds, thus 60 seconds. Wall-clock time has no resource limit in the
    // system, so it travels in fields of its own.
    EXPECT_EQ(60, l.wallClockHard);
    EXPECT_EQ(30, l.wallClockSoft);
    j->rel_ref(JobCommandFile::LABEL);
}

TEST_F(Launch, WithoutAnExecutableTheJobCommandFileRunsInItsShell) {
    const char* text = "#!/bin/sh\n"
                       "# @quend shell = /bin/bash\n"
                       "# @quend arguments = x\n"
                       "# @quend queue\n"
                       "echo hi\n";
    Job* j = parse(text);
    ASSERT_NE(nullptr, j);
    StepLaunch l;
    std::string why;
    ASSERT_TRUE(StepLaunch::of(*j, *step(j, 0), l, why)) << why;
    // The shell keyword wins over both the "#!" line and the submitter's login shell, which is
    // /usr/sbin/nologin here.
    EXPECT_EQ("/bin/bash", l.path);
    EXPECT_EQ((std::vector<std::string>{"/bin/bash", "/dev/fd/3", "x"}), l.argv);
    // The whole text is kept, keyword lines included, so that the shell sees the file just as it
    // was submitted.
    EXPECT_EQ(text, l.script);
    j->rel_ref(JobCommandFile::LABEL);
}

TEST_F(Launch, AnOwnerThisMachineDoesNotKnowCannotRun) {
    Job* j = parse("# @quend executable = /bin/true\n# @quend queue\n");
    ASSERT_NE(nullptr, j);
    // Changed after parsing, as if the job came from a machine where nobody has another number.
    // The launch must refuse it with the message of the identity check.
    j->credential()->uid = 4242;
    StepLaunch l;
    std::string why;
    EXPECT_FALSE(StepLaunch::of(*j, *step(j, 0), l, why));
    EXPECT_EQ("user nobody has uid 65534 on this machine, not 4242", why);
    j->rel_ref(JobCommandFile::LABEL);
}

} // namespace
