// qdcancel, qdhold, qdprio, qdfavorjob and qdfavoruser run for real against
// a test configuration: their option tables, refusals, messages and exit
// statuses. No central manager runs, so every request ends as not sent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "../common/JobCommandTexts.h"
#include "../common/RefusingCluster.h"
#include "../common/TempDir.h"
#include "Harness.h"

namespace {

using qdtest::not_sent;

using Args = std::vector<std::string>;

// Doubles as the marker that run() compares its last argument with; another value there leaves the
// uid unchanged.
const std::string NOBODY = "nobody"; // uid and gid 65534, no other groups

// A cluster configuration in a private directory that every user can read,
// named by QUEND_CONFIG.
class JobCommands : public ::testing::Test {
  protected:
    // The cluster file starts with the base keywords alone. A test that needs more calls
    // writeCluster again before it runs a program.
    void SetUp() override {
        writeCluster("");
        qdtest::write_master_config(dir_);
    }

    // The cluster file: its base keywords, then extra lines.
    void writeCluster(const std::string& extra) {
        // root is on the administrator list and nobody is not, which is what separates the two
        // kinds of run in the tests below. The extra text comes last, so it may open sections such
        // as [cluster west]. Each program is a new process, so a change takes effect with the next
        // run.
        qdtest::write_refusing_cluster(dir_, "QUEND_ADMIN = quend root\n" + extra);
    }

    // Runs a program of the build as root or, with as = NOBODY, as uid 65534.
    qdtest::Result run(const std::string& program, const Args& args, const std::string& as = "") {
        qdtest::Command c;
        c.argv.push_back(qdtest::program(program));
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        // config_ is read at each call, so a test can point the programs at another file by
        // assigning to it.
        qdtest::setEnv(c.env, "QUEND_CONFIG", config_);
        if (as == NOBODY) {
            c.uid = 65534;
            c.gid = 65534;
        }
        qdtest::Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out) << program;
        // Messages of these programs, errors included, are expected on stdout. This is why the
        // tests compare r.out even for refusals and can leave r.err alone.
        EXPECT_EQ("", r.err) << program;
        return r;
    }

    // Must stay declared before config_, whose initializer asks this directory for a path.
    qdtest::TempDir dir_;
    std::string config_ = dir_.file("master.cfg");
};

// The exact usage text of a program, including its newline. The last return serves qdfavoruser and
// also a name that matches none of the tests above it, so a new program needs its own branch.
std::string usage_of(const std::string& program) {
    if (program == "qdcancel")
        return "qdcancel: Usage: qdcancel { -? | -H | -v | -f <hostlist> | [-q] [-X "
               "<cluster_name>] [-u <userlist>] [-h <hostlist>] [<joblist>] }\n";
    if (program == "qdhold")
        return "qdhold: Usage: qdhold { -? | -H | -v | [-q] [-s] [-r] [-X <cluster_name>] [-u "
               "<userlist>] [-h <hostlist>] [<joblist>] }\n";
    if (program == "qdprio")
        return "qdprio: Usage: qdprio { -? | -H | -v | [-q] [-X <cluster_name>] [+<integer> | "
               "-<integer> | -p <priority>] <joblist> }\n";
    if (program == "qdfavorjob")
        return "qdfavorjob: Usage: qdfavorjob [-?] [-H] [-v] [-q] [-u] <joblist>\n";
    return "qdfavoruser: Usage: qdfavoruser [-?] [-H] [-v] [-q] [-u] <userlist>\n";
}

// For the checks that hold for all five commands; tests of narrower options list their programs
// themselves.
const char* PROGRAMS[] = {"qdcancel", "qdhold", "qdprio", "qdfavorjob", "qdfavoruser"};

// For qdhold and "all" this gives: qdhold: The reserved word "all" is not a valid value for -X for
// this command. Unlike most texts here it carries no message number.
std::string reserved(const std::string& program, const std::string& word) {
    return program + ": The reserved word \"" + word +
           "\" is not a valid value for -X for this command.\n";
}

std::string cluster_missing(const std::string& program) {
    return program + ": 2512-284 The cluster must be provided for -X for this command.\n";
}

std::string bad_id(const std::string& program, const std::string& word) {
    return program + ": 2512-232 The format of character string specified \"" + word +
           "\" is not valid for a Quendar job or job step.\n";
}

// This and the next three texts begin with the colon, so a caller can put either a plain program
// name or "qdcancel -f" in front.
const std::string ID_WITH_SELECTION = ": 2512-019 Job ids must not be specified when host or "
                                      "user names are also specified.\n";
const std::string NO_SELECTION = ": 2512-282 A userlist, hostlist or joblist must be specified.\n";
const std::string NOT_ADMIN =
    ": 2512-025 Only the Quendar administrator is permitted to issue this command.\n";
const std::string NO_CONFIG = ": 2512-023 Could not obtain configuration data.\n";

// What every command shares: the start of a run and the info options.
TEST_F(JobCommands, NoArgumentsPrintTheUsage) {
    for (const char* p : PROGRAMS) {
        qdtest::Result r = run(p, {});
        // The same text as for -?, but status 1: a missing argument is an error, while asking for
        // the usage is not.
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(usage_of(p), r.out) << p;
    }
}

TEST_F(JobCommands, InfoOptions) {
    // The name, padding, then four words without blanks, each followed by two spaces, and 212 at
    // the end of the line. The four words are left open because they may differ between builds.
    std::regex version_line(R"([a-z]+ +\S+  \S+  \S+  \S+  212\n)");
    for (const char* p : PROGRAMS) {
        qdtest::Result r = run(p, {"-?"});
        EXPECT_EQ(0, r.exit_code) << p;
        EXPECT_EQ(usage_of(p), r.out) << p;

        r = run(p, {"-H"});
        EXPECT_EQ(0, r.exit_code) << p;
        // A find result of 0 means the output starts with the usage; the option descriptions after
        // it are only sampled by the -q check.
        EXPECT_EQ(0u, r.out.find(usage_of(p) + "\nOptions:\n")) << r.out;
        EXPECT_NE(std::string::npos, r.out.find("    -q ")) << p;

        r = run(p, {"-v"});
        EXPECT_EQ(0, r.exit_code) << p;
        EXPECT_TRUE(std::regex_match(r.out, version_line)) << r.out;
        // The name fills a column of 17 characters: qdhold has 6 letters and gets 11 spaces,
        // qdfavoruser has 11 and gets 6. The regular expression accepts any amount of padding, so
        // the width is checked apart from it.
        std::string column = std::string(p) + std::string(17 - std::string(p).size(), ' ');
        EXPECT_EQ(column, r.out.substr(0, 17)) << r.out;

        // Before any other option is looked at (qdprio: after the
        // configuration has been read, which this one has).
        r = run(p, {"-q", "-v"});
        EXPECT_EQ(0, r.exit_code) << p;
        EXPECT_TRUE(std::regex_match(r.out, version_line)) << p << ": " << r.out;
    }
}

TEST_F(JobCommands, NonAsciiArgumentsAreRefused) {
    for (const char* p : PROGRAMS) {
        // The two bytes are one accented letter in UTF-8, both outside ASCII. The refusal appears
        // although -q comes first.
        qdtest::Result r = run(p, {"-q", "caf\xc3\xa9"});
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(std::string(p) +
                      ": 2512-297 The arguments of this command contain characters not in the "
                      "ASCII character set. Exiting.\n",
                  r.out);
    }
}

// Several of these options are valid for a neighbouring command: -s belongs to qdhold, -f to
// qdcancel, -h to both of them. Each program must refuse what is missing from its own usage, even
// when a valid job identifier follows.
TEST_F(JobCommands, UnknownOptionsPrintTheUsage) {
    struct Case {
        const char* program;
        Args args;
    } cases[] = {
        {"qdcancel", {"-Z"}},           {"qdcancel", {"-o", "x"}},
        {"qdcancel", {"-s", "12.3"}},   {"qdhold", {"-f", "node"}},
        {"qdhold", {"-o", "x"}},        {"qdhold", {"-Z", "12.3"}},
        {"qdprio", {"-o", "x"}},        {"qdprio", {"-Z", "12.3"}},
        {"qdfavorjob", {"-h", "12.3"}}, {"qdfavoruser", {"-X", "c", "bob"}},
    };
    for (const Case& c : cases) {
        qdtest::Result r = run(c.program, c.args);
        EXPECT_EQ(1, r.exit_code) << c.program << " " << c.args[0];
        EXPECT_EQ(usage_of(c.program), r.out) << c.program << " " << c.args[0];
    }
}

TEST_F(JobCommands, ClusterOption) {
    // The favor commands are left out because their usage has no -X.
    for (const char* p : {"qdcancel", "qdhold", "qdprio"}) {
        // qdprio needs a priority change before the job, or it would print its usage for that
        // reason and hide the one under test. Its full line becomes -X all +5 12.3.
        Args tail = std::string(p) == "qdprio" ? Args{"+5", "12.3"} : Args{"12.3"};
        for (const char* word : {"all", "any"}) {
            Args a = {"-X", word};
            a.insert(a.end(), tail.begin(), tail.end());
            qdtest::Result r = run(p, a);
            EXPECT_EQ(1, r.exit_code) << p << word;
            EXPECT_EQ(reserved(p, word) + usage_of(p), r.out);
        }
        // -X as the last word has no value to take, which gives the same message as an option
        // following it.
        qdtest::Result r = run(p, {"-X"});
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(cluster_missing(p) + usage_of(p), r.out);
        // The next option is no cluster name.
        Args a = {"-X", "-q"};
        a.insert(a.end(), tail.begin(), tail.end());
        r = run(p, a);
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(cluster_missing(p) + usage_of(p), r.out);

        // Another cluster that no central manager serves.
        a = {"-X", "west"};
        a.insert(a.end(), tail.begin(), tail.end());
        r = run(p, a);
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(not_sent(p), r.out);
    }
}

TEST_F(JobCommands, RemoteUsersNeedHosts) {
    // Makes east the local cluster and west a remote one, so that the same words can be tried
    // against both.
    writeCluster("[cluster east]\nlocal = true\n[cluster west]\ninbound_hosts = gw\n");
    // For a remote cluster the command does not fill in the local host, so users without hosts are
    // refused before anything is sent. Adding -h localhost, as in the loop below, passes this
    // check.
    qdtest::Result r = run("qdcancel", {"-X", "west", "-u", "bob"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel: The hostlist must be specified when the cluster name and the userlist "
              "are specified.\n" +
                  usage_of("qdcancel"),
              r.out);
    r = run("qdhold", {"-X", "west", "-u", "bob"});
    EXPECT_EQ(1, r.exit_code);
    // qdhold words the same refusal differently from qdcancel, so the two texts cannot share a
    // helper.
    EXPECT_EQ("qdhold: The hostlist is not specified when the cluster name and the userlist are "
              "specified.\n" +
                  usage_of("qdhold"),
              r.out);
    // The local cluster by name: the local host is taken and the request goes on.
    for (const char* p : {"qdcancel", "qdhold"}) {
        // The not-sent line is the sign of success here: it is printed only after the options were
        // accepted, since no central manager runs to take the request.
        r = run(p, {"-X", "east", "-u", "bob"});
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(not_sent(p), r.out);
        r = run(p, {"-X", "west", "-h", "localhost", "-u", "bob"});
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(not_sent(p), r.out);
    }
}

// The selection of qdcancel and qdhold: identifiers, or users and hosts.
TEST_F(JobCommands, Selection) {
    // Besides "$", three letters in out stand for whole texts: U for the usage, N for the not-sent
    // line and B for the refusal of bad.x. An empty out means that the command prints nothing.
    struct Case {
        const char* program;
        // The position of an identifier matters. In -u bob -q 12.3 the -q ends the user list, so
        // 12.3 is read as a job and refused beside the user. In 12.3 -u bob the job comes first
        // and the request goes on to be sent. -q hides the not-sent line but not the refusals.
        Args args;
        std::string out; // "$" stands for the program's name
        int status;
    } cases[] = {
        {"qdcancel", {"-q"}, "$" + NO_SELECTION + "U", 1},
        {"qdhold", {"-q"}, "$" + NO_SELECTION + "U", 1},
        {"qdcancel", {"-u"}, "U", 1}, // no names: no users and no hosts
        {"qdhold", {"-u"}, "N", 1},   // hold sends the local host
        {"qdcancel", {"-u", "bob", "-q", "12.3"}, "$" + ID_WITH_SELECTION, 1},
        {"qdhold", {"-u", "bob", "-q", "12.3"}, "$" + ID_WITH_SELECTION, 1},
        {"qdcancel", {"-h", "localhost", "-q", "3"}, "$" + ID_WITH_SELECTION, 1},
        {"qdcancel", {"12.3", "-u", "bob"}, "N", 1},
        {"qdhold", {"12.3", "-h", "localhost"}, "N", 1},
        {"qdcancel", {"-u", "bob"}, "N", 1},
        {"qdcancel", {"-h", "localhost"}, "N", 1},
        {"qdhold", {"-r", "-h", "localhost", "-u", "bob"}, "N", 1},
        {"qdcancel", {"1.1", "-q", "2.1"}, "", 1},
        {"qdcancel", {"bad.x"}, "B", 1},
        {"qdhold", {"bad.x"}, "B", 1},
        {"qdcancel", {"12.3", "bad.x"}, "B", 1},
        {"qdcancel", {"12.3", "-q"}, "", 1},
    };
    for (const Case& c : cases) {
        std::string want;
        std::string p = c.program;
        // Expands one character at a time: "$" plus NO_SELECTION plus "U" for qdhold becomes the
        // 2512-282 line under its name and then its usage. Inserted texts are not scanned again,
        // but the constants are, so those used in the table must not contain "$" or a capital U, N
        // or B.
        for (char ch : c.out) {
            if (ch == '$')
                want += p;
            else if (ch == 'U')
                want += usage_of(p);
            else if (ch == 'N')
                want += not_sent(p);
            else if (ch == 'B')
                want += bad_id(p, "bad.x");
            else
                want += ch;
        }
        qdtest::Result r = run(p, c.args);
        // The label holds the first two arguments at most; a case with one argument must not index
        // past its end.
        std::string what = p + " " + c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(c.status, r.exit_code) << what;
        EXPECT_EQ(want, r.out) << what;
    }
}

TEST_F(JobCommands, CancelForceIsForAdministrators) {
    qdtest::Result r = run("qdcancel", {"-f", "localhost"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel -f" + NOT_ADMIN, r.out);

    r = run("qdcancel", {"-f", "localhost"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel -f: 2512-283 Cancel command has not been sent to the central manager.\n",
              r.out);
    // With -q only the status tells that the cancel was not sent.
    r = run("qdcancel", {"-q", "-f", "localhost"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("", r.out);

    // No hosts: an ordinary cancel of the identifier, after the check.
    r = run("qdcancel", {"12.3", "-f"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel -f: 2512-283 Cancel command has not been sent to the central manager.\n",
              r.out);
    // The administrator check belongs to -f itself, so it also applies when no host follows and
    // just a job is named.
    r = run("qdcancel", {"12.3", "-f"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdcancel -f" + NOT_ADMIN, r.out);
}

TEST_F(JobCommands, SystemHoldIsForAdministrators) {
    qdtest::Result r = run("qdhold", {"-s", "12.3"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdhold: 2512-229 Only a Quendar administrator is permitted to use the -s option "
              "of this command.\n",
              r.out);
    // At once, before the identifiers are looked at.
    r = run("qdhold", {"-s", "bad.x"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    // Only the start is compared, to show which refusal came: bad.x would give 2512-232 if the
    // identifiers were read first.
    EXPECT_EQ(0u, r.out.find("qdhold: 2512-229 ")) << r.out;

    r = run("qdhold", {"-s", "12.3"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(not_sent("qdhold"), r.out);
    // Releasing needs no administrator, so the user's request gets as far as the sending.
    r = run("qdhold", {"-r", "12.3"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(not_sent("qdhold"), r.out);
}

TEST_F(JobCommands, HoldSecurityMechanisms) {
    struct Case {
        // Each text goes into the cluster file after the base keywords. The mechanism's name is
        // accepted in lower case and still printed as ZEKAR. Where DCE_SECURITY is true the
        // refusal names DCE even if ZEKAR is the chosen mechanism, as the third case shows with
        // SEC_ADMIN_GROUP already set.
        const char* config;
        std::string out;
    } cases[] = {
        {"SECURITY_MECHANISM = zekar\n",
         "qdhold: 2512-191 ZEKAR is enabled for this Quendar cluster. The SEC_ADMIN_GROUP "
         "keyword of the configuration file must be assigned a value.\n"},
        {"DCE_SECURITY = true\nSECURITY_MECHANISM = DCE\n",
         "qdhold: 2512-191 DCE is enabled for this Quendar cluster. The SEC_ADMIN_GROUP keyword "
         "of the configuration file must be assigned a value.\n"},
        {"DCE_SECURITY = true\nSECURITY_MECHANISM = ZEKAR\nSEC_ADMIN_GROUP = ops\n",
         "qdhold: 2512-191 DCE is enabled for this Quendar cluster. The DCE_ADMIN_GROUP keyword "
         "of the configuration file must be assigned a value.\n"},
        {"SECURITY_MECHANISM = ZEKAR\nSEC_ADMIN_GROUP = ops\n", not_sent("qdhold")},
        {"DCE_SECURITY = true\nDCE_ADMIN_GROUP = dceops\n", not_sent("qdhold")},
    };
    for (const Case& c : cases) {
        // Written anew for each case, so the keywords of one case do not carry over into the next.
        writeCluster(c.config);
        qdtest::Result r = run("qdhold", {"12.3"});
        EXPECT_EQ(1, r.exit_code) << c.config;
        EXPECT_EQ(c.out, r.out) << c.config;
    }
}

TEST_F(JobCommands, WithoutConfiguration) {
    // Points the programs at a file that is never created; the master.cfg from SetUp stays on disk
    // but is not named to them.
    config_ = dir_.file("missing.cfg");
    // After 2512-023 the file looked for.
    auto no_config = [&](const std::string& p) {
        return p + NO_CONFIG + p + ": " + config_ +
               ": cannot be opened: No such file or directory.\n";
    };
    struct Case {
        const char* program;
        Args args;
        std::string out;
    } cases[] = {
        // qdcancel goes on after 2512-023.
        {"qdcancel", {"12.3"}, no_config("qdcancel") + not_sent("qdcancel")},
        // qdhold does not test for a configuration.
        {"qdhold", {"12.3"}, not_sent("qdhold")},
        // qdprio stops; it reads -v in the first word before the configuration.
        {"qdprio", {"+5", "12.3"}, no_config("qdprio")},
        {"qdprio", {"-q", "-v"}, no_config("qdprio")},
        // Without a configuration nobody is an administrator.
        {"qdfavorjob", {"12.3"}, no_config("qdfavorjob") + "qdfavorjob" + NOT_ADMIN},
        {"qdfavoruser", {"bob"}, no_config("qdfavoruser") + "qdfavoruser" + NOT_ADMIN},
    };
    for (const Case& c : cases) {
        qdtest::Result r = run(c.program, c.args);
        EXPECT_EQ(1, r.exit_code) << c.program;
        EXPECT_EQ(c.out, r.out) << c.program;
    }
    // As the first word, -v is answered before the configuration is needed, so it succeeds where
    // -q -v in the table fails.
    qdtest::Result r = run("qdprio", {"-v"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find("qdprio ")) << r.out;
}

// qdprio reads its command line with a scan of its own.
TEST_F(JobCommands, PriorityScan) {
    const std::string U = usage_of("qdprio");
    const std::string BLANK = "qdprio: 2512-244 Blank space is not allowed between + or - sign "
                              "and priority adjustment specification.\n";
    struct Case {
        // There must be exactly one priority change, either a signed adjustment or -p with a
        // value. -p 10 -3 gives two and 12.3 alone gives none, and both print the usage. -p takes
        // 0 and 50 but not 101, and a sign must touch its number: + 5 is refused with a text of
        // its own before the usage. The adjustment +99999999999 does not fit in a 32-bit integer.
        Args args;
        std::string out;
    } cases[] = {
        {{"+", "5", "12.3"}, BLANK + U},
        {{"-", "5", "12.3"}, BLANK + U},
        {{"+5", "-p", "10", "12.3"}, U},
        {{"-p", "10", "-p", "20", "12.3"}, U},
        {{"-p", "10", "-3", "12.3"}, U},
        {{"-p", "1a", "12.3"}, U},
        {{"-p", "-5", "12.3"}, U},
        {{"-p50", "12.3"}, U}, // 12.3 is the value of -p
        {{"-p"}, U},
        {{"-p", "101", "12.3"}, U}, // out of range
        {{"+5a", "12.3"}, U},
        {{"-5a", "12.3"}, U},
        {{"+99999999999", "12.3"}, U},
        {{"12.3"}, U}, // no priority change
        {{"+5"}, U},   // no job
        {{"-q", "+5"}, U},
        {{"+5", "12.3"}, not_sent("qdprio")},
        {{"-5", "12.3"}, not_sent("qdprio")},
        {{"-p", "50", "12.3"}, not_sent("qdprio")},
        {{"-p", "0", "h.1.0", "h.2"}, not_sent("qdprio")},
        {{"-q", "+5", "12.3"}, ""},
        {{"+5", "bad.x"}, bad_id("qdprio", "bad.x")},
        // Every word after the first identifier is an identifier.
        {{"+5", "12.3", "-q"}, bad_id("qdprio", "-q")},
        {{"-Hx"}, ""}, // the second character decides; checked below
    };
    for (const Case& c : cases) {
        qdtest::Result r = run("qdprio", c.args);
        std::string what;
        for (const std::string& a : c.args)
            what += a + " ";
        // The one case that ends with 0 and prints the long help, so its empty out is not
        // compared. Only the beginning is checked, as for -H elsewhere.
        if (c.args[0] == "-Hx") {
            EXPECT_EQ(0, r.exit_code);
            EXPECT_EQ(0u, r.out.find(U + "\nOptions:\n")) << r.out;
            continue;
        }
        EXPECT_EQ(1, r.exit_code) << what;
        EXPECT_EQ(c.out, r.out) << what;
    }
    // -? met during the scan, after the configuration test.
    qdtest::Result r = run("qdprio", {"-q", "-?"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(U, r.out);
}

TEST_F(JobCommands, FavorCommandsAreForAdministrators) {
    for (const char* p : {"qdfavorjob", "qdfavoruser"}) {
        // Before the options are read.
        qdtest::Result r = run(p, {"-q"}, NOBODY);
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(std::string(p) + NOT_ADMIN, r.out);
        // -Z is unknown and would print the usage for an administrator; the refusal shows that the
        // check comes first.
        r = run(p, {"-Z"}, NOBODY);
        EXPECT_EQ(std::string(p) + NOT_ADMIN, r.out);
    }
    // Under ZEKAR the central manager decides, once the group is set.
    writeCluster("SECURITY_MECHANISM = Zekar\n");
    for (const char* p : {"qdfavorjob", "qdfavoruser"}) {
        qdtest::Result r = run(p, {"12.3"}, NOBODY);
        EXPECT_EQ(1, r.exit_code) << p;
        EXPECT_EQ(std::string(p) +
                      ": 2512-191 ZEKAR is enabled for this Quendar cluster. The SEC_ADMIN_GROUP "
                      "keyword of the configuration file must be assigned a value.\n",
                  r.out);
    }
    // With the group set, nobody passes although not listed in QUEND_ADMIN. The membership in ops
    // is not tested by the command, so the run ends at the sending.
    writeCluster("SECURITY_MECHANISM = ZEKAR\nSEC_ADMIN_GROUP = ops\n");
    qdtest::Result r = run("qdfavorjob", {"12.3"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(not_sent("qdfavorjob"), r.out);
    r = run("qdfavoruser", {"bob"}, NOBODY);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ(not_sent("qdfavoruser"), r.out);
}

TEST_F(JobCommands, FavorOperands) {
    // -u is optional and changes nothing for the operands after it; without any operand both
    // commands print their usage. qdfavorjob checks the form of its identifiers, also those after
    // a later option, and reports a bad one in spite of -q.
    struct Case {
        const char* program;
        Args args;
        std::string out;
    } cases[] = {
        {"qdfavorjob", {"12.3"}, not_sent("qdfavorjob")},
        {"qdfavorjob", {"-u", "12"}, not_sent("qdfavorjob")},
        {"qdfavorjob", {"-q", "12.3"}, ""},
        {"qdfavorjob", {"-u"}, usage_of("qdfavorjob")}, // nothing to favor
        {"qdfavorjob", {"bad.x"}, bad_id("qdfavorjob", "bad.x")},
        {"qdfavorjob", {"12.3", "-q", "bad.x"}, bad_id("qdfavorjob", "bad.x")},
        {"qdfavoruser", {"alice", "bob", "-q", "carol"}, ""},
        {"qdfavoruser", {"-u", "alice"}, not_sent("qdfavoruser")},
        {"qdfavoruser", {"-u"}, usage_of("qdfavoruser")},
        {"qdfavoruser", {"-q"}, usage_of("qdfavoruser")},
    };
    for (const Case& c : cases) {
        qdtest::Result r = run(c.program, c.args);
        // All cases end with 1, whether refused or not sent, so only the output tells the two
        // apart. An empty output is a quiet request that reached the sending.
        EXPECT_EQ(1, r.exit_code) << c.program << " " << c.args[0];
        EXPECT_EQ(c.out, r.out) << c.program << " " << c.args[0];
    }
}

} // namespace
