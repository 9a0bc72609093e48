// qdq -l against a running cluster: a job of two steps submitted with
// qdsubmit to Quend_schedd, listed long through the central manager and,
// with -x, by the schedd itself.
#include <gtest/gtest.h>

#include <cctype>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"

namespace {

using qdtest::Cluster;
using qdtest::Result;

// Two queue statements make two steps, prepare and solve, and solve names prepare in its
// dependency. The golden files hold the long listing of exactly this text, so a keyword changed
// here means both of them have to be written again.
const char* const JOB = "#!/bin/sh\n"
                        "# @quend job_name = nightly\n"
                        "# @quend cluster_input_file = /home/in.dat, /scratch/in.dat\n"
                        "# @quend step_name = prepare\n"
                        "# @quend class = short\n"
                        "# @quend shell = /bin/sh\n"
                        "# @quend comment = the nightly run\n"
                        "# @quend account_no = acct42\n"
                        "# @quend hold = user\n"
                        "# @quend environment = NIGHTLY=1\n"
                        "# @quend wall_clock_limit = 1:00:00, 30:00\n"
                        "# @quend data_limit = 2 gb\n"
                        "# @quend resources = ConsumableCpus(2) ConsumableMemory(512 mb)\n"
                        "# @quend queue\n"
                        "# @quend step_name = solve\n"
                        "# @quend dependency = (prepare == 0)\n"
                        "# @quend job_type = parallel\n"
                        "# @quend node = 2\n"
                        "# @quend tasks_per_node = 2\n"
                        "# @quend queue\n"
                        "echo done\n";

// gtest builds a new fixture for each test, so each one has its own cluster and daemons, and a
// test may stop the schedd without disturbing the other.
class QdqLongCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        // Only the schedd's handle is kept, because a test stops that daemon by itself later.
        schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }

    // args must hold at least the bare program name. It is replaced by the program's path in a
    // copy, so the caller's list stays as it was.
    Result run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = args;
        argv[0] = qdtest::program(args[0]);
        qdtest::Command c = cluster_.command(argv);
        c.cwd = cluster_.dir();
        qdtest::setEnv(c.env, "TZ", "UTC0");
        Result r = qdtest::run(c);
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning Result can't do.
        EXPECT_FALSE(r.timed_out) << args[0];
        return r;
    }

    // The listing with what changes from run to run named instead: the
    // host, the cluster's directory, the dates and how long the hold has
    // lasted (it grows while the test runs).
    std::string stable(std::string text) const {
        auto replace = [&text](const std::string& what, const std::string& with) {
            // Moving on by the length of the inserted text keeps a replacement from being searched
            // again. The text looked for must not be empty, since find would then match at every
            // position and the loop would not end.
            for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
                text.replace(at, what.size(), with);
        };
        // The directory goes first: if its path contained the host name, replacing the host
        // earlier would leave a path that no longer matches.
        replace(cluster_.dir(), "DIR");
        replace(cluster_.hostName(), "HOST");
        // Matches dates such as "Tue Dec  1 08:00:00 2026", where a day below ten is padded with a
        // space.
        static const std::regex date("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d "
                                     "\\d{4}");
        // The dot stops at a line end, so only the rest of that one line is dropped.
        static const std::regex held("User Hold Time: .*");
        return std::regex_replace(std::regex_replace(text, date, "DATE"), held,
                                  "User Hold Time: HELD");
    }

    // With QDQ_UPDATE_GOLDEN set the file is written from actual first.
    static std::string golden(const std::string& name, const std::string& actual) {
        // Returns the expected text. When the variable is set, the comparison that follows passes
        // whatever the listing holds, so read the changed files before keeping them.
        return qdtest::golden(std::string(QD_TEST_DIR) + "/qdq_cluster", name, actual,
                              "QDQ_UPDATE_GOLDEN");
    }

    Cluster cluster_;
    qdtest::Child* schedd_ = nullptr;
};

TEST_F(QdqLongCluster, SubmittedJobListedLong) {
    std::string file = cluster_.path("nightly.cmd");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // qdsubmit reads it.
    std::ofstream(file) << JOB;
    Result r = run({"qdsubmit", file});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;

    r = run({"qdq", "-l"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.err);
    // The listing is made stable before it reaches golden(), so an update also writes DIR, HOST
    // and DATE and not the values of one run.
    std::string out = stable(r.out);
    EXPECT_EQ(golden("long.txt", out), out);

    r = run({"qdq", "-x", "-l"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.err);
    out = stable(r.out);
    EXPECT_EQ(golden("long_schedd.txt", out), out);
}

TEST_F(QdqLongCluster, AScheddNamedTwiceIsAskedOnceAndOneDownIsReported) {
    std::string file = cluster_.path("nightly.cmd");
    std::ofstream(file) << JOB;
    Result r = run({"qdsubmit", file});
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    const std::string host = cluster_.hostName();
    std::string upper = host;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : upper)
        c = (char)std::toupper((unsigned char)c);
    // The listing for the host named once is the measure: a schedd asked twice would show its
    // steps twice and differ from it.
    Result once = run({"qdq", "-x", "-h", host});
    ASSERT_EQ(0, once.exit_code) << once.out << once.err;
    // The second pair spells the same host in capitals, so duplicates have to be found without
    // regard to case.
    for (const std::vector<std::string>& hosts :
         {std::vector<std::string>{host, host}, std::vector<std::string>{host, upper}}) {
        std::vector<std::string> args = {"qdq", "-x", "-h"};
        args.insert(args.end(), hosts.begin(), hosts.end());
        r = run(args);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        EXPECT_EQ(once.out, r.out) << hosts[1];
    }
    // The schedd of a named host that does not answer is no empty queue.
    cluster_.stopDaemon(*schedd_);
    r = run({"qdq", "-x", "-h", host});
    EXPECT_EQ(1, r.exit_code) << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("qdq: 2512-301 An error occurred while receiving data from the "
                         "Quend_schedd daemon on host " +
                         host + ".\n"))
        << r.out;
}

} // namespace
