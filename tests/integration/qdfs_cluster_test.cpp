// qdfs against a test cluster: the fair-share figures of steps that ran and
// finished, their save and reset by an administrator (refused for other
// users), the history kept across a restart of the negotiator, the
// answers of a cluster without fair share, and the option table.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../common/OptionTable.h"
#include "../common/TempDir.h"
#include "Cluster.h"
#include "ClusterTable.h"
#include "Harness.h"

namespace {

using namespace std::chrono_literals;
using qdtest::Cluster;
using qdtest::Result;
using Args = std::vector<std::string>;

// Runs qdfs as a child process against daemons that a test starts and compares its exit code and
// text with whole expected messages. Usage comes in on two paths: the FairShare fixture submits a
// real step that burns CPU, while the FairShareUsage test hands reports to the negotiator through
// a helper program. Both are then read back as a listing whose date line is masked. Settings are
// made before the daemon they concern is started, and a daemon is stopped before another takes its
// port. The option table at the end works on a cluster without a negotiator.
const uid_t NOBODY = 65534;
// Compared literally in the long help and, once quoted, as a pattern in the option table, so the
// spaces inside the brackets count.
const std::string USAGE = "Usage: qdfs [ -? | -H | -v | -s savedir | -r [savedfile] | [ -u "
                          "userlist ] [ -g grouplist ] ]\n";
const std::string SENT = "qdfs: request has been sent to Quendar.\n";
// The tests look for refusals in out, not in err, and expect exit code 1 with them.
const std::string NOT_ADMIN =
    "qdfs: 2512-025 Only the Quendar administrator is permitted to issue this command.\n";
const std::string SEE_LOG = "qdfs: Check the central manager log for more information.\n";
// The dashes give the column widths: 20, 5, 16 and 11, with one blank between. Expected rows must
// be padded to match, names and types to the left, figures to the right.
const std::string HEADER = "\nName                 Type  Allocated Shares Used Shares\n"
                           "-------------------- ----- ---------------- -----------\n";

// Without uid the command keeps the identity that Cluster::command gives it, which the tests rely
// on as an administrator's. NOBODY is passed to act as an ordinary user.
Result qdfs(const Cluster& c, const Args& args, std::optional<uid_t> uid = std::nullopt) {
    Args argv = {qdtest::program("qdfs")};
    argv.insert(argv.end(), args.begin(), args.end());
    qdtest::Command cmd = c.command(argv);
    // User and group are changed together, so that the command does not keep the test's own group
    // while it runs as another user.
    if (uid) {
        cmd.uid = *uid;
        cmd.gid = *uid;
    }
    return qdtest::run(cmd);
}

// The listing with its first line, the date and time of the answer, masked.
std::string masked(const std::string& out) {
    // Text without such a first line passes through unchanged, so an error message in place of a
    // listing shows up whole in a failed comparison.
    return std::regex_replace(out, std::regex("^Current Time: [^\n]*\n"), "Current Time: *\n");
}

// The defaults repeat the values set by fair_share_configuration; a test that configures other
// totals has to pass them here.
std::string listing(const std::string& rows, int total = 100, int interval = 24) {
    return "Current Time: *\nFAIR_SHARE_TOTAL_SHARES = " + std::to_string(total) +
           "\nFAIR_SHARE_INTERVAL = " + std::to_string(interval) + " hours\n" + HEADER + rows;
}

// Waits at most timeout until ready() holds.
template <class F> bool eventually(F ready, std::chrono::milliseconds timeout = 20s) {
    // The steady clock keeps the limit right when the system's time is changed during the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The condition is tested before the deadline, so it is tried at least once even with a
        // timeout of zero. A slow ready() is not interrupted and can make the wait longer than
        // timeout.
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// Gives two users and two groups a share, 40 + 10 + 30 + 5 = 85 of the 100 in total. Call it
// before the negotiator is started; the expected listings depend on these numbers.
void fair_share_configuration(Cluster& c) {
    c.set("FAIR_SHARE_TOTAL_SHARES", "100");
    c.set("FAIR_SHARE_INTERVAL", "24");
    // User nouse gets no fair_shares and is absent from the expected listings. The group with the
    // long name has 24 characters, four more than its column, to show that a name is printed whole
    // and moves the rest of its row to the right.
    c.addLines("[user nobody]\nfair_shares = 40\n\n[user root]\nfair_shares = 10\n\n"
               "[user nouse]\n\n[group research]\nfair_shares = 30\n\n"
               "[group a_group_with_a_long_name]\nfair_shares = 5\n");
}

// A cluster of one machine where nobody ran a step that used CPU.
class FairShare : public ::testing::Test {
  protected:
    // Sets the configuration first, then prepares the directories, then starts negotiator, schedd
    // and startd. A failed ASSERT in here keeps the test body from running.
    void SetUp() override {
        fair_share_configuration(cluster_);
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.set("STARTD_RUNS_HERE", "true");
        cluster_.set("NEGOTIATOR_INTERVAL", "1");
        // The job is submitted by nobody from this directory, so another user than the test's must
        // be able to enter and read it.
        ASSERT_EQ(0, chmod(work_.path().c_str(), 0755));
        // Giving a directory to another user takes root's rights; run without them, the fixture
        // fails at this point.
        ASSERT_EQ(0, chown(work_.path().c_str(), NOBODY, NOBODY));
        // Snapshots go here. The directory stays with the test's user, and others may read it but
        // not write to it.
        ASSERT_EQ(0, chmod(saves_.path().c_str(), 0755));
        // The address is kept because the test stops this daemon later; the child itself belongs
        // to the cluster.
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
        cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }
    // Submits one step as nobody in group research, the source of the used shares in USED. The
    // loop counts within the shell itself, so the CPU time is that of the step's own process. A
    // failed ASSERT leaves just this helper, and the calling test goes on.
    void runBusyStep() {
        std::string p =
            work_.write("busy.cmd", "# @quend executable = /bin/sh\n"
                                    "# @quend arguments = -c \"i=0; while [ $i -lt 200000 ]; do "
                                    "i=$((i+1)); done\"\n"
                                    "# @quend group = research\n"
                                    "# @quend queue\n");
        // The file was written by the test's user; it is handed to nobody, who submits it.
        ASSERT_EQ(0, chown(p.c_str(), NOBODY, NOBODY));
        qdtest::Command c = cluster_.command({qdtest::program("qdsubmit"), "-s", "busy.cmd"});
        // The command file is named without a directory, so qdsubmit finds it through this working
        // directory.
        c.cwd = work_.path();
        c.uid = NOBODY;
        c.gid = NOBODY;
        Result r = qdtest::run(c, 60s);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err << cluster_.log("ScheddLog");
    }
    // Waits until qdfs lists what is expected; the last listing otherwise.
    std::string waitForListing(const std::string& expected, const Args& args = {}) {
        std::string last;
        // The outcome of the wait is dropped on purpose: the caller compares the returned text,
        // and a timeout then shows the listing that differed instead of a bare false.
        eventually([&] {
            Result r = qdfs(cluster_, args);
            last = masked(r.out);
            return r.exit_code == 0 && last == expected;
        });
        return last;
    }
    Cluster cluster_;
    qdtest::TempDir work_;
    qdtest::TempDir saves_;
    qdtest::Child* negotiator_ = nullptr;
};

// One step accounts for the whole usage, so its user and its group each stand at the full 100 of
// 100 shares, and the others at 0. Users come before groups, both in order of name.
const std::string USED = "nobody               user                40         100\n"
                         "root                 user                10           0\n"
                         "a_group_with_a_long_name group                5           0\n"
                         "research             group               30         100\n";
// The same rows with nothing used. Names stay listed because they have a share, not because they
// used CPU.
const std::string CLEARED = "nobody               user                40           0\n"
                            "root                 user                10           0\n"
                            "a_group_with_a_long_name group                5           0\n"
                            "research             group               30           0\n";

// One long sequence: each part starts from the figures the part before it left, so the order of
// the blocks matters. The state goes from CLEARED to USED, by reset to CLEARED, and by restore
// back to USED.
TEST_F(FairShare, FiguresOfFinishedStepsSavedResetAndKept) {
    // Before any step ended nothing is used.
    EXPECT_EQ(waitForListing(listing(CLEARED)), listing(CLEARED));
    runBusyStep();
    // Polled, because the usage can reach the negotiator some time after qdsubmit has returned.
    EXPECT_EQ(waitForListing(listing(USED)), listing(USED)) << cluster_.log("NegotiatorLog");
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "of nobody (group research) used"));

    // Selections: users, groups, both.
    Result u = qdfs(cluster_, {"-u", "nobody", "nosuchuser"});
    // The unknown name nosuchuser yields neither a row nor an error line.
    EXPECT_EQ(masked(u.out), listing("nobody               user                40         100\n"));
    // Run as nobody: asking for figures is open to users who may not save or reset, even for the
    // figures of root.
    Result ug = qdfs(cluster_, {"-u", "root", "-g", "research"}, NOBODY);
    EXPECT_EQ(ug.exit_code, 0);
    EXPECT_EQ(masked(ug.out), listing("root                 user                10           0\n"
                                      "research             group               30         100\n"));

    // Only administrators save and reset.
    Result save_refused = qdfs(cluster_, {"-s", saves_.path()}, NOBODY);
    EXPECT_EQ(save_refused.exit_code, 1);
    EXPECT_EQ(save_refused.out, NOT_ADMIN);
    Result reset_refused = qdfs(cluster_, {"-r"}, NOBODY);
    EXPECT_EQ(reset_refused.exit_code, 1);
    EXPECT_EQ(reset_refused.out, NOT_ADMIN);
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Refused a fair-share reset of nobody on"));
    // The refused reset must not have cleared the history before it was turned down.
    EXPECT_EQ(masked(qdfs(cluster_, {}).out), listing(USED));

    Result save = qdfs(cluster_, {"-s", saves_.path()});
    EXPECT_EQ(save.exit_code, 0) << save.out;
    std::smatch m;
    // The match must cover the whole output, and its one group takes the path of the snapshot. The
    // negotiator picks the number at the end of the name, so the test has to read it from here.
    ASSERT_TRUE(std::regex_match(save.out, m,
                                 std::regex("qdfs: The fair share history was saved in (" +
                                            saves_.path() + "/fair_share\\.[0-9]+)\\.\n")))
        << save.out;
    // Copied out as a string of its own, since the match merely points into save.out.
    std::string saved = m[1];

    Result reset = qdfs(cluster_, {"-r"});
    EXPECT_EQ(reset.exit_code, 0);
    EXPECT_EQ(reset.out, SENT);
    // Read once and without polling: a reset has to be in effect by the time qdfs has returned.
    // The same holds for the restore below.
    EXPECT_EQ(masked(qdfs(cluster_, {}).out), listing(CLEARED));

    Result restore = qdfs(cluster_, {"-r", saved});
    EXPECT_EQ(restore.exit_code, 0) << restore.out;
    EXPECT_EQ(restore.out, SENT);
    // The 100 shares come back from the file alone, as the listing before showed the history
    // empty.
    EXPECT_EQ(masked(qdfs(cluster_, {}).out), listing(USED));

    // What cannot be restored or saved changes nothing.
    Result missing = qdfs(cluster_, {"-r", saves_.file("nothing")});
    EXPECT_EQ(missing.exit_code, 1);
    // The system's reason for the failed open travels back to the user of qdfs, followed by the
    // hint at the log.
    EXPECT_EQ(missing.out, "qdfs: The fair share history was not reset: cannot open " +
                               saves_.file("nothing") + ": No such file or directory.\n" + SEE_LOG);
    std::string junk = saves_.write("junk", "QFS1 12\nuser alice many 0\n");
    Result bad = qdfs(cluster_, {"-r", junk});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.out, "qdfs: The fair share history was not reset: " + junk +
                           " is no fair-share snapshot: line 2 is not a fair-share history "
                           "line.\n" +
                           SEE_LOG);
    // A relative directory is refused rather than taken from some daemon's working directory.
    Result relative = qdfs(cluster_, {"-s", "saves"});
    EXPECT_EQ(relative.exit_code, 1);
    EXPECT_EQ(relative.out, "qdfs: The fair share history was not saved: the directory "
                            "\"saves\" is no absolute path.\n" +
                                SEE_LOG);
    // A restore that fails halfway through a file must leave the old history in place, not an
    // empty or partial one.
    EXPECT_EQ(masked(qdfs(cluster_, {}).out), listing(USED));

    // The history outlives the negotiator.
    Result stopped = cluster_.stopDaemon(*negotiator_);
    // The negotiator has to end in good order before its successor is started on the same port.
    EXPECT_EQ(stopped.exit_code, 0);
    cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    // The new process has received no usage report, so these figures can come just from what the
    // old one had stored.
    EXPECT_EQ(masked(qdfs(cluster_, {}).out), listing(USED));
}

// Only a schedd's daemon reports usage: a user cannot charge another. A
// report tried again is counted once.
TEST(FairShareUsage, OnlySchedds) {
    Cluster c;
    fair_share_configuration(c);
    // Marks this host as a schedd's without starting one; the helper program plays the schedd's
    // part.
    c.set("SCHEDD_RUNS_HERE", "true");
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    auto report = [&](const std::string& step, const std::string& owner,
                      std::optional<uid_t> uid = std::nullopt) {
        // Step and owner vary, while group and amount are the same in each report, which makes the
        // resulting shares easy to work out.
        qdtest::Command cmd =
            c.command({qdtest::program("qdtest_report_usage"), step, owner, "research", "30"});
        if (uid) {
            cmd.uid = *uid;
            cmd.gid = *uid;
        }
        return qdtest::run(cmd);
    };
    Result user = report("forged.1.0", "root", NOBODY);
    // The helper exits with 0 even when the report is refused; the 0 or 1 it prints carries the
    // answer.
    EXPECT_EQ(user.exit_code, 0) << user.err;
    EXPECT_EQ(user.out, "0\n");
    EXPECT_TRUE(c.waitForLog("NegotiatorLog", "Refused the usage of step forged.1.0 from "));
    // Nothing may have been charged to root by the refused report.
    EXPECT_EQ(masked(qdfs(c, {"-u", "root", "nobody"}).out),
              listing("nobody               user                40           0\n"
                      "root                 user                10           0\n"));
    // root on a schedd's host speaks for its schedd.
    for (const char* step : {"node.1.0", "node.2.0", "node.2.0"}) {
        // The first report charges root, the other two charge nobody for one and the same step.
        // Turning the name into a std::string compares the text, not the pointers.
        Result daemon = report(step, step == std::string("node.1.0") ? "root" : "nobody");
        EXPECT_EQ(daemon.exit_code, 0) << daemon.err;
        // The repeated report is answered with 1 as well, so a schedd that tries again learns that
        // its usage is recorded.
        EXPECT_EQ(daemon.out, "1\n");
    }
    EXPECT_TRUE(c.waitForLog("NegotiatorLog", "The usage of step node.2.0 was counted already."));
    // Root and nobody stand at 30 each of 60, so each has used 50 of the 100 shares. Had the
    // repeat been counted, nobody would hold 60 of 90 and the two figures would differ.
    EXPECT_EQ(masked(qdfs(c, {"-u", "root", "nobody"}).out),
              listing("nobody               user                40          50\n"
                      "root                 user                10          50\n"));
}

TEST(FairShareAnswers, ClusterWithoutFairShareOrAnotherScheduler) {
    Cluster c;
    Result down = qdfs(c, {});
    EXPECT_EQ(down.exit_code, 1);
    EXPECT_EQ(down.out, "qdfs: 2512-041 Failed to connect to Quendar.\n");
    // Started without the fair-share settings, so the same query now meets a negotiator that
    // answers but has the function switched off.
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    Result off = qdfs(c, {});
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_EQ(off.out, "qdfs: 2512-710 Support for fair share scheduling is not enabled.\n");
    Result off_save = qdfs(c, {"-s", "/tmp"});
    EXPECT_EQ(off_save.exit_code, 1);
    // A save is refused with a text of its own that names the keyword, unlike the query above.
    EXPECT_EQ(off_save.out,
              "qdfs: Fair share scheduling is not enabled (FAIR_SHARE_TOTAL_SHARES).\n");
}

TEST(FairShareAnswers, OtherSchedulerAndCoreSpanTable) {
    Cluster c;
    fair_share_configuration(c);
    c.set("SCHEDULER_TYPE", "API");
    qdtest::Child& n = c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    Result api = qdfs(c, {});
    EXPECT_EQ(api.exit_code, 1);
    EXPECT_EQ(api.out, "qdfs: The scheduler in use does not support this function. This "
                       "function is only available under the \"BACKFILL\" scheduler.\n");
    // The next negotiator uses the same port, and the changed settings are made while none is
    // running.
    c.stopDaemon(n);
    c.set("SCHEDULER_TYPE", "BACKFILL");
    c.set("CORE_SPAN_SUPPORT", "true");
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    Result cs = qdfs(c, {"-g", "research"});
    EXPECT_EQ(cs.exit_code, 0);
    // Written out in full because listing() has the header without the additional column.
    EXPECT_EQ(masked(cs.out),
              "Current Time: *\nFAIR_SHARE_TOTAL_SHARES = 100\nFAIR_SHARE_INTERVAL = 24 hours\n"
              "\nName                 Type  Allocated Shares Used Shares CS Used Shares\n"
              "-------------------- ----- ---------------- ----------- --------------\n"
              "research             group               30           0              0\n");
}

using qdtest::OptionCase;
using qdtest::quoted;

// Strings in one source file are initialised from top to bottom, so USAGE has to stay above this
// one, and this one above the table.
const std::string EXTENDED =
    USAGE + "\nOptions:\n\n -?  Provides a short usage message.\n\n"
            " -H  Provides extended help information.\n\n"
            " -v  Displays the name of the command, release number, service level,\n"
            "     service level date, and lowest level of the operating system to\n"
            "     run this release.\n\n"
            " -s savedir\n\n"
            "     Saves a snapshot of the historic CPU data in the specified directory.\n"
            "     The central manager must be able to write to the savedir directory.\n"
            "     The directory does not need to be accessible on the node where the\n"
            "     command is issued.\n\n"
            " -r [savedfile]\n\n"
            "     Resets fair share scheduling by either clearing all historic CPU data,\n"
            "     or restoring fair share scheduling to a state corresponding to a file\n"
            "     previously saved by the qdfs -s command. The savedfile file must be\n"
            "     readable by the central manager. A full path name should be specified\n"
            "     for the file. The file does not need to be accessible on the node where\n"
            "     the command is issued.\n\n"
            " -u userlist\n\n"
            "     Is a blank-delimited list of users. Fair share allocation and\n"
            "     utilization information for these users will be displayed.\n\n"
            " -g grouplist\n\n"
            "     Is a blank-delimited list of Quendar groups. Fair share allocation\n"
            "     and utilization information for these groups will be displayed.\n\n";

// The table's expectations are patterns, as the one for -v shows, so the brackets and question
// mark of the usage text have to be quoted to stand for themselves.
const std::string U = quoted(USAGE);

// No negotiator runs: nothing of the table may reach one.
class Options : public ClusterTable<OptionCase> {};

TEST_P(Options, Table) {
    const OptionCase& c = GetParam();
    // The fixture's base provides the cluster; the case brings the arguments, the exit code and
    // the pattern.
    qdtest::expect_option_case(c, qdfs(*cluster, c.args));
}

// The usage text appears with exit code 0 when asked for by -? and with 1 when it reports a
// mistake. Saving, resetting and selecting exclude one another in either order. A list option
// without names gets its own message before the usage, while non-ASCII bytes end the run without
// it. The last two cases are valid and get as far as the connection, where query and reset fail
// with different texts.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{{"-?"}, 0, U}, OptionCase{{"-H"}, 0, quoted(EXTENDED)},
        OptionCase{{"-v"}, 0, "qdfs             \\S+  \\S+  \\S+  \\S+  212\n"},
        // Options are read in order: what comes first decides.
        OptionCase{{"-?", "-x"}, 0, U}, OptionCase{{"-x", "-?"}, 1, U}, OptionCase{{"-s"}, 1, U},
        OptionCase{{"-s", "/d", "-r"}, 1, U}, OptionCase{{"-r", "-s", "/d"}, 1, U},
        OptionCase{{"-u", "a", "-r"}, 1, U}, OptionCase{{"-g", "a", "-s", "/d"}, 1, U},
        OptionCase{{"-r", "/f", "-u", "a"}, 1, U}, OptionCase{{"-s", "/d", "-g", "b"}, 1, U},
        OptionCase{{"-z"}, 1, U}, OptionCase{{"word"}, 1, U},
        OptionCase{{"-u"},
                   1,
                   "qdfs: 2512-251 No userlist was specified\\. A userlist is required with the "
                   "-u option\\.\n" +
                       U},
        OptionCase{{"-u", "a", "-g"},
                   1,
                   "qdfs: 2512-848 No grouplist was specified\\. grouplist is required with "
                   "the -g option\\.\n" +
                       U},
        OptionCase{{"-u", "caf\xc3\xa9"},
                   1,
                   "qdfs: 2512-297 The arguments of this command contain characters not in the "
                   "ASCII character set\\. Exiting\\.\n"},
        // Without a negotiator the query and the save fail.
        OptionCase{{"-u", "a", "-g", "b"}, 1, "qdfs: 2512-041 Failed to connect to Quendar\\.\n"},
        OptionCase{{"-r", "/f"},
                   1,
                   "qdfs: The request could not be sent to Quend_negotiator: [^\n]*\\.\n"}));

} // namespace
