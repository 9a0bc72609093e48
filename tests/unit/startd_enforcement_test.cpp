// The limits a startd puts on a step whose consumable resources the
// cluster enforces: the files of its cgroup, or its address-space limit.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <sstream>

#include "../common/TempDir.h"
#include "startd/StepEnforcement.h"
#include "startd/StepProcess.h"

namespace {

std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(StepEnforcement, CgroupLimitFiles) {
    qdtest::TempDir dir;
    // A cgroup directory has its files already; nothing new is made.
    dir.write("memory.max", "max\n");
    dir.write("cpu.max", "max 100000\n");
    QdStepEnforcement e;
    e.memory = 64ul << 20;
    e.cpus = 2;
    ASSERT_TRUE(qd_write_cgroup_limits(dir.path(), e));
    EXPECT_EQ("67108864\n", slurp(dir.file("memory.max")));
    EXPECT_EQ("200000 100000\n", slurp(dir.file("cpu.max")));
    // What is not enforced is left alone.
    dir.write("memory.max", "max\n");
    ASSERT_TRUE(qd_write_cgroup_limits(dir.path(), QdStepEnforcement{0, 1}));
    EXPECT_EQ("max\n", slurp(dir.file("memory.max")));
    EXPECT_EQ("100000 100000\n", slurp(dir.file("cpu.max")));
    // A directory that is no cgroup fails.
    qdtest::TempDir empty;
    EXPECT_FALSE(qd_write_cgroup_limits(empty.path(), e));
}

TEST(StepEnforcement, MemoryBoundsTheAddressSpace) {
    StepLaunch l;
    qd_add_rlimits(l, QdStepEnforcement{0, 4});
    EXPECT_TRUE(l.limits.empty());
    qd_add_rlimits(l, QdStepEnforcement{1000, 0});
    ASSERT_EQ(1u, l.limits.size());
    EXPECT_EQ(RLIMIT_AS, l.limits[0].resource);
    EXPECT_EQ(1000u, l.limits[0].value.rlim_max);
    // A lower limit of the step's own stays; a higher one comes down.
    l.limits[0].value.rlim_cur = 500;
    qd_add_rlimits(l, QdStepEnforcement{800, 0});
    ASSERT_EQ(1u, l.limits.size());
    EXPECT_EQ(500u, l.limits[0].value.rlim_cur);
    EXPECT_EQ(800u, l.limits[0].value.rlim_max);
}

} // namespace
