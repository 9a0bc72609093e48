// The master's parameter derivations, environment and small decisions.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "Master.h"
#include "MasterCommands.h"
#include "MasterMail.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"

// Exercises a Master object inside the test process, mostly by giving it a small input and
// comparing the values it derives. The fixture writes a configuration, loads it, publishes it
// through QdNetProcess::theConfig and lets init_params() fill the fields that the tests read. The
// other tests need no configuration: they replace the environment, call static functions, read log
// tails, run a start-up script or walk the command table. State of the whole process, namely
// environ, QUEND_CONFIG and the working directory, is changed on the way and has to be put back.
extern char** environ;

namespace {

// A master over a configuration of its own: the keywords every load needs,
// then those of the case.
class MasterParams : public ::testing::Test {
  protected:
    // Writes both configuration files afresh and builds a new config and master from them. The old
    // pointers are simply overwritten, so a test that loads more than once must call TearDown()
    // between two loads.
    void load(const std::string& keywords) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        dir.write("Quend.cfg",
                  "QuendUserid = root\nQuendConfigFile = " + dir.file("Quend_config") + "\n");
        // The default list names this host alone, which makes it the primary. It is left out when
        // the case brings its own list, so that the keyword does not stand twice in the file.
        std::string cm = keywords.find("CENTRAL_MANAGER_LIST") == std::string::npos
                             ? std::string("CENTRAL_MANAGER_LIST = ") + host + "\n"
                             : "";
        dir.write("Quend_config", "MASTER = /bin/true\nMASTER_LOG = " + dir.file("MasterLog") +
                                      "\nQUEND_ADMIN = root\nBIN = /usr/bin\n" + cm + keywords +
                                      "\n[machine " + host + "]\naddress = 127.0.0.1\n");
        // The variable must be set before the load, since it is what points to the files just
        // written.
        setenv("QUEND_CONFIG", dir.file("Quend.cfg").c_str(), 1);
        QdError* err = nullptr;
        config = QdConfig::load(&err);
        ASSERT_NE(nullptr, config);
        // The configuration and the machines are in place before init_params(), which derives the
        // values under test.
        QdNetProcess::theConfig = config;
        QdMachine::update(config);
        master = new Master(1);
        master->init_params();
    }
    // Tests with several cases call this by hand, and the framework calls it once more at the end.
    // Setting the pointers to null makes that second call harmless, as deleting a null pointer
    // does nothing. The master goes before the configuration it was built on.
    void TearDown() override {
        delete master;
        master = nullptr;
        QdNetProcess::theConfig = nullptr;
        delete config;
        config = nullptr;
        unsetenv("QUEND_CONFIG");
    }
    qdtest::TempDir dir;
    QdConfig* config = nullptr;
    Master* master = nullptr;
};

struct RestartCase {
    std::string keyword;
    int per_hour, period_ms;
};

TEST_F(MasterParams, RestartTimerPeriodFromRestartsPerHour) {
    // The period is an hour in milliseconds divided by the restarts: 3600000 / 7 gives 514285, the
    // fraction dropped. Without the keyword 12 restarts apply. Zero cannot be divided by and gives
    // the fixed period 32767, and 121 is cut to 120, hence 30000.
    for (const RestartCase& c : std::vector<RestartCase>{{"", 12, 300000},
                                                         {"RESTARTS_PER_HOUR = 0", 0, 32767},
                                                         {"RESTARTS_PER_HOUR = 1", 1, 3600000},
                                                         {"RESTARTS_PER_HOUR = 7", 7, 514285},
                                                         {"RESTARTS_PER_HOUR = 120", 120, 30000},
                                                         {"RESTARTS_PER_HOUR = 121", 120, 30000}}) {
        SCOPED_TRACE(c.keyword);
        load(c.keyword);
        EXPECT_EQ(c.per_hour, master->restarts_per_hour);
        EXPECT_EQ(c.period_ms, master->restart_timer_period);
        EXPECT_EQ(c.period_ms, master->restart_timer.interval());
        TearDown();
    }
}

struct HeartbeatCase {
    std::string keywords;
    int interval, timeout, period;
};

TEST_F(MasterParams, HeartbeatIntervalTimeoutAndTimerPeriod) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string alternate = std::string("CENTRAL_MANAGER_LIST = cm-elsewhere ") + host + "\n";
    std::string none = "CENTRAL_MANAGER_LIST = cm-elsewhere\n";
    // CENTRAL_MANAGER_TIMEOUT counts intervals, not seconds: an interval of 60 with a timeout of 3
    // gives 180 seconds. The defaults are 300 seconds and six intervals, so 1800, and a value of 0
    // for either keyword falls back to its default.
    for (const HeartbeatCase& c : std::vector<HeartbeatCase>{
             // On the primary the period is the interval.
             {"", 300, 1800, 300},
             {"CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 0", 300, 1800, 300},
             {"CENTRAL_MANAGER_TIMEOUT = 0", 300, 1800, 300},
             {"CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\nCENTRAL_MANAGER_TIMEOUT = 3", 60, 180, 60},
             // On an alternate that can run the negotiator it is the timeout;
             // on one that cannot, and elsewhere, it stays 0.
             {alternate + "NEGOTIATOR = /bin/true\nNEGOTIATOR_LOG = /tmp/NegotiatorLog\n" +
                  "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\nCENTRAL_MANAGER_TIMEOUT = 3",
              60, 180, 180},
             {alternate + "CENTRAL_MANAGER_HEARTBEAT_INTERVAL = 60\nCENTRAL_MANAGER_TIMEOUT = 3",
              60, 180, 0},
             {none, 300, 1800, 0}}) {
        SCOPED_TRACE(c.keywords);
        load(c.keywords);
        EXPECT_EQ(c.interval, master->cm.interval);
        EXPECT_EQ(c.timeout, master->cm.timeout);
        EXPECT_EQ(c.period, master->cm.timer_period);
        // The period is kept in seconds but the timer runs in milliseconds, so 180 must arrive
        // there as 180000.
        EXPECT_EQ(c.period * 1000, master->cm_timer.interval());
        // The resource and region managers share the values.
        EXPECT_EQ(c.interval, master->resd.interval);
        EXPECT_EQ(c.timeout, master->regmgr.timeout);
        TearDown();
    }
}

TEST_F(MasterParams, ObituarySettingsAndRoles) {
    load("PUBLISH_OBITUARIES = false\nOBITUARY_LOG_LENGTH = 7");
    EXPECT_EQ(0, master->publish_obituaries);
    EXPECT_EQ(7, master->obituary_lines);
    EXPECT_EQ(Master::CM_PRIMARY, master->role_flags & Master::CM_PRIMARY);
    // State 2 is the active manager, which this host is at once because the default list names it
    // first.
    EXPECT_EQ(2, master->cm.state);
    // The blank after the name is part of the result, even with a single administrator.
    EXPECT_EQ("root ", master->adminRecipients());
}

TEST(MasterEnviron, PathIsAddedOnlyWhenNoEntryBeginsWithPath) {
    // init_environ() works on the environment of the process, so the real one is kept aside while
    // each case puts its own array in place.
    char** saved = environ;
    struct Case {
        std::vector<std::string> env;
        const char* path;
    };
    for (const Case& c : std::vector<Case>{{{"A=1"}, "/bin:/usr/bin:/usr/ucb:/etc:/usr/etc"},
                                           {{"A=1", "PATH=/opt/bin"}, "/opt/bin"},
                                           // PATHEXT begins with PATH: no default is added.
                                           {{"PATHEXT=.x"}, nullptr},
                                           {{}, "/bin:/usr/bin:/usr/ucb:/etc:/usr/etc"}}) {
        std::vector<char*> env;
        for (const std::string& e : c.env)
            env.push_back(const_cast<char*>(e.c_str()));
        // environ has to end with a null pointer, or getenv() would read past the array.
        env.push_back(nullptr);
        environ = env.data();
        Master m(1);
        m.init_environ();
        // getenv() compares the whole name, so with only PATHEXT set it finds no PATH and returns
        // null, which the third case expects.
        const char* p = getenv("PATH");
        if (c.path)
            EXPECT_STREQ(c.path, p ? p : "(none)");
        else
            EXPECT_EQ(nullptr, p);
        // Put back before env goes out of scope, as environ would otherwise point into freed
        // storage.
        environ = saved;
    }
}

TEST(MasterCDirectory, OnlyRootNamesAnotherDirectory) {
    struct Case {
        uid_t uid;
        std::string given, configured, taken;
        bool refused;
    };
    // Uid 0 gets the directory it names, or the configured one if it names none. Uid 1000 gets the
    // configured one in each case, even when that is empty. It counts as refused only if it named
    // a different directory: /x against /c is refused, while /c against /c or no name at all is
    // not.
    for (const Case& c : std::vector<Case>{{0, "/x", "/c", "/x", false},
                                           {0, "", "/c", "/c", false},
                                           {1000, "/x", "/c", "/c", true},
                                           {1000, "/c", "/c", "/c", false},
                                           {1000, "/x", "", "", true},
                                           {1000, "", "/c", "/c", false}}) {
        bool refused = false;
        EXPECT_EQ(c.taken, Master::acceptCDirectory(c.uid, c.given, c.configured, &refused))
            << c.uid << " " << c.given;
        EXPECT_EQ(c.refused, refused) << c.uid << " " << c.given;
    }
}

TEST(MasterLogTail, LastLinesAreReadInMemory) {
    qdtest::TempDir dir;
    std::string log = dir.write("log", "one\ntwo\nthree\nfour\nfive\n");
    // The last line has no newline. It still counts as a line and comes back without one added, so
    // two lines give "b\nc".
    std::string open_end = dir.write("open", "a\nb\nc");
    std::string empty = dir.write("empty", "");
    std::string big_text;
    // This makes a file of about 49 KB, so the two lines wanted lie far from its start.
    for (int i = 0; i < 5000; i++)
        big_text += "line " + std::to_string(i) + "\n";
    std::string big = dir.write("big", big_text);
    std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(log.c_str(), link.c_str()));
    struct Case {
        std::string path;
        int lines;
        std::string tail;
        bool opened;
    };
    for (const Case& c : std::vector<Case>{{log, 3, "three\nfour\nfive\n", true},
                                           {log, 10, "one\ntwo\nthree\nfour\nfive\n", true},
                                           {log, 0, "", false},
                                           {open_end, 2, "b\nc", true},
                                           {empty, 5, "", true},
                                           {big, 2, "line 4998\nline 4999\n", true},
                                           {dir.file("missing"), 5, "", false},
                                           // A link put in place of a log is not followed.
                                           {link, 5, "", false}}) {
        // Starting from true shows that the function itself writes false. The flag also tells an
        // empty log, which was opened, from a missing one, as both give an empty tail. Asking for
        // 0 lines leaves even an existing log unopened.
        bool opened = true;
        EXPECT_EQ(c.tail, qd_last_lines(c.path.c_str(), c.lines, &opened)) << c.path;
        EXPECT_EQ(c.opened, opened) << c.path << " " << c.lines;
    }
}

} // namespace

namespace {

TEST(MasterQuendrc, RunsTheFileItselfNotAShellLine) {
    qdtest::TempDir dir;
    // A home whose name a shell would take for two commands (the second
    // one run in the directory of the test).
    std::string home = dir.file("home; touch injected; echo ");
    ASSERT_EQ(0, mkdir(home.c_str(), 0755));
    std::string rc = home + "/.qdrc";
    qdtest::TempDir out;
    FILE* f = std::fopen(rc.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fprintf(f, "#!/bin/sh\necho ran > %s\n", out.file("ran").c_str());
    // Closing writes out the buffered text; until then the script could still be empty on disk.
    std::fclose(f);
    // fopen() creates the file without execute permission, which it needs to be run as a program.
    ASSERT_EQ(0, chmod(rc.c_str(), 0755));
    Master m(1);
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    // The name of the home holds a relative "touch injected". A shell would create that file in
    // the current directory, so this must be the directory inspected below.
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    m.run_quendrc_in(home);
    // Put back before the temporary directory is removed, so that the process does not stay inside
    // it.
    ASSERT_EQ(0, chdir(cwd));
    // The marker is looked for right after the call, so the test relies on run_quendrc_in()
    // waiting for the script to end.
    EXPECT_EQ(0, access(out.file("ran").c_str(), F_OK));
    EXPECT_NE(0, access(dir.file("injected").c_str(), F_OK));
    // A home too long for the path is refused, and nothing runs.
    m.run_quendrc_in(std::string(5000, 'h'));
}

} // namespace

namespace {

TEST(MasterCommandTable, TwentyFiveCodesOfTheirNamesAndNoOthers) {
    std::unique_ptr<CommandTable> t(qd_master_command_table());
    // Codes run from 0 to 235, so the size also counts the codes that are not served.
    ASSERT_EQ(236, t->size());
    std::map<int, std::string> served = {{13, "ConfigStats"},
                                         {15, "GetScheddListTx"},
                                         {36, "ProtocolReset"},
                                         {66, "CMtimeout"},
                                         {67, "CMnotify"},
                                         {68, "CMheartbeat"},
                                         {69, "CMrequest"},
                                         {70, "CMretiring"},
                                         {71, "Control"},
                                         {79, "RawCfgCmd"},
                                         {94, "CkptOrder"},
                                         {102, "HierarchicalFailure"},
                                         {103, "HierarchicalMessage"},
                                         {121, "DisableSavelog"},
                                         {189, "RegMgrNotify"},
                                         {192, "RESDtimeout"},
                                         {193, "RESDnotify"},
                                         {194, "RESDheartbeat"},
                                         {195, "RESDrequest"},
                                         {196, "RESDretiring"},
                                         {197, "RegMgrTimeout"},
                                         {198, "RegMgrHeartbeat"},
                                         {199, "RegMgrRequest"},
                                         {200, "RegMgrRetiring"},
                                         {224, "DeregisterHostCmd"}};
    for (int code = 0; code < 236; code++) {
        auto it = served.find(code);
        if (it == served.end()) {
            // An unserved code still has a slot in the table, with an empty name, but lookup()
            // hides it by returning null.
            EXPECT_EQ(nullptr, t->lookup(code)) << code;
            EXPECT_STREQ("", (*t)[code].name.data()) << code;
        } else {
            ASSERT_NE(nullptr, t->lookup(code)) << code;
            EXPECT_EQ(it->second, t->lookup(code)->name.data()) << code;
        }
    }
    // 236 is one past the last code and must give null instead of reading beyond the table.
    EXPECT_EQ(nullptr, t->lookup(236));
}

} // namespace
