// The master's checkpoint tool run: its argument vector, the file each
// checkpoint goes to, and the words it refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "MasterCkpt.h"

namespace {

// Checks what surrounds a checkpoint order without running the tool itself. The argument vector
// and the accepted words are worked out from values alone, while the choice of file depends on
// what a directory holds and on modification times. That test therefore works on real files in a
// temporary directory, where each step builds on the files and times left by the one before.
TEST(CkptTool, OrderTypesZeroAndOneLeaveTheStepRunning) {
    HoldfastCkptParms p;
    p.jobId = "4711";
    using W = std::vector<std::string>;
    for (int type : {0, 1}) {
        p.type = type;
        EXPECT_EQ((W{"/bin/tool", "4711", "/c/ckpt_1"}),
                  MasterCkptOrderInboundTransaction::toolArguments("/bin/tool", p, "/c/ckpt_1"))
            << type;
    }
    for (int type : {2, 3, 5}) {
        p.type = type;
        EXPECT_EQ((W{"/bin/tool", "4711", "/c/ckpt_1", "-k"}),
                  MasterCkptOrderInboundTransaction::toolArguments("/bin/tool", p, "/c/ckpt_1"))
            << type;
    }
}

TEST(CkptTool, CheckpointsAlternateSoTheLastGoodOneIsKept) {
    qdtest::TempDir d;
    const std::string dir = d.path();
    // An empty directory gives tag 0, just as a newer ckpt_0 does, so the first checkpoint goes to
    // ckpt_1.
    EXPECT_EQ(0, getHoldfastCkptTag(dir));
    EXPECT_EQ(dir + "/ckpt_1", MasterCkptOrderInboundTransaction::checkpointFile(dir));
    std::ofstream(dir + "/ckpt_1") << "1";
    EXPECT_EQ(dir + "/ckpt_0", MasterCkptOrderInboundTransaction::checkpointFile(dir));
    // ckpt_0 newer: the next goes to ckpt_1.
    std::ofstream(dir + "/ckpt_0") << "0";
    // Two files written moments apart could carry the same time, so ckpt_1 is set back to second
    // 1000 to make the fresh ckpt_0 clearly the newer.
    struct timespec old[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/ckpt_1").c_str(), old, 0));
    EXPECT_EQ(0, getHoldfastCkptTag(dir));
    EXPECT_EQ(dir + "/ckpt_1", MasterCkptOrderInboundTransaction::checkpointFile(dir));
    // And back.
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/ckpt_0").c_str(), old, 0));
    // With ckpt_0 at 1000, a time of 2000 is enough to make ckpt_1 the newer and turn the tag to
    // 1.
    struct timespec newer[2] = {{2000, 0}, {2000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (dir + "/ckpt_1").c_str(), newer, 0));
    EXPECT_EQ(1, getHoldfastCkptTag(dir));
}

TEST(CkptTool, WordsWithBlanksOrALeadingDashAreRefused) {
    struct Case {
        const char* word;
        bool ok;
    } cases[] = {{"4711", true},  {"/home/u/ckpt", true}, {"", false},
                 {"-k", false},   {"--help", false},      {"12 34", false},
                 {"a\tb", false}, {"/a b/c", false},      {"x-y", true}};
    for (const Case& c : cases)
        EXPECT_EQ(c.ok, qd_ckpt_word_ok(string(c.word))) << '"' << c.word << '"';
}

} // namespace
