// qdctl's command line and its checks before anything is started or sent:
// a cluster configuration of its own and no daemon running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "JobSubmit.h"
#include "MasterCluster.h"

using namespace qdtest;

namespace {

// Runs qdctl where no master is listening, so each case ends in a usage text, a failed check or a
// failed send. Cases are kept in tables that check runs one after the other, comparing the exit
// code and the whole output. The error for a request that could not be sent is the sign that the
// checks before it were passed. Tests change the cluster configuration between tables, and a
// change stays in force until it is set back.
const std::string SHORT =
    "qdctl: Usage: qdctl [-?] [-H] [-v] [-q] [-g | -h <hostname>] <keyword>\n";
// Built from SHORT, which must stay defined above it: objects at this level are initialised in the
// order of their definitions.
const std::string LONG =
    SHORT + "\t-H means \"display usage\"\n\t-v means \"display command version\"\n\t-q means "
            "\"display error messages only\"\n\t-g means \"send command to all machines in the "
            "cluster\"\n\t-h means \"send command to <hostname>\"\n\n\tWhere <keyword> is one "
            "of\n\t\t\"version\"\n\t\t\"start [drained]\"\n\t\t\"stop\"\n\t\t\"recycle\"\n\t\t"
            "\"reconfig\"\n\t\t\"dumplogs\"\n\t\t\"flush\"\n\t\t\"suspend\"\n\t\t\"drain [schedd | "
            "startd [<classlist> | allclasses]]\"\n\t\t\"resume [schedd | startd [<classlist> | "
            "allclasses]]\"\n\t\t\"purge <machinelist>\"\n\t\t\"capture <eventname>\"\n\t\t"
            "\"ckconfig\"\n\t\t\"rmshm\"\n";

// The label only identifies a failing case, while out has to match the complete output.
struct Case {
    const char* what;
    Args words;
    int exit_code;
    std::string out;
};

class QdctlOptions : public ::testing::Test {
  protected:
    Result qdctl(const Args& words, std::optional<uid_t> uid = std::nullopt) {
        Args argv = {"qdctl_intree"};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_as(c_, argv, uid);
    }
    // All cases of one call run as the same user and on the same configuration. The checks are not
    // fatal, so one failing case does not hide those after it.
    void check(const std::vector<Case>& cases, std::optional<uid_t> uid = std::nullopt) {
        for (const Case& k : cases) {
            SCOPED_TRACE(k.what);
            Result r = qdctl(k.words, uid);
            EXPECT_EQ(k.exit_code, r.exit_code) << r.out << r.err;
            EXPECT_EQ(k.out, r.out);
        }
    }
    // No master runs in these tests, so this line is the furthest a valid request can get.
    std::string notSent(const std::string& keyword) {
        return "qdctl: 2512-183 Error occurred sending " + keyword + " command to " +
               c_.hostName() + "\n";
    }
    MasterCluster c_;
};

TEST_F(QdctlOptions, UsageConflictsAndKeywords) {
    // Asking for help ends with 0 and misuse with 1. With -q the usage text disappears but an
    // error line stays: "purge" prints 2512-181 and the long usage, "-q purge" only the 2512-181
    // line. An option is also recognised after the keyword, as in "stop -?x".
    check({
        {"no keyword", {}, 1, LONG},
        {"a word that is not ASCII",
         {"drain", "startd", "cl\xc3\xa4ss"},
         1,
         "qdctl: 2512-297 The arguments of this command contain characters not in the ASCII "
         "character set. Exiting.\n"},
        {"-? anywhere", {"stop", "-?x"}, 0, LONG},
        {"-H", {"-H"}, 0, LONG},
        {"-q hides the long usage", {"-q", "-H"}, 0, ""},
        {"an unknown letter", {"-x", "stop"}, 1, SHORT},
        {"-h without a value", {"stop", "-h"}, 1, SHORT},
        {"-a", {"-a", "stop"}, 1, LONG},
        {"-s after -q", {"-q", "-s", "stop"}, 1, ""},
        {"-h after -g",
         {"-g", "-h", "x", "stop"},
         1,
         "qdctl: 2512-039 The -h option is not compatible with any of the following options: "
         "-g.\n" +
             SHORT},
        {"-g after -h",
         {"-h", "x", "-g", "stop"},
         1,
         "qdctl: 2512-039 The -g option is not compatible with any of the following options: "
         "-h.\n" +
             SHORT},
        {"a word after the keyword begins with -", {"stop", "-"}, 1, LONG},
        {"the keyword is -", {"-"}, 1, LONG},
        {"purge without machines",
         {"purge"},
         1,
         "qdctl: 2512-181 No machinelist specified for purge. Command was not sent.\n" + LONG},
        {"an invalid keyword",
         {"restart"},
         1,
         "qdctl: 2512-182 The keyword restart is not valid.\n" + LONG},
        {"capture without an event",
         {"capture"},
         1,
         "qdctl: 2512-185 No event name specified for capture. Command was not sent.\n" + LONG},
        {"a word after dumplogs",
         {"dumplogs", "now"},
         1,
         "qdctl: 2512-040 Invalid input specified: \"now\" is not valid for \"dumplogs\".\n" +
             LONG},
        {"-q keeps the error",
         {"-q", "purge"},
         1,
         "qdctl: 2512-181 No machinelist specified for purge. Command was not sent.\n"},
    });
    Result v = qdctl({"-v"});
    EXPECT_EQ(0, v.exit_code);
    // Only the beginning is fixed; the rest of the version text may change.
    EXPECT_EQ(0u, v.out.find("qdctl")) << v.out;
}

TEST_F(QdctlOptions, ChecksOfTheConfigurationAndOfTheCaller) {
    // No master runs here: what passes the checks fails to be sent.
    check({
        {"an administrator's stop", {"stop"}, 1, notSent("stop")},
        {"-q still reports the failure", {"-q", "-h", c_.hostName(), "stop"}, 1, notSent("stop")},
        {"an unknown class",
         {"drain", "startd", "Nope"},
         22,
         "qdctl: The class Nope is not defined in the Quendar configuration.\n"},
        {"an unknown class with -h",
         {"-h", c_.hostName(), "resume", "startd", "Nope"},
         22,
         "qdctl: The class Nope is not defined in the Quendar configuration.\n"},
        {"allclasses is not checked", {"drain", "startd", "allclasses"}, 1, notSent("drain")},
        {"a host name a shell would read",
         {"-h", "a;b", "stop"},
         1,
         "qdctl: The host name \"a;b\" is not valid: it may hold only letters, digits, \".\", "
         "\"_\" and \"-\", and may not begin with \"-\".\n"},
        {"ckconfig with -g",
         {"-g", "ckconfig"},
         0,
         "qdctl: 2512-040 Invalid input specified: \"ckconfig\" is not valid for \"-g\".\n"},
    });
    // Run as a user who is no administrator. START is not taken for start, so it meets the
    // administrator check that start does not have.
    check({{"a user who is no administrator",
            {"stop"},
            1,
            "qdctl: 2512-025 Only the Quendar administrator is permitted to issue this "
            "command.\n"},
           {"the keyword START is not start",
            {"START"},
            1,
            "qdctl: 2512-025 Only the Quendar administrator is permitted to issue this "
            "command.\n"}},
          NOBODY);

    // From here on one keyword at a time is made unusable and set back before the next, so that
    // each case meets only its own error. The plain stop used throughout would otherwise reach the
    // failed send.
    c_.set("QD_RSH_COMMAND", "/no/such/rsh");
    check({{"a remote shell that is not there",
            {"stop"},
            1,
            "qdctl: 2512-629 The configuration keyword QD_RSH_COMMAND is set to "
            "\"/no/such/rsh\".  However, \"/no/such/rsh\" is not found on the system.  Please "
            "verify that the full path name of the executable is specified.\n"}});
    c_.set("QD_RSH_COMMAND", "default");
    c_.set("MASTER", "/no/such/Quend_master");
    check({{"no master program",
            {"stop"},
            1,
            "qdctl: 2512-034 File /no/such/Quend_master not found.\n"}});
    // The master program has to exist again, or the next case would stop at the missing file.
    c_.set("MASTER", program("Quend_master"));
    c_.set("SECURITY_MECHANISM", "ZEKAR");
    check({{"ZEKAR without its group",
            {"stop"},
            1,
            "qdctl: 2512-191 ZEKAR is enabled for this Quendar cluster. The SEC_ADMIN_GROUP "
            "keyword of the configuration file must be assigned a value.\n"}});
    // Without this the missing SEC_ADMIN_GROUP would still be in force when the empty
    // administrator list is tried.
    c_.set("SECURITY_MECHANISM", "");
    c_.set("QUEND_ADMIN", "");
    check({{"no administrators",
            {"stop"},
            1,
            "qdctl: 2512-007 QUEND_ADMIN not specified in configuration file!\nNo administrator "
            "commands are permitted.\n"}});
}

TEST_F(QdctlOptions, WithMachineAuthenticationOnlyListedMachinesAreStarted) {
    c_.set("MACHINE_AUTHENTICATE", "true");
    // The host is skipped and not treated as an error, so the exit code is 0 although nothing was
    // started.
    check({{"a host without a machine stanza",
            {"-h", "qdtest-unlisted", "start"},
            0,
            "qdctl: Host name qdtest-unlisted not in machine list.\n"
            "qdctl: Not starting Quendar on qdtest-unlisted.\n"}});
    EXPECT_TRUE(c_.masters().empty());
}

TEST_F(QdctlOptions, VersionAndCkconfigRunTheMasterHere) {
    Result v = qdctl({"version"});
    EXPECT_EQ(0, v.exit_code) << v.err;
    // The names of the three programs are looked for separately, since the version text around
    // them may vary.
    for (const char* p : {"Quend_master", "Quend_schedd", "Quend_startd"})
        EXPECT_NE(std::string::npos, v.out.find(p)) << v.out;
    // Not examined: the command ends with 0 whatever the check found.
    Result c = qdctl({"ckconfig"});
    EXPECT_EQ(0, c.exit_code) << c.out << c.err;
    // The master was run only to do its check, and none may stay behind.
    EXPECT_TRUE(c_.masters().empty());
}

TEST_F(QdctlOptions, RmshmHereNeedsNoConfiguration) {
    // Built by hand because the fixture's qdctl offers no way to change the environment, and here
    // QUEND_CONFIG must name a file that does not exist.
    Command cmd = c_.command({program("qdctl_intree"), "rmshm"});
    setEnv(cmd.env, "QUEND_CONFIG", c_.path("no-such.cfg"));
    Result r = run(cmd);
    EXPECT_EQ(0, r.exit_code) << r.out << r.err;
    // Keeps the environment and changes only the words. That stop fails for lack of configuration
    // proves that rmshm above really did without it.
    cmd.argv = {program("qdctl_intree"), "stop"};
    r = run(cmd);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdctl: 2512-023 Could not obtain configuration data.\n")) << r.out;
}

} // namespace
