// qdstatus run for real against a test configuration whose central manager
// cannot be reached: its option table, the refusals in both orders, the
// lists, -X, and what it answers with no negotiator to ask.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "../common/RefusingCluster.h"
#include "../common/TempDir.h"
#include "Harness.h"
#include "RefusedCommand.h"

namespace {

using Args = std::vector<std::string>;

// Both halves of the option rules end in this one text: the help option prints it with exit status
// 0, a refusal prints it after its message with status 1. A change in the option table therefore
// has to be made here once, not in the rows.
const std::string USAGE =
    "qdstatus: Usage: qdstatus [-?] [-H] [-v] [-W] [-R] [-F] [-M] [-l] [-a] [-C] [-b] [-B "
    "{base_partition_list | all}] [-P {partition_list | all}] [-X {cluster_list | all}] [-f "
    "category_list] [-r category_list] [-h hostlist | hostlist]\n";

// The command's message, then what the library recorded of the failure.
const std::string NO_NEGOTIATOR =
    "qdstatus: 2512-301 An error occurred while receiving data from the Quend_negotiator daemon "
    "on host 127.0.0.1.\nqdstatus: The cluster query could not be sent to Quend_negotiator: "
    "cannot connect to 127.0.0.1 port 1: Connection refused.\n";

// The list comes in ready-made because its order is not regular: the one for -l ends in "-f, -r,
// -a" while the one for -f ends in "-a, -b, -l, -r". Sorting it or building it from a set would
// not reproduce the messages.
std::string refused(const std::string& option, const std::string& list) {
    return "qdstatus: 2512-039 The " + option +
           " option is not compatible with any of the following options: " + list + ".\n" + USAGE;
}

using Case = qdtest::OutputCase;

class QdstatusOptions : public qdtest::RefusedCommand {
  protected:
    QdstatusOptions() : RefusedCommand("qdstatus", false) {}
};

// Options that only inform win over errors elsewhere on the line. An unknown -z gives usage and
// status 1 when alone, as the clash rows show, but together with -v the version is printed and the
// status is 0.
TEST_F(QdstatusOptions, InformationOptionsAnswerFirst) {
    qdtest::Result r = run({"-z", "-l", "-v"});
    EXPECT_EQ(0, r.exit_code);
    // regex_match has to cover the whole output, so nothing may come before or after the version
    // line. The middle fields may vary; the nine spaces and the final 212 may not.
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex("qdstatus {9}[^ ]+  [^ ]+  [0-9/]+  [^ ]+  212\n")))
        << r.out;
    // In the second row -l and -f would clash and -H would print the long help, yet -? decides the
    // answer.
    check({{{"-?"}, USAGE, 0}, {{"-l", "-f", "%n", "-?", "-H"}, USAGE, 0}});
    r = run({"-H"});
    EXPECT_EQ(0, r.exit_code);
    // A position of 0 means that the output begins with the usage. The long text after it is only
    // sampled by a few fragments.
    EXPECT_EQ(0u, r.out.find(USAGE + "Options:\n")) << r.out;
    for (const char* text : {"        %sca  Schedd Availability\n", "        %X    ClusterName\n",
                             "NOTE: -C is mutually exclusive from -l, -f, -r, -F, -R, -M, -a "
                             "options.\nNOTE: -l, -f, -r, -F, -R, -M options are mutually "
                             "exclusive.\n"})
        EXPECT_NE(std::string::npos, r.out.find(text)) << text;
}

// Every row of the clash table, refused after one of its earlier options,
// and the same pair taken the other way round where the table allows it.
TEST_F(QdstatusOptions, ClashesInCommandLineOrder) {
    // The message names the option that came later and prints that option's own list: -f then -l
    // is refused as -l, -l then -f as -f. The lists are not symmetric. The one for -a contains -C,
    // but the one for -C has no -a, so -C -a is refused and -a -C is not.
    check({
        {{"-f", "%n", "-l"}, refused("-l", "-B, -C, -F, -M, -P, -R, -f, -r, -a"), 1},
        {{"-l", "-f", "%n"}, refused("-f", "-B, -C, -F, -M, -P, -R, -a, -b, -l, -r"), 1},
        {{"-C", "-a"}, refused("-a", "-l, -B, -C, -F, -M, -P, -R, -b, -f, -r"), 1},
        {{"-a", "-R"}, refused("-R", "-B, -C, -F, -M, -P, -a, -b, -f, -l, -r"), 1},
        {{"-l", "-M"}, refused("-M", "-B, -C, -F, -P, -a, -b, -f, -l, -r"), 1},
        {{"-M", "-F"}, refused("-F", "-B, -C, -M, -P, -R, -a, -b, -f, -l, -r"), 1},
        {{"-a", "-r", "%n"}, refused("-r", "-B, -C, -F, -M, -P, -R, -b, -f, -l, -a"), 1},
        {{"-l", "-C"}, refused("-C", "-B, -F, -M, -P, -R, -b, -f, -l"), 1},
        {{"-h", "-b"}, refused("-b", "-B, -C, -F, -M, -P, -R, -a, -f, -h, -r"), 1},
        {{"-b", "-B", "all"}, refused("-B", "-C, -F, -M, -P, -R, -a, -b, -f, -h, -l, -r"), 1},
        {{"-B", "all", "-P", "p1"}, refused("-P", "-B, -C, -F, -M, -R, -a, -b, -f, -h, -l, -r"), 1},
        {{"-P", "p1", "-h", "h1"}, refused("-h", "-b, -B, -P"), 1},
        // Refused however the options come: -b with -h either way.
        {{"-b", "-h", "h1"}, refused("-h", "-b, -B, -P"), 1},
        // -h without names still refuses a later -b.
        {{"-h", "-B", "all"}, refused("-B", "-C, -F, -M, -P, -R, -a, -b, -f, -h, -l, -r"), 1},
        {{"-z"}, USAGE, 1},
    });
}

// Pairs the table allows reach the central manager (here: none to reach).
TEST_F(QdstatusOptions, AllowedPairsReachTheRequest) {
    // A refusal also exits with 1, so here the text, not the status, proves that the options were
    // accepted. For example, neither the list of -b nor that of -l names the other, and both
    // orders get as far as the connection.
    check({
        {{"-R", "-M"}, NO_NEGOTIATOR, 1},
        {{"-b", "-l"}, NO_NEGOTIATOR, 1},
        {{"-l", "-b"}, NO_NEGOTIATOR, 1},
        {{"-W", "-D", "-l"}, NO_NEGOTIATOR, 1},
        {{"-h", "h1", "-l"}, NO_NEGOTIATOR, 1},
        {{"h1", "h2", "-f", "%n", "%l"}, NO_NEGOTIATOR, 1},
        // Bare words after -h are left alone.
        {{"-h", "h1", "h2", "-l", "h3"}, NO_NEGOTIATOR, 1},
        {{}, NO_NEGOTIATOR, 1},
    });
}

TEST_F(QdstatusOptions, Lists) {
    const std::string invalid = "qdstatus: 2512-296 An invalid category associated with -f or -r "
                                "option has been specified.\n";
    const std::string duplicate = "qdstatus: 2512-293 A duplicate category associated with -f or "
                                  "-r option has been specified.\n";
    // Category names are case-sensitive, as %n is accepted and %N is not, and a missing category
    // counts as an invalid one. In the -P -l row, -l is read as an option and not as a partition
    // name, which leaves the partition list empty.
    check({
        {{"-f", "%n", "%n"}, duplicate + USAGE, 1},
        {{"-f", "%n", "%zz"}, invalid + USAGE, 1},
        {{"-r", "%N"}, invalid + USAGE, 1},
        {{"-f"}, invalid + USAGE, 1},
        {{"-r", "name"}, invalid + USAGE, 1},
        {{"-B"},
         "qdstatus: 2512-848 No base partition list was specified. A base partition list is "
         "required with the -B option.\n" +
             USAGE,
         1},
        {{"-P", "-l"},
         "qdstatus: 2512-848 No partition list was specified. A partition list is required with "
         "the -P option.\n" +
             USAGE,
         1},
        {{"h1", "-W", "h2"}, USAGE, 1},
    });
    // More categories than the 32 the command keeps.
    Args many = {"-r"};
    // Only two names alternate, so the list holds duplicates from its third entry on. That is why
    // the check below asks for the usage and status 1 and leaves the message open.
    for (int i = 0; i < 33; i++)
        many.push_back(i % 2 ? "%n" : "%l");
    qdtest::Result r = run(many);
    EXPECT_EQ(1, r.exit_code);
    EXPECT_NE(std::string::npos, r.out.find(USAGE));
}

TEST_F(QdstatusOptions, ClustersOutsideAMulticluster) {
    // Asking for clusters where there are none is reported but is not a failure: the status is 0,
    // with or without a listing option.
    check({
        {{"-X", "west"}, "qdstatus: No multicluster environment found.\n", 0},
        {{"-X", "all", "-l"}, "qdstatus: No multicluster environment found.\n", 0},
    });
}

TEST_F(QdstatusOptions, StartUpFailures) {
    // The two bytes are the UTF-8 form of an accented e, both above 127. One such argument stops
    // the command, though -l before it is valid.
    qdtest::Result r = run({"-l", "caf\xc3\xa9"});
    EXPECT_EQ("qdstatus: 2512-297 The arguments of this command contain characters not in the "
              "ASCII character set. Exiting.\n",
              r.out);
    EXPECT_EQ(1, r.exit_code);
    // Points the master configuration at a file that was not written, to get the command's message
    // followed by the library's reason with the path.
    dir_.write("master.cfg", "QuendConfigFile = " + dir_.file("missing.cfg") + "\n");
    r = run({});
    EXPECT_EQ("qdstatus: 2512-023 Could not obtain configuration data.\nqdstatus: " +
                  dir_.file("missing.cfg") + ": cannot be opened: No such file or directory.\n",
              r.out);
    EXPECT_EQ(1, r.exit_code);
    // The master configuration has to be put back first, or the next run would fail again on the
    // missing file. The cluster file then holds nothing but LOG, so it can be read but names no
    // central manager.
    qdtest::write_master_config(dir_);
    dir_.write("cluster.cfg", "LOG = " + dir_.path() + "\n");
    r = run({});
    EXPECT_EQ("qdstatus: 2512-294 The central manager is not defined in the Quendar "
              "administration file.\n",
              r.out);
    EXPECT_EQ(1, r.exit_code);
}

} // namespace
