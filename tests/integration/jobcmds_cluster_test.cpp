// The job commands against a running Quend_negotiator of a test cluster:
// requests that are taken, refusals by the central manager, a forged
// requester, another cluster's central manager, and no negotiator at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "../common/JobCommandTexts.h"
#include "Cluster.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/QdError.h"

namespace {

using qdtest::not_sent;

using qdtest::Cluster;
using qdtest::Result;
using Args = std::vector<std::string>;

// The negotiator's log is expected to show this uid under the name nobody.
const uid_t NOBODY = 65534;

// Runs a program of the build with the cluster's environment and returns its result. Without a uid
// it runs as the user of the test; with one, the same number serves as the gid. A timeout is
// reported here, so callers check just the status and output.
Result run_as(const Cluster& c, const std::string& program, const Args& args,
              std::optional<uid_t> uid = std::nullopt) {
    Args argv = {qdtest::program(program)};
    argv.insert(argv.end(), args.begin(), args.end());
    qdtest::Command cmd = c.command(argv);
    if (uid) {
        cmd.uid = *uid;
        cmd.gid = *uid;
    }
    Result r = qdtest::run(cmd);
    EXPECT_FALSE(r.timed_out) << program;
    return r;
}

// The success line of a program, for example "qdhold: Hold command has been sent to the central
// manager." An unlisted program gives an empty string. qdcancel -f has a different prefix, so its
// tests spell the line out.
std::string sent(const std::string& program) {
    static const char* words[][2] = {{"qdcancel", "Cancel"},
                                     {"qdhold", "Hold"},
                                     {"qdprio", "Priority"},
                                     {"qdfavorjob", "Favorjob"},
                                     {"qdfavoruser", "Favoruser"}};
    for (auto& w : words)
        if (program == w[0])
            return program + ": " + w[1] + " command has been sent to the central manager.\n";
    return "";
}

class WithNegotiator : public ::testing::Test {
  protected:
    // gtest builds a new fixture for each test, so each one gets its own cluster and its own
    // negotiator.
    void SetUp() override { start(); }
    void start() {
        negotiator_ =
            &cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    }
    Cluster cluster_;
    // Keeps the address of the daemon that startDaemon returned, for the test that has to stop it.
    qdtest::Child* negotiator_ = nullptr;
};

TEST_F(WithNegotiator, RequestsOfAnAdministratorAreTaken) {
    struct Case {
        const char* program;
        Args args;
        // The transaction number the negotiator writes to its log: 41 cancel, 42 hold, 43
        // priority, 44 favor job, 45 favor user. It depends on the command and not on the form of
        // the selection, so 12.3 and -u bob both give 41.
        int code;
    } cases[] = {
        {"qdcancel", {"12.3"}, 41},         {"qdcancel", {"-u", "bob"}, 41},
        {"qdhold", {"-s", "12.3"}, 42},     {"qdhold", {"-r", "-h", "localhost"}, 42},
        {"qdprio", {"+5", "12.3"}, 43},     {"qdprio", {"-p", "100", "12"}, 43},
        {"qdfavorjob", {"-u", "12.3"}, 44}, {"qdfavoruser", {"alice", "bob"}, 45},
    };
    for (const Case& c : cases) {
        Result r = run_as(cluster_, c.program, c.args);
        EXPECT_EQ(0, r.exit_code) << c.program << " " << c.args[0] << r.err;
        EXPECT_EQ(sent(c.program), r.out);
        // The output shows what the command believed; the log shows what the daemon received and
        // from whom. For the first case the text is "Job command 41 of root (uid 0)". The log is
        // waited for because the daemon writes it in its own process.
        EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Job command " + std::to_string(c.code) +
                                                             " of root (uid 0)"))
            << c.program;
    }
    // With -q a request that is taken still ends with 0 but prints nothing.
    Result r = run_as(cluster_, "qdcancel", {"-q", "12.3"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
}

TEST_F(WithNegotiator, CancelForceDown) {
    Result r = run_as(cluster_, "qdcancel", {"-f", "localhost"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ("qdcancel -f: Cancel command has been sent to the central manager.\n", r.out);
    // A forced cancel travels as command 46, not as the 41 of an ordinary cancel.
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "Job command 46 of root (uid 0)"));
}

TEST_F(WithNegotiator, UserRequestsAreTaken) {
    // Whether nobody owns the jobs is for the central manager to find out.
    for (auto [program, args] : {std::pair<const char*, Args>{"qdcancel", {"12.3"}},
                                 {"qdhold", {"-r", "12.3"}},
                                 {"qdprio", {"-5", "12.3"}}}) {
        Result r = run_as(cluster_, program, args, NOBODY);
        EXPECT_EQ(0, r.exit_code) << program << r.err;
        EXPECT_EQ(sent(program), r.out);
    }
    EXPECT_TRUE(cluster_.waitForLog("NegotiatorLog", "of nobody (uid 65534)"));
}

// Under ZEKAR the favor commands let every user ask; the central manager
// takes only members of the security administrator group.
TEST(ZekarNegotiator, FavoringByOthersIsRefused) {
    // Does not use the fixture, because that starts the negotiator in SetUp and these settings
    // have to be in place before the daemon starts.
    Cluster cluster;
    cluster.set("SECURITY_MECHANISM", "ZEKAR");
    cluster.set("SEC_ADMIN_GROUP", "root");
    cluster.startDaemon("Quend_negotiator", cluster.port("NEGOTIATOR_STREAM_PORT"));
    // Begins with the colon so that the name of either program can go in front.
    const std::string GROUP_ONLY = ": 2512-193 ZEKAR is enabled for this Quendar cluster. Only "
                                   "members of the UNIX group root are permitted to issue this "
                                   "command.\n";
    Result r = run_as(cluster, "qdfavorjob", {"12.3"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdfavorjob" + GROUP_ONLY + not_sent("qdfavorjob"), r.out);
    // -q drops the closing not-sent line but leaves the central manager's refusal, so the expected
    // text is shorter than the one for qdfavorjob above.
    r = run_as(cluster, "qdfavoruser", {"-q", "bob"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdfavoruser" + GROUP_ONLY, r.out);
    // The command is logged with its sender even though it is refused.
    EXPECT_TRUE(cluster.waitForLog("NegotiatorLog", "Job command 45 of nobody (uid 65534)"));
    EXPECT_NE(std::string::npos, cluster.log("NegotiatorLog").find("refused"));

    // A member of the group (root) is taken.
    r = run_as(cluster, "qdfavoruser", {"bob"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(sent("qdfavoruser"), r.out);
}

// The requester a cancel names must be the sender its credential names.
TEST_F(WithNegotiator, ForgedRequesterIsRefused) {
    // The requests below go out from this process, so its own uid decides which sender the
    // credential names. Only as root does the requester "root" match.
    ASSERT_EQ(0u, getuid()) << "runs as root";
    // Sending from the test process needs a configuration loaded here, not just in a child's
    // environment. The variable must be set before the load, and theConfig before the first
    // request.
    setenv("QUEND_CONFIG", cluster_.masterConfig().c_str(), 1);
    QdError* err = nullptr;
    QdConfig* config = QdConfig::load(&err);
    ASSERT_NE(nullptr, config) << (err ? err->text().data() : "");
    QdNetProcess::theConfig = config;
    // Sends one cancel under the given requester name and returns the central manager's answer.
    // The test's own reference to parms covers the filling and the handover to t; after rel_ref
    // the lambda no longer touches parms.
    auto ask = [&](const char* requester) {
        QdCancelParms* parms = new QdCancelParms;
        parms->get_ref("test");
        parms->job_list.insert(string("h.12"));
        parms->requester = requester;
        JobCommandOut t(QD_CANCEL_JOBS_TX, parms);
        parms->rel_ref("test");
        QdMachine* cm = Machine::find_machine(cluster_.hostName().c_str());
        string why;
        EXPECT_NE(nullptr, cm);
        if (!cm || !cm->sendTransaction(QD_NEGOTIATOR_PORT, &t, why)) {
            ADD_FAILURE() << why.data();
            // An answer that none of the expectations below names, so a request that could not be
            // sent cannot pass for a refusal.
            return 99;
        }
        return t.answer();
    };
    // -1 is the refusal and 1 the acceptance. An empty requester is refused just like a wrong one.
    EXPECT_EQ(-1, ask("nobody"));
    EXPECT_EQ(-1, ask(""));
    EXPECT_EQ(1, ask("root"));
    // Cleared before the delete so that the global does not point at a destroyed configuration.
    QdNetProcess::theConfig = nullptr;
    delete config;
}

TEST_F(WithNegotiator, AnotherClusterHasItsOwnCentralManager) {
    // The section names this same host and port as the central manager of west, so the one running
    // negotiator also answers for the other cluster.
    cluster_.addLines("[cluster west]\ncentral_manager_list = " + cluster_.hostName() +
                      "\nNEGOTIATOR_STREAM_PORT = " +
                      std::to_string(cluster_.port("NEGOTIATOR_STREAM_PORT")) + "\n");
    // A remote cluster together with -u needs a host list too, hence -h localhost.
    Result r = run_as(cluster_, "qdcancel", {"-X", "west", "-h", "localhost", "-u", "bob"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(sent("qdcancel"), r.out);
    r = run_as(cluster_, "qdprio", {"-X", "west", "+1", "12.3"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(sent("qdprio"), r.out);
    // A cluster without central managers cannot be reached.
    r = run_as(cluster_, "qdhold", {"-X", "east", "12.3"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(not_sent("qdhold"), r.out);
}

TEST_F(WithNegotiator, NoNegotiatorNothingSent) {
    Result stopped = cluster_.stopDaemon(*negotiator_, std::chrono::seconds(5));
    // With a daemon that had not stopped, the checks below would say nothing, so the test ends
    // here.
    ASSERT_FALSE(stopped.timed_out);
    for (auto [program, args] : {std::pair<const char*, Args>{"qdcancel", {"12.3"}},
                                 {"qdhold", {"12.3"}},
                                 {"qdprio", {"+1", "12.3"}},
                                 {"qdfavorjob", {"12.3"}},
                                 {"qdfavoruser", {"bob"}}}) {
        Result r = run_as(cluster_, program, args);
        EXPECT_EQ(1, r.exit_code) << program;
        EXPECT_EQ(not_sent(program), r.out);
    }
    Result r = run_as(cluster_, "qdcancel", {"-f", "localhost"});
    EXPECT_EQ(1, r.exit_code);
    // The forced form puts "-f" after the program name in its failure message as well.
    EXPECT_EQ("qdcancel -f: 2512-283 Cancel command has not been sent to the central manager.\n",
              r.out);
}

} // namespace
