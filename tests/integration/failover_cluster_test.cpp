// The central manager's failover across the hosts of a rig: hosta the
// primary, hostb its alternate, hostc a machine that follows them.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "rig/Rig.h"

using namespace qdtest;

namespace {

const char* NEGOTIATOR = "Quend_negotiator";
// An upper limit for each wait, not a delay: the polls end as soon as their condition holds, so a
// generous value costs time only when a test fails.
const std::chrono::seconds BOUND(40);

// Polls ok about every 100 ms until it holds or the bound has passed. The condition is tried
// before the clock is looked at, so it runs at least once even with a bound of zero. A slow
// condition, such as one that runs a command, can carry the call past the bound, since the
// deadline is checked only between tries. The steady clock keeps changes of the system time out of
// it.
bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds bound = BOUND) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (ok()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// A file that does not exist or cannot be opened reads as "", so callers can poll for a record
// before a master has written it.
std::string read_file(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A start time that lies ahead whenever the test runs: tm_year counts from 1900, so in 2030 it is
// 130 and the result is "06/15/2031 10:00". Even on 31 December that is more than five months
// away.
std::string next_year() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return "06/15/" + std::to_string(tm.tm_year + 1900 + 1) + " 10:00";
}

// Each test gets a rig of its own, with the options of the constructor. A test may add or replace
// options until it calls startCluster, which starts the masters. The usual course is then
// makeWork, some failure of hosta, expectTakenOverByB, the return of hosta and expectGivenBackToA.
// The helpers return void because ASSERT_* leaves its function with a plain return.
class Failover : public ::testing::Test {
  protected:
    // The interval and timeout are short so that a takeover and a return both fit within BOUND.
    // The spool lies in the directory the hosts share, because the negotiator on hostb has to find
    // the reservation that was made while hosta held the role.
    Failover() {
        rig_.set("CENTRAL_MANAGER_LIST", "hosta hostb");
        rig_.set("CENTRAL_MANAGER_HEARTBEAT_INTERVAL", "1");
        rig_.set("CENTRAL_MANAGER_TIMEOUT", "2");
        rig_.set("CENTRAL_MANAGER_SPOOL", rig_.shared());
    }

    RigHost& a() { return rig_[0]; }
    RigHost& b() { return rig_[1]; }
    RigHost& c() { return rig_[2]; }

    // The central manager the record of a host names ("" without one).
    std::string recorded(RigHost& h) { return read_file(h.path("log/Quend_CM")); }
    bool runsNegotiator(RigHost& h) { return h.daemons().count(NEGOTIATOR) > 0; }

    // Brings the rig to the state each failover starts from: the negotiator on hosta and the
    // records of hostb and hostc naming it. Waiting for the records matters, since a later check
    // that they change to "hostb" means little unless they named hosta first.
    void startCluster() {
        rig_.startMasters();
        ASSERT_TRUE(a().waitForDaemons({NEGOTIATOR, "Quend_schedd", "Quend_startd"}))
            << a().log("MasterLog");
        for (RigHost* h : {&b(), &c()})
            ASSERT_TRUE(h->waitForDaemons({"Quend_schedd", "Quend_startd"})) << h->log("MasterLog");
        // hosta's negotiator announced itself; the others learnt it.
        for (RigHost* h : {&b(), &c()})
            ASSERT_TRUE(eventually([&] { return recorded(*h) == "hosta"; })) << h->name() << ":\n"
                                                                             << h->log("MasterLog");
        // Looked at only after hostb has recorded hosta, when it knows who holds the role.
        EXPECT_FALSE(runsNegotiator(b()));
    }

    // A job of nobody's queued on hostc and a reservation made there.
    void makeWork() {
        // The job sleeps for 600 seconds so that it does not end by itself while the test still
        // looks for it.
        std::string file = rig_.shared() + "/sleep.cmd";
        std::ofstream(file) << "# @quend executable = /bin/sleep\n# @quend arguments = 600\n"
                               "# @quend output = /dev/null\n# @quend error = /dev/null\n"
                               "# @quend queue\n";
        // The command is built first and run separately so that its directory, user and group can
        // be set.
        Command submit = c().command({program("qdsubmit"), file});
        submit.cwd = rig_.shared();
        submit.uid = 65534;
        submit.gid = 65534;
        Result s = run(submit);
        ASSERT_EQ(0, s.exit_code) << s.out << s.err;
        size_t q = s.out.find("The job \"");
        ASSERT_NE(std::string::npos, q) << s.out;
        // The text before the name is 9 characters long and the name ends at the next quote. With
        // The job "hostc.12" at q = 0, the name starts at 9, the closing quote is at 17, and 17 -
        // 0 - 9 = 8 characters are taken.
        job_ = s.out.substr(q + 9, s.out.find('"', q + 9) - q - 9);
        Result r = c().run({program("qdmkres"), "-t", next_year(), "-d", "30", "-n", "1"});
        ASSERT_EQ(0, r.exit_code) << r.out << r.err << a().log("NegotiatorLog");
        size_t at = r.out.find("The reservation ");
        ASSERT_NE(std::string::npos, at) << r.out;
        // Here 16 characters precede the name, which ends at the next space: for "The reservation
        // hostc.3.r has" it runs from 16 to the space at 25, so 9 characters.
        reservation_ = r.out.substr(at + 16, r.out.find(' ', at + 16) - at - 16);
    }

    // hostb has taken over: it runs the negotiator, every living machine's
    // record names it, and the commands on hostc reach it with the work
    // made before.
    void expectTakenOverByB() {
        // The log line comes first and is an ASSERT, because every later check depends on the
        // takeover and would only use up its own bound without it.
        ASSERT_TRUE(b().waitForLog(
            "MasterLog", "Alternate central manager hostb will become an active central manager",
            BOUND))
            << b().log("MasterLog");
        EXPECT_TRUE(eventually([&] { return runsNegotiator(b()); }));
        EXPECT_TRUE(eventually([&] { return recorded(b()) == "hostb"; }));
        EXPECT_TRUE(eventually([&] { return recorded(c()) == "hostb"; })) << c().log("MasterLog");
        std::string base = job_.substr(0, job_.rfind('.'));
        // A failing command counts as "not yet", as the new negotiator may not answer at once. The
        // qdq after << runs only when the check has failed, to show the error at that moment.
        EXPECT_TRUE(eventually([&] {
            Result q = c().run({program("qdq")});
            return q.exit_code == 0 && q.out.find(base) != std::string::npos;
        })) << c().run({program("qdq")}).err;
        EXPECT_TRUE(eventually([&] {
            Result r = c().run({program("qdqres")});
            return r.exit_code == 0 && r.out.find(reservation_) != std::string::npos;
        })) << c().run({program("qdqres")}).out;
        // A new job shows that hostc can still submit after the takeover, not merely list older
        // work.
        std::string file = rig_.shared() + "/true.cmd";
        std::ofstream(file) << "# @quend executable = /bin/true\n# @quend queue\n";
        Command submit = c().command({program("qdsubmit"), file});
        submit.cwd = rig_.shared();
        submit.uid = 65534;
        submit.gid = 65534;
        Result s = run(submit);
        EXPECT_EQ(0, s.exit_code) << s.out << s.err;
    }

    // hosta is the central manager again and hostb stands by.
    void expectGivenBackToA() {
        // Nothing here looks at hosta's own record; the return is judged by where the negotiator
        // runs, by the records of hostb and hostc, and by the reservation still being listed.
        EXPECT_TRUE(b().waitForLog(
            "MasterLog", "Alternate central manager hostb will return to stand-by state", BOUND))
            << b().log("MasterLog");
        EXPECT_TRUE(eventually([&] { return !runsNegotiator(b()); }));
        EXPECT_TRUE(eventually([&] { return runsNegotiator(a()); }));
        EXPECT_TRUE(eventually([&] { return recorded(b()) == "hosta"; }));
        EXPECT_TRUE(eventually([&] { return recorded(c()) == "hosta"; })) << c().log("MasterLog");
        EXPECT_TRUE(eventually([&] {
            Result r = c().run({program("qdqres")});
            return r.exit_code == 0 && r.out.find(reservation_) != std::string::npos;
        }));
    }

    Rig rig_;
    // Filled by makeWork, which must run before the expect helpers: an empty name is found in any
    // output, so their searches would pass without proving anything.
    std::string job_, reservation_;
};

} // namespace

TEST_F(Failover, AKilledThenBackHandsTheRoleToBAndBack) {
    startCluster();
    makeWork();
    ASSERT_TRUE(a().killAll());
    expectTakenOverByB();
    // Only the master is started; it has to bring up the negotiator on hosta by itself.
    a().startMaster();
    expectGivenBackToA();
}

TEST_F(Failover, ACutOffThenBackHandsTheRoleToBAndBack) {
    startCluster();
    makeWork();
    // Unlike the test above, this one kills nothing on hosta, so its daemons are not started again
    // before the role is expected back.
    a().cutNetwork();
    expectTakenOverByB();
    a().restoreNetwork();
    expectGivenBackToA();
}

TEST_F(Failover, AnActiveAlternateGivesTheRoleBackWhenReconfigured) {
    startCluster();
    makeWork();
    ASSERT_TRUE(a().killAll());
    expectTakenOverByB();
    // The log already holds the line of the first takeover. Searching from its present size makes
    // only lines written after the signal count.
    size_t seen = b().log("MasterLog").size();
    b().signalMaster(SIGHUP);
    // It stands by and stops its negotiator (with the primary still down it
    // takes over again, one timeout later).
    EXPECT_TRUE(eventually([&] {
        return b().log("MasterLog")
                   .find("Alternate central manager hostb will return to stand-by state", seen) !=
               std::string::npos;
    })) << b().log("MasterLog");
    EXPECT_TRUE(eventually([&] {
        return b().log("MasterLog")
                   .find("Alternate central manager hostb will become an active central manager",
                         seen) != std::string::npos;
    }));
    EXPECT_TRUE(eventually([&] { return runsNegotiator(b()); }));
}

TEST_F(Failover, AnActiveAlternateRestartsItsManagerOnSigint) {
    startCluster();
    ASSERT_TRUE(a().killAll());
    ASSERT_TRUE(b().waitForLog(
        "MasterLog", "Alternate central manager hostb will become an active central manager",
        BOUND));
    // The negotiator must be running before its pid is read, or there would be no entry to compare
    // with later.
    ASSERT_TRUE(eventually([&] { return runsNegotiator(b()); }));
    pid_t before = b().daemonPids()[NEGOTIATOR];
    b().signalMaster(SIGINT);
    EXPECT_TRUE(eventually([&] {
        auto now = b().daemonPids();
        // The count is tested first because the lookup of an absent name would yield 0, which
        // differs from the old pid and would pass for a restart while no negotiator runs.
        return now.count(NEGOTIATOR) && now[NEGOTIATOR] != before;
    })) << b().log("MasterLog");
}

// A notification forged by a machine outside the cluster (that has the
// cluster's key all the same), or by a machine of the cluster that is no
// candidate, redirects nobody.
TEST(FailoverForgery, NotifyFromOutsideOrFromNoCandidateChangesNothing) {
    Rig rig({"hosta", "hostb", "hostc", "hostx"});
    rig.leaveOut("hostx");
    rig.set("CENTRAL_MANAGER_LIST", "hosta hostb");
    // hostx gets no master; it serves only to send notifications.
    for (size_t i = 0; i < 3; i++)
        rig[i].startMaster();
    RigHost& c = rig[2];
    ASSERT_TRUE(eventually([&] { return read_file(c.path("log/Quend_CM")) == "hosta"; }))
        << c.log("MasterLog");
    for (RigHost* from : {&rig[3], &rig[2]}) {
        SCOPED_TRACE(from->name());
        // Both senders cause the same refusal text, so each round searches only what was logged
        // since it began.
        size_t seen = c.log("MasterLog").size();
        Result r =
            from->run({program("qdtest_manager_notify"), "hostc", "67", from->name().c_str()});
        // Exit code 0 says that the notification was sent, not that it was accepted. The refusal
        // is read from the log, and the record is checked after it, when the notification has been
        // dealt with.
        EXPECT_EQ(0, r.exit_code) << r.err;
        EXPECT_TRUE(eventually([&] {
            return c.log("MasterLog").find("Refused a CM notify", seen) != std::string::npos;
        })) << c.log("MasterLog");
        EXPECT_EQ("hosta", read_file(c.path("log/Quend_CM")));
    }
    // The alternate is not moved either.
    size_t seen = rig[1].log("MasterLog").size();
    Result r = rig[3].run({program("qdtest_manager_notify"), "hostb", "67", "hostx"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_TRUE(eventually([&] {
        return rig[1].log("MasterLog").find("Refused a CM notify", seen) != std::string::npos;
    }));
    EXPECT_EQ("hosta", read_file(rig[1].path("log/Quend_CM")));
}

// The resource and region managers fail over as the central manager does,
// each by its own heartbeats.
TEST_F(Failover, TheResourceAndRegionManagersMoveToBAndBack) {
    rig_.set("RESOURCE_MANAGER_LIST", "hosta hostb");
    rig_.set("REGION_MANAGER_LIST", "hosta hostb");
    rig_.set("RESOURCE_MGR", program("Quend_resmgr"));
    rig_.set("REGION_MGR", program("Quend_region_mgr"));
    rig_.set("RESOURCE_MGR_INTERVAL", "1");
    rig_.set("REGION_MGR_INTERVAL", "1");
    startCluster();
    // Each step waits on the one before: the first that fails ends the
    // test, so that the bounds do not add up past the run's own limit.
    struct Kind {
        // The words are put into the expected log text: "resource manager" gives "Alternate
        // resource manager hostb will become an active resource manager".
        const char *daemon, *words, *record;
    };
    const Kind kinds[] = {{"Quend_resmgr", "resource manager", "log/Quend_RESD"},
                          {"Quend_region_mgr", "region manager", "log/Quend_RegMgr"}};
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.daemon);
        ASSERT_TRUE(eventually([&] { return a().daemons().count(k.daemon) > 0; }))
            << a().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return read_file(c().path(k.record)) == "hosta"; }))
            << c().log("MasterLog");
        EXPECT_EQ(0u, b().daemons().count(k.daemon));
    }
    // One failure moves both managers; the loops only check them in turn.
    ASSERT_TRUE(a().killAll());
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.daemon);
        ASSERT_TRUE(b().waitForLog(
            "MasterLog",
            std::string("Alternate ") + k.words + " hostb will become an active " + k.words, BOUND))
            << b().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return b().daemons().count(k.daemon) > 0; }))
            << b().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return read_file(c().path(k.record)) == "hostb"; }))
            << c().log("MasterLog");
    }
    a().startMaster();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.daemon);
        ASSERT_TRUE(b().waitForLog(
            "MasterLog",
            std::string("Alternate ") + k.words + " hostb will return to stand-by state", BOUND))
            << b().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return b().daemons().count(k.daemon) == 0; }))
            << b().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return a().daemons().count(k.daemon) > 0; }))
            << a().log("MasterLog");
        ASSERT_TRUE(eventually([&] { return read_file(c().path(k.record)) == "hosta"; }))
            << c().log("MasterLog");
    }
}

// While the primary's heartbeats arrive, its alternate stands by.
TEST_F(Failover, AnAlternateStandsByWhileThePrimaryBeats) {
    // Replaces the 2 of the constructor, before any master has started.
    rig_.set("CENTRAL_MANAGER_TIMEOUT", "4");
    startCluster();
    // A fixed sleep, because something that must not happen cannot be polled for. The whole log is
    // searched afterwards, so a takeover that was already undone would be caught too.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    EXPECT_EQ(std::string::npos, b().log("MasterLog").find("will become an active"))
        << b().log("MasterLog");
    EXPECT_FALSE(runsNegotiator(b()));
    EXPECT_EQ("hosta", recorded(c()));
}

// The managers that took over do their work: the region manager now on
// hostb finds hosta's startd gone and the step that ran there leaves
// Running.
TEST_F(Failover, AStepOfTheFailedPrimaryLeavesRunningUnderTheAlternates) {
    for (const char* list : {"RESOURCE_MANAGER_LIST", "REGION_MANAGER_LIST"})
        rig_.set(list, "hosta hostb");
    rig_.set("RESOURCE_MGR", program("Quend_resmgr"));
    rig_.set("REGION_MGR", program("Quend_region_mgr"));
    rig_.set("RESOURCE_MGR_INTERVAL", "1");
    rig_.set("REGION_MGR_INTERVAL", "1");
    rig_.set("REGION_MGR_TIMEOUT", "3");
    startCluster();
    // Steps go to hosta alone.
    for (RigHost* h : {&b(), &c()})
        ASSERT_EQ("0\n", h->run({program("qdtest_send_control"), "4", "-"}).out)
            << h->log("MasterLog");
    std::string file = rig_.shared() + "/sleep.cmd";
    std::ofstream(file) << "#!/bin/sh\n# @quend shell = /bin/sh\n# @quend output = /dev/null\n"
                           "# @quend error = /dev/null\n# @quend queue\nsleep 600\n";
    Command submit = c().command({program("qdsubmit"), file});
    submit.cwd = rig_.shared();
    submit.uid = 65534;
    submit.gid = 65534;
    Result s = run(submit);
    ASSERT_EQ(0, s.exit_code) << s.out << s.err;
    size_t q = s.out.find("The job \"");
    ASSERT_NE(std::string::npos, q) << s.out;
    // The first step of a job is the job's name with ".0" added.
    std::string step = s.out.substr(q + 9, s.out.find('"', q + 9) - q - 9) + ".0";
    // Gives what follows the step's name in the raw listing: "hostc.12.0!R!hosta" becomes
    // "R!hosta". Including the "!" in the match keeps a longer name with the same beginning from
    // matching. A step that is not listed gives "", which equals neither state awaited below.
    auto state = [&]() {
        Result r = c().run({program("qdq"), "-r", "%id", "%st", "%h"});
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(step + "!", 0) == 0) return line.substr(step.size() + 1);
        return std::string();
    };
    // The step must really run on hosta before hosta is killed, or leaving Running would prove
    // nothing.
    ASSERT_TRUE(eventually([&] { return state() == "R!hosta"; }, std::chrono::seconds(60)))
        << state() << a().log("NegotiatorLog");
    ASSERT_TRUE(a().killAll());
    EXPECT_TRUE(b().waitForLog(
        "MasterLog", "Alternate region manager hostb will become an active region manager", BOUND))
        << b().log("MasterLog");
    EXPECT_TRUE(b().waitForLog("RegionMgrLog", "The startd of hosta has not answered", BOUND))
        << b().log("RegionMgrLog");
    // The host field after "!" is empty: the step is no longer tied to hosta, and hostb and hostc
    // take no steps.
    EXPECT_TRUE(eventually([&] { return state() == "I!"; }, std::chrono::seconds(60)))
        << state() << c().log("ScheddLog") << b().log("RegionMgrLog");
}
