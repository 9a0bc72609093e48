// qdclass run for real against a test configuration whose central manager
// refuses every connection: its option table with the messages and exit
// statuses, the checks of its arguments, and the cluster loop of -X when
// no cluster can be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/RefusingCluster.h"
#include "../common/TempDir.h"
#include "Harness.h"
#include "RefusedCommand.h"

namespace {

using Args = std::vector<std::string>;

const std::string USAGE = "qdclass: Usage: qdclass [-?] [-H] [-v] [-W] [-l] [-X {cluster_list | "
                          "all}] [-c classlist | classlist]\n";
const std::string NO_CONNECTION = "qdclass: 2512-041 Failed to connect to Quendar.\n";
const std::string NO_MULTICLUSTER = "qdclass: No multicluster environment found.\n";

std::string BANNER(const std::string& cluster) {
    return "=================== Cluster " + cluster + " ====================================\n\n";
}

using Case = qdtest::OutputCase;

class QdclassOptions : public qdtest::RefusedCommand {
  protected:
    QdclassOptions() : RefusedCommand("qdclass", true) {}
};

TEST_F(QdclassOptions, OptionTable) {
    check({
        {{"-?"}, USAGE, 0},
        {{"-W", "-l", "-?", "-H"}, USAGE, 0},
        {{"-z"}, USAGE, 1},
        {{"-z", "-?"}, USAGE, 1},
        // A second list without -c; after -c bare words are not looked at.
        {{"a", "-l", "b"}, USAGE, 1},
        {{"-c", "a", "-l", "b"}, NO_CONNECTION, 1},
        {{"-c", "a", "-c", "b", "c"}, NO_CONNECTION, 1},
        {{"a", "b", "-W", "-D"}, NO_CONNECTION, 1},
        {{}, NO_CONNECTION, 1},
        {{"-X", "east"}, NO_MULTICLUSTER, 0},
        {{"-X", "all", "-l"}, NO_MULTICLUSTER, 0},
        {{"-X", "any"},
         "The reserved word \"any\" is not a valid value for -X for this command.\n",
         1},
        {{"-l", "cl\xc3\xa9"},
         "qdclass: 2512-297 The arguments of this command contain characters not in the ASCII "
         "character set. Exiting.\n",
         1},
    });
}

TEST_F(QdclassOptions, HelpAndVersion) {
    qdtest::Result r = run({"-v", "-z"});
    EXPECT_EQ(0, r.exit_code);
    // Name, release, build level, date and system, then the stream version.
    ASSERT_GT(r.out.size(), 17u);
    EXPECT_EQ("qdclass" + std::string(10, ' '), r.out.substr(0, 17)) << r.out;
    EXPECT_NE(' ', r.out[17]) << r.out;
    EXPECT_EQ(r.out.size() - 6, r.out.find("  212\n")) << r.out;
    EXPECT_EQ(r.out.size() - 1, r.out.find('\n')) << r.out;
    r = run({"-H"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(USAGE + "\nOptions:\n")) << r.out;
    for (const char* text : {"increased to fit widest entry",
                             "List of clusters (or all) where qdclass is to be executed.",
                             "If no classlist\n        is specified, all classes are queried."})
        EXPECT_NE(std::string::npos, r.out.find(text)) << text;
}

TEST_F(QdclassOptions, NoConfiguration) {
    const std::string NO_CONFIG =
        "qdclass: 2512-023 Could not obtain configuration data.\nqdclass: " +
        dir_.file("nosuch.cfg") + ": cannot be opened: No such file or directory.\n";
    qdtest::Result r = run({"-l"}, dir_.file("nosuch.cfg"));
    EXPECT_EQ(NO_CONFIG + NO_CONNECTION, r.out);
    EXPECT_EQ(1, r.exit_code);
    // -X needs a configuration that says which clusters there are.
    r = run({"-X", "east"}, dir_.file("nosuch.cfg"));
    EXPECT_EQ(NO_CONFIG + NO_MULTICLUSTER, r.out);
    EXPECT_EQ(0, r.exit_code);
}

// Clusters that cannot be reached are reported one by one and the loop
// goes on; without a cluster named, the single pass fails as a whole.
TEST_F(QdclassOptions, ClustersThatCannotBeReached) {
    qdtest::write_refusing_cluster(dir_, "[cluster east]\nlocal = true\noutbound_hosts = gw\n"
                                         "[cluster west]\ninbound_hosts = wgw\n"
                                         "central_manager_list = 127.0.0.1\n");
    qdtest::Result r = run({"-X", "east", "west", "-c", "short"});
    EXPECT_EQ(0, r.exit_code);
    const std::string refused = "qdclass: The class query could not be sent to Quend_negotiator: "
                                "cannot connect to 127.0.0.1 port 1: Connection refused.\n";
    EXPECT_EQ(BANNER("east") + refused + "qdclass: Failed to connect to Quendar in east.\n\n\n" +
                  BANNER("west") + refused + "qdclass: Failed to connect to Quendar in west.\n",
              r.out);
    r = run({"-X"});
    EXPECT_EQ(BANNER("east") + NO_CONNECTION, r.out);
    EXPECT_EQ(1, r.exit_code);
}

} // namespace
