// qdrunscheduler against a running Quend_negotiator of a test cluster: the
// answers for administrators and other users, a forged user name, no
// negotiator, no credential service, and the option table.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "../common/OptionTable.h"
#include "Cluster.h"
#include "ClusterTable.h"
#include "api/RunScheduler.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/QdError.h"

namespace {

using qdtest::Cluster;
using qdtest::Result;
using Args = std::vector<std::string>;

// Runs qdrunscheduler as a child process in test clusters and checks its exit code, its output and
// what the negotiator logs. Most tests go through run_as, which can switch the child to another
// user and so needs root. ForgedUser::ask instead sends the transaction from this process, because
// only then can the request name a user other than its sender. Each test has a fresh cluster, so
// scheduling cycles count from 1; the option table shares one.
const uid_t NOBODY = 65534;
const std::string SENT = "qdrunscheduler: request has been sent to Quendar.\n";
const std::string NOT_SENT = "qdrunscheduler: request has not been sent to Quendar.\n";
const std::string NOT_ADMIN =
    "qdrunscheduler: 2512-025 Only the Quendar administrator is permitted to issue this command.\n";
const std::string USAGE = "Usage: qdrunscheduler { -? | -H | -v | [-q ] }\n";

std::string qdrunscheduler() {
    return qdtest::program("qdrunscheduler");
}

// Without a uid the command runs as the user of the test itself. A given uid also serves as the
// gid.
Result run_as(const Cluster& c, const Args& args, std::optional<uid_t> uid = std::nullopt) {
    Args argv = {qdrunscheduler()};
    argv.insert(argv.end(), args.begin(), args.end());
    qdtest::Command cmd = c.command(argv);
    if (uid) {
        cmd.uid = *uid;
        cmd.gid = *uid;
    }
    return qdtest::run(cmd);
}

// The cluster keeps the daemon it starts; negotiator_ only points to it, so that a test can stop
// it.
class WithNegotiator : public ::testing::Test {
  protected:
    void SetUp() override {
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    }
    Cluster cluster_;
    qdtest::Child* negotiator_ = nullptr;
};

TEST_F(WithNegotiator, AdministratorRequestIsSent) {
    Result r = run_as(cluster_, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, SENT);
    // The log is written by another process in its own time, so the test waits for the lines
    // instead of reading the file once.
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Run-scheduler request of root"));
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Scheduling cycle 1 run on request."));
}

TEST_F(WithNegotiator, QuietAndOperandsAfterTheOptions) {
    Result quiet = run_as(cluster_, {"-q"});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // Words after the options are not looked at: the request still goes.
    Result operand = run_as(cluster_, {"-q", "anything", "-x"});
    EXPECT_EQ(operand.exit_code, 0) << operand.err;
    EXPECT_EQ(operand.out, "");
    // Quiet mode prints nothing to compare, so the log has to show that both requests arrived: the
    // second cycle can only follow the first.
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Scheduling cycle 2 run on request."));
}

TEST_F(WithNegotiator, OtherUserIsRefused) {
    Result r = run_as(cluster_, {}, NOBODY);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, NOT_ADMIN + NOT_SENT);
    // Waiting for this line first gives the next check its meaning: the request has been handled
    // by then, so a missing cycle is not just a log that lags behind.
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "request of nobody"));
    EXPECT_EQ(cluster_.log("NegotiatorLog").find("Scheduling cycle"), std::string::npos);
}

TEST_F(WithNegotiator, EndsCleanlyOnSigterm) {
    // The daemon must end by itself with code 0 within five seconds. The command that follows then
    // finds no negotiator and has to report that nothing was sent.
    Result r = cluster_.stopDaemon(*negotiator_, std::chrono::seconds(5));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(cluster_.log("NegotiatorLog").find("Ended."), std::string::npos);
    Result after = run_as(cluster_, {});
    EXPECT_EQ(after.exit_code, 1);
    EXPECT_NE(after.out.find(NOT_SENT), std::string::npos);
}

// The user a request names must be the one its credential names: root
// claiming to be an administrator "nobody" is refused, nobody itself passes.
class ForgedUser : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before the negotiator starts, so that it comes up with nobody as its administrator.
        cluster_.set("QUEND_ADMIN", "nobody");
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        // This process sends requests itself, so it needs the cluster's configuration too, both to
        // find the machine and to connect to it.
        setenv("QUEND_CONFIG", cluster_.masterConfig().c_str(), 1);
        QdError* err = nullptr;
        config_ = QdConfig::load(&err);
        ASSERT_NE(config_, nullptr) << (err ? err->text().data() : "");
        QdNetProcess::theConfig = config_;
    }
    void TearDown() override {
        // Cleared before the delete so that no later test sees a configuration that is gone. After
        // a failed load config_ is null and the delete does nothing.
        QdNetProcess::theConfig = nullptr;
        delete config_;
    }
    // Sends one run-scheduler request in the name of user and returns the negotiator's answer. If
    // the machine is not found or the request cannot be sent, it records a failure and returns 99,
    // since a function with a result cannot use the ASSERT macros.
    int ask(const char* user) {
        RunSchedulerCommandOut t{string(user)};
        string err;
        QdMachine* cm = Machine::find_machine(cluster_.hostName().c_str());
        EXPECT_NE(cm, nullptr);
        if (!cm || !cm->sendTransaction(QD_NEGOTIATOR_PORT, &t, err)) {
            ADD_FAILURE() << err.data();
            return 99;
        }
        return t.answer();
    }
    Cluster cluster_;
    QdConfig* config_ = nullptr;
};

TEST_F(ForgedUser, ClaimOfAnotherUserIsRefused) {
    // The log line below names uid 0 as the sender, so the test means nothing under another user.
    ASSERT_EQ(getuid(), 0u) << "runs as root";
    // nobody is the administrator here, yet the answer is "forged" and not success: the comparison
    // with the credential decides before the administrator list can let the name through.
    EXPECT_EQ(ask("nobody"), QD_RUN_SCHEDULER_FORGED);
    EXPECT_TRUE(
        cluster_.waitForLog("NegotiatorLog", "names user \"nobody\" but was sent by uid 0"));
    // root is no administrator here: its own name passes the identity check
    // and is refused as a user.
    EXPECT_EQ(ask("root"), QD_RUN_SCHEDULER_NOT_ADMIN);
    // The same name passes when the process really runs as that user.
    Result r = run_as(cluster_, {}, NOBODY);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, SENT);
}

TEST(WithoutNegotiator, RequestIsNotSent) {
    Cluster cluster;
    Result r = run_as(cluster, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("could not be sent to Quend_negotiator"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Connection refused"), std::string::npos) << r.out;
    // Compares the end of the output, so the not-sent line must come last, after the reason.
    EXPECT_EQ(r.out.substr(r.out.size() - NOT_SENT.size()), NOT_SENT);
}

TEST(WithoutNegotiator, UnreachableCredentialServiceIsReported) {
    Cluster cluster;
    // Only the credential service is missing; the negotiator is started, so the failure cannot be
    // blamed on the connection.
    cluster.set("MUNGE_SOCKET", cluster.path("no-such.socket"));
    cluster.startDaemon("Quend_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"));
    Result r = run_as(cluster, {});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("cannot get a credential from the MUNGE service (socket " +
                         cluster.path("no-such.socket") + ")"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(NOT_SENT), std::string::npos);
}

TEST(WithoutNegotiator, NoConfiguration) {
    // Built by hand and not from a cluster, so that QUEND_CONFIG names a file that does not exist.
    // Three lines are expected: the general message, the cause with the path, and the not-sent
    // line.
    qdtest::Command cmd;
    cmd.argv = {qdrunscheduler()};
    qdtest::setEnv(cmd.env, "QUEND_CONFIG", "/nonexistent/Quend.cfg");
    Result r = qdtest::run(cmd);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "qdrunscheduler: 2512-023 Could not obtain configuration data.\n"
                     "qdrunscheduler: /nonexistent/Quend.cfg: cannot be opened: No such file or "
                     "directory.\n" +
                         NOT_SENT);
}

using qdtest::OptionCase;

// This and the next two are regular expressions, hence the escaped braces, bars, brackets and
// question marks.
const std::string EXTENDED =
    "Usage: qdrunscheduler \\{ -\\? \\| -H \\| -v \\| \\[-q \\] \\}\n\n"
    "Options:\n\n -\\?  Provides a short usage message.\n\n"
    " -H  Provides extended help information.\n\n"
    " -v  Outputs the name of the command, release number, service level,\n"
    "     service level date, and operating system used to build the "
    "command.\n\n"
    " -q  Specifies quiet mode: print no messages other than error "
    "messages.\n\n";
// The four fields that depend on the build match any text without blanks.
const std::string VERSION = "qdrunscheduler   \\S+  \\S+  \\S+  \\S+  212\n";
const std::string SHORT = "Usage: qdrunscheduler \\{ -\\? \\| -H \\| -v \\| \\[-q \\] \\}\n";

// One cluster for the table, with no negotiator: nothing may be sent.
class Options : public ClusterTable<OptionCase> {};

// With no negotiator running, a case that wrongly got as far as sending would print a connection
// error and miss its pattern.
TEST_P(Options, UsageHelpVersion) {
    const OptionCase& c = GetParam();
    qdtest::expect_option_case(c, run_as(*cluster, c.args));
}

// "-?" wins wherever it stands and exits with 0, even after an option that would otherwise be
// refused with the same usage text and 1. The last case shows that a non-ASCII operand is refused,
// although operands are otherwise ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(OptionCase{{"-?"}, 0, SHORT}, OptionCase{{"-?x"}, 0, SHORT},
                      // The "-?" scan comes before the options.
                      OptionCase{{"-x", "v", "-?"}, 0, SHORT}, OptionCase{{"-q", "-?"}, 0, SHORT},
                      OptionCase{{"-H"}, 0, EXTENDED}, OptionCase{{"-v"}, 0, VERSION},
                      // Quiet does not hide the version line.
                      OptionCase{{"-q", "-v"}, 0, VERSION}, OptionCase{{"-x", "v"}, 1, SHORT},
                      OptionCase{{"-c", "v"}, 1, SHORT}, OptionCase{{"-m", "v"}, 1, SHORT},
                      OptionCase{{"-W", "v"}, 1, SHORT}, OptionCase{{"-C", "v"}, 1, SHORT},
                      OptionCase{{"-a", "v"}, 1, SHORT}, OptionCase{{"-p", "v"}, 1, SHORT},
                      OptionCase{{"-x"}, 1, SHORT}, OptionCase{{"-z"}, 1, SHORT},
                      OptionCase{{"-q", "caf\xc3\xa9"},
                                 1,
                                 "qdrunscheduler: 2512-297 The arguments of this command contain "
                                 "characters not in the ASCII character set. Exiting.\n"}));

// Both calls must end by themselves instead of staying up as a daemon. The version line has one
// blank after the name, where qdrunscheduler prints three, so the VERSION pattern cannot be
// reused.
TEST(NegotiatorProgram, VersionAndUsage) {
    Cluster cluster;
    Result v = cluster.run({qdtest::program("Quend_negotiator"), "-v"});
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_TRUE(
        std::regex_match(v.out, std::regex("Quend_negotiator \\S+  \\S+  \\S+  \\S+  212\n")))
        << v.out;
    Result bad = cluster.run({qdtest::program("Quend_negotiator"), "-Z"});
    EXPECT_EQ(bad.exit_code, 1);
    // The daemon's usage text is looked for on standard error.
    EXPECT_NE(bad.err.find("Usage: Quend_negotiator"), std::string::npos);
}

} // namespace
