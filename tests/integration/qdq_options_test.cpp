// qdq run for real against a test configuration: its option table, the
// refusals in both orders, the lists, and what it answers with no central
// manager to ask.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "../common/RefusingCluster.h"
#include "../common/TempDir.h"
#include "Harness.h"
#include "RefusedCommand.h"

namespace {

using Args = std::vector<std::string>;

// Printed alone for -? and for the unknown option -z, it also opens the -H text and ends many of
// the refusals. Some refusals print their message without it, so each case below adds it
// explicitly where it is expected.
const std::string USAGE =
    "Usage: qdq [ -? ] [ -H ] [ -v ] [ -W ] [ -x [ -d ] ] [ -s ] [ -p ] [ -l ] [ -w ] [ -X "
    "{cluster_list | all} ] [ -j joblist | joblist ] [ -u userlist ] [ -h hostlist ] [ -c "
    "classlist ] [ -R reservationlist ] [ -f category_list ] [ -r category_list ] [ -b ]\n";

// The option met second on the command line is named first: -l -b expects incompatible("-b",
// "-l"). Swapping the arguments here would therefore test the wrong order.
std::string incompatible(const std::string& a, const std::string& b) {
    return "qdq: 2512-038 The " + a + " option and the " + b + " option are not compatible.\n";
}

// In the cases below this is the sign that the arguments were accepted: the command got past its
// own checks and failed only when it asked the central manager. The exit code is 1 all the same.
const std::string NO_NEGOTIATOR = "qdq: 2512-301 An error occurred while receiving data from the "
                                  "Quend_negotiator daemon on host 127.0.0.1.\n";
const std::string WITH_JOBS_C =
    "qdq: 2512-254 The -c option can not be used when a job list is also specified.\n";
const std::string WITH_JOBS_R =
    "qdq: 2512-254 The -R option can not be used when a job list is also specified.\n";
// Follows a line that names the exact fault, such as an invalid or duplicate category, and stands
// alone when -f is given no words.
const std::string BAD_FORMAT =
    "qdq: 2512-271 An error was detected while processing the parameters of the -r or -f "
    "option.\n";
// The answer to an accepted -w when enforcement is off. It comes with exit code 0 and no
// connection error, although no daemon can be reached.
const std::string NOT_ENFORCED =
    "qdq: Consumable resources are not being enforced for this cluster.\n";
// Expected both when no job list is given and when the list names a job, h1.3, where a step such
// as h1.3.0 is needed.
const std::string NO_STEP_ID =
    "qdq: 2512-278 A step id must be specified when the -w and -h options are specified.\n";

using Case = qdtest::OutputCase;

// A cluster whose central manager is this host on a port where nothing
// listens: every request is refused at once.
class QdqOptions : public qdtest::RefusedCommand {
  protected:
    QdqOptions() : RefusedCommand("qdq", true) {}

    // extra is added as whole configuration lines, each with its line end. Call this before the
    // check that depends on it, because the command reads its configuration when it runs.
    void writeCluster(const std::string& extra) { qdtest::write_refusing_cluster(dir_, extra); }
};

// An information option wins over faults elsewhere on the line: -v is answered although -z is
// unknown and -u has no list, and -? is answered although -x and -b can't be used together.
TEST_F(QdqOptions, InformationOptionsAnswerFirst) {
    qdtest::Result r = run({"-z", "-u", "-v"});
    EXPECT_EQ(0, r.exit_code);
    // regex_match has to cover the whole output, so any further line, such as a complaint about
    // -z, would fail the test.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("qdq {14}[^ ]+  [^ ]+  [0-9/]+  [^ ]+  212\n")))
        << r.out;
    check({
        {{"-?"}, USAGE, 0},
        {{"-x", "-b", "-?", "-H"}, USAGE, 0},
    });
    r = run({"-H"});
    EXPECT_EQ(0, r.exit_code);
    // Position 0 means the help begins with the usage text. The rest is only sampled, by the two
    // category lines looked up below.
    EXPECT_EQ(0u, r.out.find(USAGE + "\nOptions:\n\n -?  Provides a short usage message.\n\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("         %jn  Job Name\n"));
    EXPECT_NE(std::string::npos, r.out.find("         %CZ  Number of CS Compute Nodes\n\n"));
}

TEST_F(QdqOptions, ConflictsInBothOrders) {
    // Order decides both whether a pair is refused and with which words. -s -u gives message
    // 2512-253, while -u -s gives the general 2512-038; -R -b is taken, while -b -R is refused. A
    // change to one order has to be checked against its mirror case.
    check({
        // -l and -b refuse each other whichever comes first.
        {{"-l", "-b"}, incompatible("-b", "-l") + USAGE, 1},
        {{"-b", "-l"}, incompatible("-l", "-b") + USAGE, 1},
        // -x with -b passes the table but is no query type.
        {{"-x", "-b"}, "qdq: 2512-176 Internal errors detected. Exiting.\n", 1},
        // -u before -w is taken, -w before -u is not.
        {{"-u", "alice", "-w"}, NOT_ENFORCED, 0},
        {{"-w", "-u", "alice"}, incompatible("-u", "-w") + USAGE, 1},
        // -d needs -x; -x -u -d is refused, -x -d -u is taken.
        {{"-d"}, "qdq: 2512-416 The -d option must be specified with the -x option.\n", 1},
        {{"-x", "-u", "alice", "-d"},
         "qdq: 2512-039 The -d option is not compatible with any of the following options: "
         "-l, -s, -f, -c, -u, -w, -r, -p, -R or -b.\n" +
             USAGE,
         1},
        {{"-x", "-d", "-u", "alice"}, NO_NEGOTIATOR, 1},
        {{"-f", "%jn", "-x"},
         "qdq: 2512-267 The -x option is not compatible with the -s, -p, -r, or -f options.\n" +
             USAGE,
         1},
        {{"-x", "-f", "%jn"}, incompatible("-f", "-x") + USAGE, 1},
        {{"-s", "-u", "alice"},
         "qdq: 2512-253 The -u option and the -s option are incompatible.\n" + USAGE,
         1},
        {{"-u", "alice", "-s"}, incompatible("-s", "-u") + USAGE, 1},
        {{"-s", "-c", "short"},
         "qdq: 2512-264 The -c option and the -s option are incompatible.\n" + USAGE,
         1},
        {{"-c", "short", "-s"}, incompatible("-s", "-c") + USAGE, 1},
        {{"-h", "h1", "-p"}, incompatible("-p", "-h") + USAGE, 1},
        {{"-r", "%jn", "-f", "%o"}, incompatible("-f", "-r") + USAGE, 1},
        {{"-f", "%jn", "-r", "%o"}, incompatible("-r", "-f") + USAGE, 1},
        {{"-R", "1", "-b"}, NO_NEGOTIATOR, 1},
        {{"-b", "-R", "1"}, incompatible("-R", "-b") + USAGE, 1},
        {{"-z"}, USAGE, 1},
    });
}

TEST_F(QdqOptions, JobLists) {
    // Bare words and the words after -j are one and the same job list, so n1.2 -j n1.3 counts as
    // two lists. Job and step ids may be mixed, as in n1.3.0 n1.4. A malformed id gives two lines,
    // one naming the word and one for the list, and no usage text.
    check({
        {{"n1.2", "-j", "n1.3"},
         "qdq: 2512-273 A job list can be specified only once.\n" + USAGE,
         1},
        {{"-u", "alice", "-j", "n1.3"},
         "qdq: 2512-274 A job list can not be specified when a user list has also been "
         "specified.\n",
         1},
        {{"-j", "n1.3", "-u", "alice"},
         "qdq: 2512-261 The -u option can not be used when a job list has already been "
         "specified.\n" +
             USAGE,
         1},
        {{"-c", "short", "-j", "n1.3"}, WITH_JOBS_C + USAGE, 1},
        {{"n1.3", "-c", "short"}, WITH_JOBS_C + USAGE, 1},
        {{"-R", "1", "-j", "n1.3"}, WITH_JOBS_R + USAGE, 1},
        {{"n1.3", "-R", "1"}, WITH_JOBS_R + USAGE, 1},
        {{"a.b"},
         "qdq: 2512-232 The format of character string specified \"a.b\" is not valid for a "
         "Quendar job or job step.\n"
         "qdq: 2512-275 An error was detected while processing the list of job names.\n",
         1},
        {{"-j"},
         "qdq: 2512-275 An error was detected while processing the list of job names.\n",
         1},
        {{"-s"},
         "qdq: 2512-255 A job list must be specified if the -s option is used.\n" + USAGE,
         1},
        {{"-p"},
         "qdq: 2512-276 A list of job names or step names must be specified when the -p option "
         "is specified.\n" +
             USAGE,
         1},
        {{"-s", "n1.3"}, NO_NEGOTIATOR, 1},
        {{"n1.3.0", "n1.4"}, NO_NEGOTIATOR, 1},
    });
}

TEST_F(QdqOptions, HostsUsersClassesReservations) {
    // An option takes the words up to the next option, so -u alice bob is a list of two users. The
    // -w -h cases tighten one condition at a time: a step id must be there, then only one host,
    // then only one step. The line with h1 and h1.3.0 meets them all and gets as far as the
    // enforcement answer.
    check({
        {{"-h"},
         "qdq: 2512-250 No hostlist was specified. A hostlist is required with the -h "
         "option.\n" +
             USAGE,
         1},
        {{"-u"},
         "qdq: 2512-251 No userlist was specified. A userlist is required with the -u "
         "option.\n" +
             USAGE,
         1},
        {{"-c"},
         "qdq: 2512-265 No class list was specified. A class list is required with the -c "
         "option.\n" +
             USAGE,
         1},
        {{"-R"},
         "qdq: 2512-249 No reservation list was specified. A reservation list is required "
         "with the -R option.\n" +
             USAGE,
         1},
        {{"-R", "h1.x"},
         "qdq: 2512-252 Encountered one or more errors while processing the list of "
         "reservation IDs.\n",
         1},
        {{"-h", "h1", "-j", "h1.3"},
         "qdq: 2512-277 The -h option is compatible with a job list only when the -s option "
         "is also specified.\n" +
             USAGE,
         1},
        {{"-w", "-h", "h1"}, NO_STEP_ID + USAGE, 1},
        {{"-w", "-h", "h1", "-j", "h1.3"}, NO_STEP_ID + USAGE, 1},
        {{"-w", "-h", "h1", "h2", "-j", "h1.3.0"},
         "qdq: 2512-279 The -w option only supports a single hostname.\n" + USAGE,
         1},
        {{"-w", "-h", "h1", "-j", "h1.3.0", "h1.3.1"},
         "qdq: 2512-280 The combination of -w and -h only supports a single step id.\n" + USAGE,
         1},
        {{"-w", "-h", "h1", "-j", "h1.3.0"}, NOT_ENFORCED, 0},
        {{"-u", "alice", "bob", "-c", "short", "-h", "h1"}, NO_NEGOTIATOR, 1},
        {{"-R", "1", "h1.2.r"}, NO_NEGOTIATOR, 1},
    });
}

TEST_F(QdqOptions, CategoryLists) {
    Args many = {"-f"};
    // With 33 equal words the first is accepted and later ones are duplicates, which lets the
    // number of messages show how many words were looked at.
    for (int i = 0; i < 33; i++)
        many.push_back("%jn");
    check({
        {{"-f", "%bad"},
         "qdq: 2512-296 An invalid category associated with -f or -r option has been "
         "specified.\n" +
             BAD_FORMAT,
         1},
        {{"-r", "%jn", "%jn"},
         "qdq: 2512-293 A duplicate category associated with -f or -r option has been "
         "specified.\n" +
             BAD_FORMAT,
         1},
        {{"-f"}, BAD_FORMAT, 1},
        // More words than the list holds: refused, never written past it.
        {many,
         std::string() +
             [] {
                 // Built by a lambda called on the spot, since a loop can't stand inside the
                 // initializer.
                 std::string d;
                 // Runs from 1 to 31: words 2 to 32 each give a duplicate message, and the 33rd
                 // gives none of its own before the closing line.
                 for (int i = 1; i < 32; i++)
                     d += "qdq: 2512-293 A duplicate category associated with -f or -r "
                          "option has been specified.\n";
                 return d;
             }() +
             BAD_FORMAT,
         1},
        {{"-f", "%jn", "%o"}, NO_NEGOTIATOR, 1},
        {{"-r", "%jn"}, NO_NEGOTIATOR, 1},
        {{"-l"}, NO_NEGOTIATOR, 1},
    });
}

TEST_F(QdqOptions, ClustersAndTheStandardQuery) {
    // Without cluster sections, -X east ends with a notice and exit code 0, but the reserved word
    // any is an error. That message is expected without the usual "qdq: " in front.
    check({
        {{}, NO_NEGOTIATOR, 1},
        {{"-W"}, NO_NEGOTIATOR, 1},
        {{"-X", "east"}, "qdq: No multicluster environment found.\n", 0},
        {{"-X", "any"},
         "The reserved word \"any\" is not a valid value for -X for this command.\n",
         1},
    });
    // With two clusters configured, -X east is no longer answered by the missing multicluster
    // notice, so its conflict with -x can show. The cases above need the configuration without
    // these sections and have to run first.
    writeCluster("[cluster east]\nlocal = true\n[cluster west]\ninbound_hosts = gw\n");
    check({
        {{"-X", "east", "-x"},
         "qdq: 2512-038 The -X option and the -x or -w option are not compatible.\n",
         1},
    });
}

// -x, -s, -p, -d and -w with no daemon to ask: a failed request is an
// error, never an empty queue.
TEST_F(QdqOptions, EveryQueryTypeWithNoDaemonToAsk) {
    check({
        {{"-x"}, NO_NEGOTIATOR, 1},
        {{"-x", "-d"}, NO_NEGOTIATOR, 1},
        {{"-x", "n1.3"}, NO_NEGOTIATOR, 1},
        {{"-s", "n1.3.0"}, NO_NEGOTIATOR, 1},
        {{"-p", "n1.3"}, NO_NEGOTIATOR, 1},
        {{"-w"}, NOT_ENFORCED, 0},
    });
    // The value deactivate must give the same answer as leaving the keyword out, which the last
    // case above covers.
    writeCluster("ENFORCE_RESOURCE_USAGE = deactivate\n");
    check({{{"-w"}, NOT_ENFORCED, 0}});
    // Naming resources turns enforcement on, so from here -w really has to ask a daemon and can
    // fail.
    writeCluster("ENFORCE_RESOURCE_USAGE = ConsumableCpus ConsumableMemory\n"
                 "STARTD_STREAM_PORT = 1\n");
    // With a host and a step id, the error names the Quend_startd and not the negotiator, which is
    // unreachable too. That shows the host's own daemon is asked directly; without -h the request
    // goes to the central manager.
    check({
        {{"-w"}, NO_NEGOTIATOR, 1},
        {{"-w", "n1.3"}, NO_NEGOTIATOR, 1},
        {{"-w", "-h", "127.0.0.1", "-j", "n1.3.0"},
         "qdq: 2512-301 An error occurred while receiving data from the Quend_startd daemon on "
         "host 127.0.0.1.\n",
         1},
    });
}

TEST_F(QdqOptions, ArgumentsOutsideAscii) {
    // The two escaped bytes are one accented letter in UTF-8, and both lie above the ASCII range.
    qdtest::Result r = run({"-u", "caf\xc3\xa9"});
    // The whole output is compared, so the refusal must come before any attempt to reach the
    // central manager, and without the usage text.
    EXPECT_EQ("qdq: 2512-297 The arguments of this command contain characters not in the ASCII "
              "character set. Exiting.\n",
              r.out);
    EXPECT_EQ(1, r.exit_code);
}

} // namespace
