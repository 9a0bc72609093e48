// qdsummary over a fixture history file: its report forms, sorts and
// selections against golden outputs; a file with a broken record, a missing
// file and one that is no history file; the default history file of the
// configuration; and the option table.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "../common/OptionTable.h"
#include "Cluster.h"
#include "Harness.h"

namespace {

using qdtest::Result;
using Args = std::vector<std::string>;

// Holds the history fixtures and the golden outputs alike. The path depends on the checkout, so
// output that names a file is built from DIR or has DIR replaced before it is compared.
const std::string DIR = std::string(QD_TEST_DIR) + "/qdsummary";
const std::string HISTORY = DIR + "/history";
// Two lines on purpose: the extended help prints the first at its start and the sentence about
// dates at its very end, so the -H case below cuts this text at its first newline.
const std::string USAGE =
    "qdsummary: Usage: qdsummary [-?] [-H] [-v] [-x] [-l] [-s <MM/DD/YYYY> to <MM/DD/YYYY>] [-e "
    "<MM/DD/YYYY> to <MM/DD/YYYY>] [-g <group>] [-G <unixgroup>] [-a <allocated>] [-r <report>] "
    "[-j <jobname>] [-d <section>] [-c <class>] [-u <user>] [<filelist>]\n"
    "Date can be specified as MM/DD/YYYY or as MM/DD/YY.\n";

// Dates are read and shown in UTC, whatever the machine's zone.
Result qdsummary(const Args& args, std::vector<std::string> env = qdtest::defaultEnv()) {
    // env is the caller's own copy and can be moved. TZ is set last and so replaces any zone that
    // the environment passed in may hold.
    qdtest::Command cmd;
    cmd.argv = {qdtest::program("qdsummary")};
    cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
    cmd.env = std::move(env);
    qdtest::setEnv(cmd.env, "TZ", "UTC");
    return qdtest::run(cmd);
}

struct ReportCase {
    // Several cases may name the same golden file. They are then different ways of writing one
    // request and must give identical reports.
    std::string golden;
    Args args; // the history file follows them
};

class Reports : public ::testing::TestWithParam<ReportCase> {};

// The history file goes after the options as the only word of the file list, so no case depends on
// the configured default.
TEST_P(Reports, MatchGolden) {
    const ReportCase& c = GetParam();
    Args args = c.args;
    args.push_back(HISTORY);
    Result r = qdsummary(args);
    // On failure both streams are shown, since the command reports its errors on standard output.
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, qdtest::golden(DIR, c.golden, r.out));
}

// The February cases show the forms a date may take: 1328054400 is 02/01/2012 at 00:00:00 in UTC,
// so it selects the same jobs as the written date. That holds only because qdsummary() sets the
// zone to UTC. "all" on either side leaves that end of the range open, and the year may have two
// digits, as in 01/31/12.
INSTANTIATE_TEST_SUITE_P(
    Forms, Reports,
    ::testing::Values(
        // Report 2 (resource) by user, group, class and account.
        ReportCase{"default.out", {}},
        ReportCase{"throughput_dates.out",
                   {"-r", "throughput", "-d", "day", "-d", "WEEK", "-d", "month"}},
        // numeric and resource add up to 3; the times in seconds.
        ReportCase{"numeric_all_sections.out", {"-r", "numeric", "-r", "resource", "-d", "ALL"}},
        ReportCase{"all_reports_by_allocated.out",
                   {"-r", "all", "-d", "allocated", "-d", "jobname"}},
        ReportCase{"user_alice.out", {"-u", "alice", "-d", "jobid"}},
        ReportCase{"class_short.out", {"-c", "short", "-d", "user"}},
        ReportCase{"group_unixgroup.out", {"-g", "research", "-G", "staff", "-d", "unixgroup"}},
        ReportCase{"allocated_node2.out", {"-a", "node2", "-d", "jobid"}},
        // A full name finds the short one, whatever the case.
        ReportCase{"allocated_node2.out", {"-a", "NODE2.example.org", "-d", "jobid"}},
        // Numbers alone: the default report, in seconds.
        ReportCase{"numeric_all_sections.out", {"-r", "numeric", "-d", "ALL"}},
        ReportCase{"job_node1_2.out", {"-j", "node1.2", "-d", "jobid"}},
        // Jobs queued in January; a job is taken whole.
        ReportCase{"queued_january.out", {"-s", "01/01/2012", "to", "01/31/2012", "-d", "jobid"}},
        ReportCase{"queued_january.out", {"-s", "all", "to", "01/31/12", "-d", "jobid"}},
        // Completed in February; a range without an end is open.
        ReportCase{"completed_february.out",
                   {"-e", "02/01/2012", "to", "02/29/2012", "-d", "jobid"}},
        ReportCase{"completed_february.out", {"-e", "02/01/2012", "-d", "jobid"}},
        ReportCase{"completed_february.out", {"-e", "1328054400", "to", "all", "-d", "jobid"}},
        ReportCase{"long_extended.out", {"-l", "-x", "-u", "alice"}},
        // -x given twice is still extended.
        ReportCase{"long_extended.out", {"-x", "-l", "-x", "-u", "alice"}},
        ReportCase{"long.out", {"-l", "-j", "node2.4"}},
        ReportCase{"nothing_selected.out", {"-u", "nobody"}}));

// Job identifiers sort by number within their parts (vm.2 before vm.10);
// the allocated hosts of the records are compared by short name too.
TEST(Files, IdentifiersByNumberAndHostsByShortName) {
    const std::string numbered = DIR + "/numbered";
    // The two node7 entries share a golden file, so the name with a domain in mixed case and the
    // short name in capitals must select the same records.
    for (auto [golden, args] : std::vector<std::pair<std::string, Args>>{
             {"numbered_jobid.out", {"-d", "jobid"}},
             {"numbered_node7.out", {"-a", "node7.Example.ORG", "-d", "jobid"}},
             {"numbered_node7.out", {"-a", "NODE7", "-d", "jobid"}}}) {
        // args belongs to a copy of the entry, so adding the file changes nothing for the rest of
        // the loop.
        args.push_back(numbered);
        Result r = qdsummary(args);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        // args[1] is the sort or host of the entry and tells which one failed.
        EXPECT_EQ(r.out, qdtest::golden(DIR, golden, r.out)) << args[1];
    }
}

TEST(Files, TwoFilesAreReadInOrderAndDisplayedOnce) {
    // The same file given twice has to count twice, in one report; two separate reports would not
    // match the golden output.
    Result twice = qdsummary({"-d", "user", HISTORY, HISTORY});
    EXPECT_EQ(twice.exit_code, 0);
    EXPECT_EQ(twice.out, qdtest::golden(DIR, "two_files.out", twice.out));
    // The second file has a broken record, yet the status stays 0: such a record costs only
    // itself.
    Result long_form = qdsummary({"-l", "-j", "node1.2", HISTORY, DIR + "/broken"});
    EXPECT_EQ(long_form.exit_code, 0);
    // The file's directory is where the tree was checked out.
    std::string out = long_form.out;
    // Each pass replaces one occurrence and searches again from the start. The loop ends because
    // the word put in does not contain the path.
    for (size_t at; (at = out.find(DIR)) != std::string::npos;)
        out.replace(at, DIR.size(), "DIR");
    EXPECT_EQ(out, qdtest::golden(DIR, "long_two_files.out", out));
}

TEST(Files, BrokenMissingAndForeignFiles) {
    Result broken = qdsummary({"-d", "user", DIR + "/broken"});
    EXPECT_EQ(broken.exit_code, 0);
    // The warning comes first and holds a path that varies, so it is spelled out here and only the
    // text after the first newline is compared with the golden output.
    EXPECT_EQ(broken.out,
              "qdsummary: Line 2 of " + DIR +
                  "/broken is no valid history record; it is left out.\n" +
                  qdtest::golden(DIR, "broken.out", broken.out.substr(broken.out.find('\n') + 1)));
    // A file that cannot be read ends the command: later files are not
    // read, nothing is displayed.
    Result missing = qdsummary({HISTORY, DIR + "/missing", HISTORY});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "qdsummary: Cannot open the history file " + DIR +
                               "/missing: No such file or directory.\n");
    // A file that opens but is not in the history format also ends the command with status 1,
    // unlike a single bad record in a real one.
    Result foreign = qdsummary({DIR + "/not_history"});
    EXPECT_EQ(foreign.exit_code, 1);
    EXPECT_EQ(foreign.out, "qdsummary: " + DIR + "/not_history is no history file.\n");
}

// Goes through three states of one cluster: no history yet, where the message shows which path the
// configuration leads to; a copy of the fixture in that place; and an empty file name on the
// command line.
TEST(Files, DefaultIsTheHistoryOfTheSpoolDirectory) {
    qdtest::Cluster c;
    Result none = qdsummary({}, c.env());
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out, "qdsummary: Cannot open the history file " + c.path("spool/history") +
                            ": No such file or directory.\n");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the next command reads the file.
    std::ofstream(c.path("spool/history"), std::ios::binary)
        << qdtest::golden(DIR, "history", "", "QD_NEVER_SET");
    Result r = qdsummary({}, c.env());
    EXPECT_EQ(r.exit_code, 0);
    // The golden file is the one that the Reports case without options uses, so the default file
    // and a named one must give the same report.
    EXPECT_EQ(r.out, qdtest::golden(DIR, "default.out", r.out, "QD_NEVER_SET"));
    // An empty word in the file list is expected to lead to the configured file, not to an error
    // about a file without a name.
    Result empty_name = qdsummary({"-d", "user", ""}, c.env());
    EXPECT_EQ(empty_name.exit_code, 0);
    EXPECT_NE(empty_name.out.find("Resource use by user"), std::string::npos) << empty_name.out;
}

using qdtest::OptionCase;
using qdtest::quoted;

// Expected outputs in the option table are regular expressions, and the usage text is full of
// brackets and bars, so it has to be quoted. It is defined after USAGE because constants of one
// source file are initialised in order.
const std::string U = quoted(USAGE);

class Options : public ::testing::TestWithParam<OptionCase> {};

// Apart from one row, the cases name no history file: help, version and option errors must be
// settled before one is needed.
TEST_P(Options, Table) {
    const OptionCase& c = GetParam();
    qdtest::expect_option_case(c, qdsummary(c.args));
}

// The conversion errors show how a date is completed. A start gets the first second of its day, so
// 13/45/2012 appears as 134512000000; an end gets the last, so 02/30/2012 appears as 023012235959,
// which keeps the end day inside the range. "yesterday" already fails on its form, and 02/01 to
// 01/01 holds two valid dates in the wrong order. In the -H pattern [^]* is used because it also
// matches newlines, which "." does not.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        OptionCase{{"-?"}, 0, U},
        // "-?" wins wherever it stands, whatever else is given.
        OptionCase{{"-z", "-r", "bad", "-?x"}, 0, U}, OptionCase{{"-l", HISTORY, "-?"}, 0, U},
        OptionCase{{"-H"},
                   0,
                   quoted(USAGE.substr(0, USAGE.find('\n') + 1)) + "\nOptions:\n\n[^]*" +
                       "machines into one\\.\n\nDate can be specified as MM/DD/YYYY or as "
                       "MM/DD/YY\\.\n"},
        OptionCase{{"-v"}, 0, "qdsummary        \\S+  \\S+  \\S+  \\S+  212\n"},
        OptionCase{{"-z"}, 1, U}, OptionCase{{"-u"}, 1, U}, OptionCase{{"-s"}, 1, U},
        OptionCase{{"-r", "cpu"},
                   1,
                   "qdsummary: 2512-311 cpu is not a valid option for the -r flag\\.\nValid "
                   "options are: all, resource, throughput, avgthroughput,\n minthroughput, "
                   "maxthroughput, numeric\\.\n"},
        OptionCase{{"-d", "host"},
                   1,
                   "qdsummary: 2512-318 host is not a valid option for the -d flag\\.\nValid "
                   "options are: all, user, group, class, account, unixgroup, day, week,\n "
                   "month, jobid, jobname, allocated\\.\n"},
        OptionCase{{"-s", "02/01/2012", "to", "01/01/2012"},
                   1,
                   "qdsummary: 2512-313 The date range specified is not valid\\.\n" + U},
        OptionCase{{"-s", "01/01/2012", "to"},
                   1,
                   "qdsummary: 2512-312 Missing date for -s or -e flag\n" + U},
        OptionCase{{"-e", "01/01/2012", "to", ""},
                   1,
                   "qdsummary: 2512-312 Missing date for -s or -e flag\n" + U},
        OptionCase{{"-s", "13/45/2012"},
                   1,
                   "qdsummary: 2512-125 Unable to convert \"date = 134512000000\" to a valid "
                   "date/time format\\.\n" +
                       U},
        OptionCase{{"-e", "01/01/2012", "to", "02/30/2012"},
                   1,
                   "qdsummary: 2512-125 Unable to convert \"date = 023012235959\" to a valid "
                   "date/time format\\.\n" +
                       U},
        OptionCase{{"-s", "yesterday"},
                   1,
                   "qdsummary: \"date = yesterday\" is not a date of the form MM/DD/YYYY or "
                   "MM/DD/YY\\.\n" +
                       U},
        OptionCase{{"-u", "caf\xc3\xa9"},
                   1,
                   "qdsummary: 2512-297 The arguments of this command contain characters not "
                   "in the ASCII character set\\. Exiting\\.\n"}));

} // namespace
