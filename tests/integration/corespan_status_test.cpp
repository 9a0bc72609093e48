// qdstatus -b, -B and -P against a real Quend_negotiator that serves the
// Core Span system of the sample description in docs/: busy base partitions
// sub-divided into node cards, partitions of every state, wires of two
// partitions. Also what the listings say when the cluster has no Core Span
// support or its system cannot be read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/Golden.h"
#include "Cluster.h"

namespace {

using Args = std::vector<std::string>;
using qdtest::Cluster;
using qdtest::Result;

const std::string GOLDEN = QD_TEST_DIR "/corespan_status";
const std::string SAMPLE = QD_TEST_DIR "/../../docs/core-span-sample.cfg";

class CoreSpanStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        cluster_.set("CORE_SPAN_SUPPORT", "true");
        std::ifstream in(SAMPLE, std::ios::binary);
        std::ofstream(description(), std::ios::binary) << in.rdbuf();
        cluster_.set("CORE_SPAN_DESCRIPTION", description());
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
    }

    Result qdstatus(const Args& args) {
        Args argv{qdtest::program("qdstatus")};
        argv.insert(argv.end(), args.begin(), args.end());
        Result r = cluster_.run(argv);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ("", r.err);
        EXPECT_EQ(0, r.exit_code);
        return r;
    }

    std::string description() const { return cluster_.path("core-span.cfg"); }

    Cluster cluster_;
};

TEST_F(CoreSpanStatus, ListingsMatchTheirGoldenFiles) {
    struct Case {
        Args args;
        std::string golden;
    };
    for (const Case& c : std::vector<Case>{
             {{"-b"}, "short.txt"},
             {{"-b", "-l"}, "long.txt"},
             {{"-l", "-b"}, "long.txt"},
             {{"-B", "all"}, "base_partitions.txt"},
             {{"-P", "all"}, "partitions.txt"},
             // Only those named; a name that matches nothing leaves none.
             {{"-B", "R110", "R001"}, "base_partitions_named.txt"},
             {{"-P", "small32"}, "partition_small32.txt"},
         }) {
        Result r = qdstatus(c.args);
        EXPECT_EQ(qdtest::golden(GOLDEN, c.golden, r.out), r.out) << c.args[0];
    }
    EXPECT_EQ("qdstatus: There is currently no base partition status to report.\n",
              qdstatus({"-B", "nosuch"}).out);
    EXPECT_EQ("qdstatus: There is currently no partition status to report.\n",
              qdstatus({"-P", "nosuch"}).out);
    // The summary names the scheduler with Core Span support and its state.
    std::string summary = qdstatus({}).out;
    EXPECT_NE(std::string::npos,
              summary.find("The DEFAULT scheduler with Core Span support is in use\n"))
        << summary;
    EXPECT_NE(std::string::npos, summary.find("Core Span is present\n")) << summary;
}

TEST_F(CoreSpanStatus, WithoutSupportOrWithoutItsSystem) {
    // The negotiator reads the description for each question.
    ASSERT_EQ(0, unlink(description().c_str()));
    EXPECT_EQ("qdstatus: 2512-306 The Core Span system is not active.\n", qdstatus({"-b"}).out);
    EXPECT_NE(std::string::npos, qdstatus({}).out.find("Core Span is absent\n"));
    Cluster plain;
    plain.startDaemon("Quend_negotiator", plain.port("NEGOTIATOR_STREAM_PORT"));
    for (const char* o : {"-b", "-B", "-P"}) {
        Args argv{qdtest::program("qdstatus"), o};
        if (std::string(o) != "-b") argv.push_back("all");
        Result r = plain.run(argv);
        EXPECT_EQ("qdstatus: 2512-305 Support for Core Span is not enabled.\n", r.out) << o;
        EXPECT_EQ(0, r.exit_code);
    }
}

} // namespace
