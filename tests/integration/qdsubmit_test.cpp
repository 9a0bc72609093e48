// qdsubmit run for real in its test build (qdsubmit_probe), whose submission
// call records what reaches the library: the option scan with its cluster
// lists, standard input, quiet mode, the ten-word limit, -X as the last
// word, messages and exit statuses; the job dump; and the -s wait with the
// notifications of a test peer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/TempDir.h"
#include "Cluster.h"
#include "Harness.h"
#include "api/StepNotify.h"
#include "core/Identity.h"
#include "support/BuildSettings.h"

namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Expected whole on standard error for a wrong command line (exit status 1) as well as for a
// request for help (exit status 0), so the status alone tells the two apart. The extended help
// must begin with the same text.
const std::string USAGE = "qdsubmit: Usage: qdsubmit [-H] [-?] [-v] [-q] [-S] [-s] [-X "
                          "{cluster_list | any}] [<cmdfile> | -]\n";
// Expected as the last line on standard error after a failed submission; any text of the call
// itself comes before it.
const std::string NOT_SUBMITTED =
    "qdsubmit: 2512-051 This job has not been submitted to Quendar.\n";
const std::string SUBMITTED = "qdsubmit: The job \"probe.example.org.17\" has been submitted.\n";
const std::string ONE_STEP = "#!/bin/sh\n# @quend job_name = one\n# @quend queue\necho one\n";
// Each queue statement makes one step, so this file gives the count of 3 that the success line,
// the dump and the -s wait are checked against.
const std::string THREE_STEPS = "# @quend step_name = a\n# @quend queue\n"
                                "# @quend step_name = b\n# @quend queue\n"
                                "# @quend step_name = c\n# @quend queue\n";
const std::string STDIN_JOB = "# @quend job_name = typed\n# @quend queue\n";

// What reached the submission call: key=value lines, then the job file.
struct Record {
    // Stays false when there is no record file, which the tests read as "the submission call was
    // never reached".
    bool called = false;
    // Looking up an absent key with [] gives an empty string, so a field the probe did not write
    // fails its comparison instead of ending the test.
    std::map<std::string, std::string> v;
    std::string text;
};

// Splits the header lines into v and takes everything after the "text:" line as the job file, byte
// for byte. It also works on a record still being written: keys not there yet are simply absent,
// which address() relies on.
Record read_record(const std::string& path) {
    Record r;
    std::ifstream in(path, std::ios::binary);
    if (!in) return r;
    r.called = true;
    std::string line;
    // getline also takes the newline after "text:", so the rest of the stream starts at the first
    // byte of the job file.
    while (std::getline(in, line) && line != "text:") {
        size_t eq = line.find('=');
        // Only the first "=" separates, so "k=a=b" gives key k and value a=b. A line without "="
        // is split at its first blank instead.
        if (eq == std::string::npos) eq = line.find(' ');
        r.v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::stringstream rest;
    // An empty rest sets the fail bit of the stringstream, but str() still returns an empty
    // string.
    rest << in.rdbuf();
    r.text = rest.str();
    return r;
}

// The names in a directory.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list, just like an empty one. The checks
    // for leftover files mean something only because SetUp creates tmp.
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Gives each test its own directory with job files, an empty tmp and a place for the record.
// command() builds a call of the probe, run() carries it out and record() reads what the
// submission call left behind. The record path is the same for each run within a test and nothing
// here deletes the file in between, so a test that wants to see "not called" should run the
// command only once.
class Submit : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.write("job", ONE_STEP);
        // A real job file under a name that also serves as a cluster name. {"job", "c2"} is
        // therefore refused for naming a second file, not for a missing one, and {"-X", "c1",
        // "c2", "-q"} can submit c2.
        dir_.write("c2", ONE_STEP);
        dir_.write("three", THREE_STEPS);
        dir_.mkdir("tmp");
    }

    // Only builds the command, so that a test can still change its environment or start it as a
    // Child beside the test.
    qdtest::Command command(const Args& args) {
        qdtest::Command c;
        c.argv.push_back(qdtest::program("qdsubmit_probe"));
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        // Job files are named relative to this directory, and the record is expected to hold the
        // bare word, such as "job".
        c.cwd = dir_.path();
        qdtest::setEnv(c.env, "QDSUBMIT_PROBE_RECORD", record_path());
        qdtest::setEnv(c.env, "TMPDIR", dir_.file("tmp"));
        return c;
    }

    // Entries of env are set after those of command() and so can replace them. Running past 20
    // seconds is reported as a failure, but the result is still returned and the test goes on.
    qdtest::Result run(const Args& args, std::optional<std::string> input = std::nullopt,
                       const std::vector<std::pair<std::string, std::string>>& env = {}) {
        qdtest::Command c = command(args);
        c.input = input;
        for (const auto& [k, v] : env)
            qdtest::setEnv(c.env, k, v);
        qdtest::Result r = qdtest::run(c, 20s);
        EXPECT_FALSE(r.timed_out);
        return r;
    }

    std::string record_path() const { return dir_.file("record"); }
    Record record() const { return read_record(record_path()); }

    qdtest::TempDir dir_;
};

// One command line of the scan table.
struct ScanCase {
    const char* name;
    Args args;
    bool typed = false; // standard input holds STDIN_JOB
    int exit;
    std::string out;                     // standard output
    std::string err;                     // standard error; "STDIN" for the temporary file's line
    // "[]" and std::nullopt are different expectations: the first wants a call with an empty list,
    // the second no call at all. The list has a blank after each name, so c1 and c2 are expected
    // as "[c1 c2 ]".
    std::optional<std::string> clusters; // QD_CLUSTER_LIST as the call saw it; none: no call
    std::string option = "[]";           // QD_CLUSTER_OPTION as the call saw it
    std::string file = "job";            // job file handed over: a word, or "STDIN"
};

// The one group captures the path, which is then compared with the file name the call received.
// regex_match has to cover the whole of standard error, so any further message fails the case.
const std::string STDIN_LINE_RE =
    "qdsubmit: Stdin job command file written to \"(.*/tmp/qdsubmit\\.[A-Za-z0-9]{6})\"\\.\n";

// Submit already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring a second Test base.
class SubmitScan : public Submit, public ::testing::WithParamInterface<ScanCase> {};

// Checks one row in stages: status and output, then whether the call was reached, and only then
// what it received.
TEST_P(SubmitScan, Table) {
    const ScanCase& c = GetParam();
    // Both variables start out with a value of their own. A row that expects "[]" thus passes only
    // if the command keeps the inherited value from the call, not merely if it leaves the variable
    // alone.
    qdtest::Result r = run(c.args, c.typed ? std::optional<std::string>(STDIN_JOB) : std::nullopt,
                           {{"QD_CLUSTER_LIST", "inherited"}, {"QD_CLUSTER_OPTION", "inherited"}});
    EXPECT_EQ(c.exit, r.exit_code);
    EXPECT_EQ(c.out, r.out);
    std::string tempFile;
    if (c.err == "STDIN") {
        std::smatch m;
        // Fatal, because m[1] has a meaning only after a match.
        ASSERT_TRUE(std::regex_match(r.err, m, std::regex(STDIN_LINE_RE))) << r.err;
        tempFile = m[1];
    } else {
        EXPECT_EQ(c.err, r.err);
    }
    Record rec = record();
    // Fatal, because the code below reads *c.clusters, which must hold a value whenever the call
    // was made.
    ASSERT_EQ(c.clusters.has_value(), rec.called);
    // Whatever happened, no temporary file is left.
    EXPECT_TRUE(entries(dir_.file("tmp")).empty());
    if (!rec.called) return;
    EXPECT_EQ(*c.clusters, rec.v["QD_CLUSTER_LIST"]);
    EXPECT_EQ(c.option, rec.v["QD_CLUSTER_OPTION"]);
    // None of the rows that reach the call uses -s, so no listener is announced. SubmitWait covers
    // the other case.
    EXPECT_EQ("(null)", rec.v["notify_program"]);
    EXPECT_EQ("(null)", rec.v["notify_argument"]);
    EXPECT_EQ("10,(null),1", rec.v["reserved"]);
    if (c.file == "STDIN") {
        // With -q the line naming the temporary file is left out, so there is no path to compare;
        // the check of the path's beginning below still applies.
        if (!tempFile.empty()) {
            EXPECT_EQ(tempFile, rec.v["cmdfile"]);
        }
        EXPECT_EQ(0u, rec.v["cmdfile"].find(dir_.file("tmp/qdsubmit.")));
        EXPECT_EQ(STDIN_JOB, rec.text);
    } else {
        EXPECT_EQ(c.file, rec.v["cmdfile"]);
    }
}

// Ten words are one too many: the NineArguments row is accepted, while this list gets the usage
// text.
const Args TEN = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
// Replaces the seventh word and keeps the count at ten, so the result shows whether the option is
// honoured in spite of the limit.
Args ten_with(const std::string& w) {
    Args a = TEN;
    a[6] = w;
    return a;
}

// The rows pin down where a cluster list ends. In {"-q", "-X", "c1", "c2", "job"} the last word is
// the job file, leaving "[c1 c2 ]". In {"-", "-X", "c1"} the only word after -X is the last one,
// so the list stays empty and standard input is submitted. A "-" ends the list without giving up a
// word: {"-X", "c1", "-"} keeps "[c1 ]". The lambda turns name into the test's name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitScan,
    ::testing::Values(
        ScanCase{"NoArguments", {}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"TenArguments", TEN, false, 1, "", USAGE, std::nullopt},
        ScanCase{"TenArgumentsWithHelp", ten_with("-?"), false, 0, "", USAGE, std::nullopt},
        ScanCase{"NineArguments",
                 {"-q", "-q", "-q", "-q", "-q", "-q", "-q", "-q", "job"},
                 false,
                 0,
                 "",
                 "",
                 "[]"},
        ScanCase{"ShortUsage", {"job", "-?"}, false, 0, "", USAGE, std::nullopt},
        ScanCase{"PassesOverTheWordAfterP", {"-p", "-H", "job"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"PassesOverVersionAfterP", {"-p", "-v", "job"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"UnknownOption", {"-z", "job"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"SecondJobFile", {"job", "c2"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"JobFile", {"job"}, false, 0, SUBMITTED, "", "[]"},
        ScanCase{"TwoCharactersCount", {"-quiet", "job"}, false, 0, "", "", "[]"},
        ScanCase{
            "StandardInputWins", {"job", "-"}, true, 0, SUBMITTED, "STDIN", "[]", "[]", "STDIN"},
        ScanCase{"QuietStandardInput", {"-q", "-"}, true, 0, "", "", "[]", "[]", "STDIN"},
        ScanCase{"ScaleAcross", {"-S", "job"}, false, 0, SUBMITTED, "", "[]", "[scale_across]"},
        ScanCase{"OneCluster", {"-X", "c1", "job"}, false, 0, SUBMITTED, "", "[c1 ]"},
        ScanCase{"TwoClustersQuiet", {"-q", "-X", "c1", "c2", "job"}, false, 0, "", "", "[c1 c2 ]"},
        ScanCase{"Any", {"-X", "any", "job"}, false, 0, SUBMITTED, "", "[any ]"},
        ScanCase{"ClusterWithoutJob", {"-X", "c1"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"ClusterListIsAnOption", {"-X", "-q", "job"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"XLast", {"-X"}, false, 0, "", USAGE, std::nullopt},
        ScanCase{"XLastAfterOptions", {"-q", "-s", "-X"}, false, 0, "", USAGE, std::nullopt},
        ScanCase{"XAfterTheJobFile", {"job", "-X", "c1", "x"}, false, 1, "", USAGE, std::nullopt},
        ScanCase{"StdinThenLastClusterWord",
                 {"-", "-X", "c1"},
                 true,
                 0,
                 SUBMITTED,
                 "STDIN",
                 "[]",
                 "[]",
                 "STDIN"},
        ScanCase{"ClustersThenStdin",
                 {"-X", "c1", "c2", "-"},
                 true,
                 0,
                 SUBMITTED,
                 "STDIN",
                 "[c1 c2 ]",
                 "[]",
                 "STDIN"},
        ScanCase{"OneClusterThenStdin",
                 {"-X", "c1", "-"},
                 true,
                 0,
                 SUBMITTED,
                 "STDIN",
                 "[c1 ]",
                 "[]",
                 "STDIN"},
        ScanCase{"OnlyPqOrStdinEndTheList",
                 {"-X", "c1", "-s", "job"},
                 false,
                 1,
                 "",
                 USAGE,
                 std::nullopt},
        ScanCase{"OneClusterThenQuietGivesNoJob",
                 {"-X", "c1", "-q", "job"},
                 false,
                 1,
                 "",
                 USAGE,
                 std::nullopt},
        // Ended by an option after two list words, the last word is the job
        // file as well.
        ScanCase{"TwoClustersThenQuiet",
                 {"-X", "c1", "c2", "-q"},
                 false,
                 0,
                 "",
                 "",
                 "[c1 c2 ]",
                 "[]",
                 "c2"},
        ScanCase{"NoJobFile", {"-q", "-S"}, false, 1, "", USAGE, std::nullopt}),
    [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// The ten words alone would be refused with status 1; with -v among them the version line and
// status 0 are expected.
TEST_F(Submit, VersionLineWinsOverTheCountLimit) {
    qdtest::Result r = run(ten_with("-v"));
    EXPECT_EQ(0, r.exit_code);
    // Fixes the nine blanks after the command name and the two between fields, but leaves the
    // contents of the first four fields open.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("qdsubmit {9}\\S+  \\S+  \\S+  \\S+  212\n")))
        << r.out;
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(record().called);
}

TEST_F(Submit, ExtendedHelp) {
    qdtest::Result r = run({"-H"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
    // A position of 0 ties the text to the start of standard error; what follows is only sampled,
    // so other option texts can change without touching this test.
    EXPECT_EQ(0u, r.err.find(USAGE + "\nOptions:\n\n\t        -H  Provides extended help "
                                     "information.\n\n\t        -?  Provides a short usage "
                                     "message.\n"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("\t        -X  Specifies a blank-delimited list of "
                                            "cluster names or "));
    // -P is accepted, as DumpBeforeTheSuccessLine shows, but the help must not mention it.
    EXPECT_EQ(std::string::npos, r.err.find("-P"));
}

TEST_F(Submit, ThreeSteps) {
    qdtest::Result r = run({"three"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdsubmit: The job \"probe.example.org.17\" with 3 job steps has been submitted.\n",
              r.out);
}

// The three variables set the return code, the error text and the note of the probe's submission
// call. The return code must become the exit status, the note goes to standard output and the
// error text to standard error, ahead of the closing line.
TEST_F(Submit, RefusedWithTheCallsReturnCode) {
    std::vector<std::pair<std::string, std::string>> env = {{"QDSUBMIT_PROBE_RC", "3"},
                                                            {"QDSUBMIT_PROBE_ERROR", "refused"},
                                                            {"QDSUBMIT_PROBE_INFO", "a note"}};
    qdtest::Result r = run({"job"}, std::nullopt, env);
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ("a note\n", r.out);
    EXPECT_EQ("refused\n" + NOT_SUBMITTED, r.err);
    // Quiet leaves out the text of severity 0 only.
    r = run({"-q", "job"}, std::nullopt, env);
    EXPECT_EQ(3, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("refused\n" + NOT_SUBMITTED, r.err);
    // -1 reaches the shell as 255.
    r = run({"job"}, std::nullopt, {{"QDSUBMIT_PROBE_RC", "-1"}});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ(NOT_SUBMITTED, r.err);
}

TEST_F(Submit, NoteOfASubmittedJobComesFirst) {
    qdtest::Result r = run({"job"}, std::nullopt, {{"QDSUBMIT_PROBE_INFO", "a note"}});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("a note\n" + SUBMITTED, r.out);
    EXPECT_EQ("", r.err);
}

TEST_F(Submit, FaultyJobFileIsNotSubmitted) {
    dir_.write("bad", "# @quend clas = x\n# @quend queue\n");
    qdtest::Result r = run({"bad"});
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_NE(std::string::npos, r.err.find("bad:1: unknown keyword \"clas\"")) << r.err;
    EXPECT_EQ(NOT_SUBMITTED, r.err.substr(r.err.size() - NOT_SUBMITTED.size()));
}

TEST_F(Submit, FailedSubmissionOfStandardInputRemovesItsFile) {
    qdtest::Result r = run({"-"}, STDIN_JOB, {{"QDSUBMIT_PROBE_RC", "2"}});
    EXPECT_EQ(2, r.exit_code);
    // Shows that the failure came from the call, after the temporary file had been written, so the
    // empty directory below is the result of cleaning up.
    EXPECT_TRUE(record().called);
    EXPECT_TRUE(entries(dir_.file("tmp")).empty());
}

TEST_F(Submit, StandardInputThatCannotBeCopied) {
    qdtest::Command c = command({"-"});
    c.input = STDIN_JOB;
    // Replaces the tmp of command() with a directory that was never made, so the copy of standard
    // input has nowhere to go. The command is expected to end with 255 and without a word, not
    // even the "not submitted" line.
    qdtest::setEnv(c.env, "TMPDIR", dir_.file("no-such-dir"));
    qdtest::Result r = qdtest::run(c, 20s);
    EXPECT_EQ(255, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(record().called);
}

TEST_F(Submit, TemporaryFileIsPrivate) {
    qdtest::Result r = run({"-"}, STDIN_JOB);
    ASSERT_EQ(0, r.exit_code);
    Record rec = record();
    // Without a record, cmdfile would be an empty string, stat would fail on it, and the last
    // check would pass for the wrong reason.
    ASSERT_TRUE(rec.called);
    EXPECT_EQ(STDIN_JOB, rec.text);
    // Readable by its owner only while the call reads it, and gone after.
    EXPECT_EQ("600", rec.v["cmdfile_mode"]);
    struct stat st;
    EXPECT_NE(0, stat(rec.v["cmdfile"].c_str(), &st));
}

TEST_F(Submit, DumpBeforeTheSuccessLine) {
    qdtest::Result r = run({"-P", "three"});
    EXPECT_EQ(0, r.exit_code);
    // The comparison stops at "0x" because the address after it differs from run to run.
    EXPECT_EQ(0u,
              r.out.find("---------- print_job        ----------\nJob::                     :0x"))
        << r.out;
    const std::string last = "---------- print_job        ----------\n"
                             "qdsubmit: The job \"probe.example.org.17\" with 3 job steps has "
                             "been submitted.\n";
    // Comparing the end of the output shows that the closing line of the dump comes directly
    // before the success line and that nothing follows.
    EXPECT_EQ(last, r.out.substr(r.out.size() - last.size()));
    EXPECT_NE(std::string::npos, r.out.find("Job::stepCount            :3\n"));
    // Quiet keeps the dump and drops the success line.
    r = run({"-q", "-P", "job"});
    EXPECT_EQ(0, r.exit_code);
    // 39 is the length of that closing line: 10 dashes, a blank, 9 letters of print_job, 8 blanks,
    // 10 dashes and the newline.
    EXPECT_EQ(std::string("---------- print_job        ----------\n"),
              r.out.substr(r.out.size() - 39));
}

// -s against a cluster's credential service: the listener's address reaches
// the call, and only notifications of acceptable senders for this listener
// count.
class SubmitWait : public Submit {
  protected:
    // Points the credential calls of the test process itself at the cluster's service, so that the
    // test can make credentials the listener accepts. cluster_ is already built when this body
    // runs.
    SubmitWait() { QdCredential::setSocket(cluster_.mungeSocket().c_str()); }
    // Runs before cluster_ is destroyed, so the setting never outlives the service it names and
    // later tests start without it.
    ~SubmitWait() override { QdCredential::setSocket(nullptr); }

    // Hides Submit::command, which is not virtual. Submit::run() would still use that one and
    // leave out the cluster's configuration, so the tests of this class call qdtest::run or start
    // a Child themselves.
    qdtest::Command command(const Args& args) {
        qdtest::Command c = Submit::command(args);
        qdtest::setEnv(c.env, "QUEND_CONFIG", cluster_.masterConfig());
        return c;
    }

    // The listener's address, once the call has recorded it.
    std::string address(qdtest::Child& child) {
        // Looks at the record every 20 ms for up to 10 seconds, and gives up early when the child
        // has ended. The empty string returned then is what callers must check for.
        auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until && child.running()) {
            Record r = record();
            // The record file can exist before this line is in it, so the key is checked as well
            // as the file.
            if (r.called && r.v.count("notify_argument")) return r.v["notify_argument"];
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    // A connection to the listener of address; -1 when refused.
    static int connect_to(const std::string& address) {
        // Uses only the port, the part after the last ":", and always connects through the
        // loopback address, so the host name need not resolve. The caller owns the descriptor
        // returned.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)std::stoi(address.substr(address.rfind(':') + 1)));
        if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    // The ASSERT macros need a function returning void, and a failure leaves only this helper, not
    // the test that called it.
    static void send_and_close(const std::string& address, const std::string& msg) {
        int fd = connect_to(address);
        ASSERT_GE(fd, 0);
        ASSERT_EQ((ssize_t)msg.size(), write(fd, msg.data(), msg.size()));
        close(fd);
    }
    // Takes environment and directory from command() and then replaces the whole argument list, so
    // qdstepnotify runs with the same cluster configuration as the waiting command.
    void step_notify(const std::string& address) {
        qdtest::Command c = command({});
        c.argv = {qdtest::program("qdstepnotify"), address};
        qdtest::Result r = qdtest::run(c, 20s);
        EXPECT_EQ(0, r.exit_code) << r.err;
    }

    qdtest::Cluster cluster_;
};

// The test sends no notification itself. The wait for three steps can end only through those the
// probe setting brings about, which may come before the command has begun to wait.
TEST_F(SubmitWait, StepsThatEndAtOnceAreCounted) {
    qdtest::Command c = command({"-s", "three"});
    qdtest::setEnv(c.env, "QDSUBMIT_PROBE_NOTIFY", "3");
    qdtest::Result r = qdtest::run(c, 20s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("qdsubmit: The job \"probe.example.org.17\" with 3 job steps has been submitted.\n",
              r.out);
    EXPECT_EQ("", r.err);
    Record rec = record();
    EXPECT_EQ(QD_STEPNOTIFY_PATH, rec.v["notify_program"]);
    // Host name and colon are compared; the port after them is not fixed.
    EXPECT_EQ(cluster_.hostName() + ":",
              rec.v["notify_argument"].substr(0, cluster_.hostName().size() + 1));
}

// Three notifications must count before the wait ends. Of everything sent before the pause only
// two may: the first copy of msg and the first step_notify. The second step_notify is the third
// and ends the command.
TEST_F(SubmitWait, OnlyNotificationsOfThisListenerCount) {
    qdtest::Child child(command({"-q", "-s", "three"}));
    std::string addr = address(child);
    ASSERT_FALSE(addr.empty());

    string cred, err;
    // A genuine credential from the same service, but made for another address; it shows that
    // being decodable is not enough.
    ASSERT_TRUE(QdCredential::encode(string("elsewhere:1"), cred, err)) << err.data();
    string forOther = string(QD_STEP_NOTIFY_TAG) + cred;
    string msg;
    ASSERT_TRUE(qd_make_step_notification(addr.c_str(), msg, err)) << err.data();
    // In order: no tag, a tag cut short, a bare tag, a tag with an invented credential, a genuine
    // credential for another listener, and msg with its first six characters in lower case. The
    // last one carries the credential that msg needs below, so refusing it must not use that
    // credential up, or the count would stay at two.
    for (const std::string& bad :
         {std::string("hello, world"), std::string("IWHGE"), std::string("IWHGEJ"),
          std::string("IWHGEJ MUNGE:forged:"), std::string(forOther.data()),
          std::string("iwhgej") + (msg.data() + 6)})
        send_and_close(addr, bad);
    // Without a word and closed at once.
    close(connect_to(addr));
    // A credential is good once only.
    send_and_close(addr, msg.data());
    send_and_close(addr, msg.data());
    step_notify(addr);
    // Gives the command time to end if it had counted one message too many; without the pause the
    // check could pass too early.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(child.running());

    step_notify(addr);
    qdtest::Result r = child.wait(20s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("", r.err);
}

// A connection that never sends anything is opened before the real notification, which must get
// through all the same.
TEST_F(SubmitWait, SilentPeerDoesNotHoldTheWait) {
    qdtest::Child child(command({"-q", "-s", "job"}));
    std::string addr = address(child);
    ASSERT_FALSE(addr.empty());
    int silent = connect_to(addr);
    ASSERT_GE(silent, 0);
    auto start = std::chrono::steady_clock::now();
    step_notify(addr);
    qdtest::Result r = child.wait(20s);
    // Closed only after the command has ended, so the closing cannot be what released the wait.
    close(silent);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(0, r.exit_code);
    // Covers step_notify and the wait together, and is tighter than the 20 seconds allowed to
    // wait().
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

// No notification is sent, so a command that waited in spite of return code 4 would run into the
// 20 seconds.
TEST_F(SubmitWait, FailedSubmissionDoesNotWait) {
    qdtest::Command c = command({"-s", "three"});
    qdtest::setEnv(c.env, "QDSUBMIT_PROBE_RC", "4");
    qdtest::Result r = qdtest::run(c, 20s);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(4, r.exit_code);
    EXPECT_EQ(NOT_SUBMITTED, r.err);
    // The listener is gone with the command.
    std::string addr = record().v["notify_argument"];
    ASSERT_FALSE(addr.empty());
    // The address was recorded during the call, so the listener existed by then; a refused
    // connection now shows that it has been closed.
    EXPECT_EQ(-1, connect_to(addr));
}

} // namespace
