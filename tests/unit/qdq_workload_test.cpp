// qdq -w: the text of one step's statistics; the statistics a startd
// measures of a step's processes (a process tree that this test starts),
// and what it answers for steps that run, steps that do not, and a cluster
// that does not enforce consumable resources.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/BusyTree.h"
#include "../common/CapturePrinter.h"
#include "../common/TempDir.h"
#include "Listings.h"
#include "api/PgovStatQueryTx.h"
#include "core/Config.h"
#include "core/Consumables.h"
#include "core/Process.h"
#include "model/PgovStat.h"
#include "qdq/JobBuilder.h"
#include "startd/ProcessStats.h"
#include "startd/StartdPgovStat.h"
#include "support/QdError.h"

namespace {

TEST(Workload, OneStepsStatistics) {
    PgovStat st;
    // This total and the two virtual memory values below do not fit in 32 bits, so a narrower
    // field or print format would change the text.
    st.cpuTotal = 12345678901;
    st.cpuSnapshot = 97;
    st.realMemorySnapshot = 65536;
    st.realMemoryHighWater = 70000;
    st.virtualMemorySnapshot = 5000000000;
    st.virtualMemoryHighWater = 5000000001;
    st.largePageSnapshot = 2048;
    qdtest::CapturePrinter out(1, "qdq");
    char host[] = "node5.example.org";
    EXPECT_EQ(0, DisplayPgovStatInfo(host, &st));
    EXPECT_EQ(-1, DisplayPgovStatInfo(host, nullptr));
    // Taken after both calls, so anything printed for the null statistics would also show up in
    // the comparison with workload.txt.
    std::string text = out.text();
    EXPECT_EQ(qdqtest::golden("workload.txt", text), text);
}

TEST(Workload, ConsumablesAreEnforcedWhenAResourceIsNamed) {
    // The line is appended to a minimal configuration. One named resource is enough to enforce,
    // but the word deactivate, in upper or lower case, wins even beside a resource.
    struct Case {
        const char* line;
        int enforced;
    } cases[] = {{"", 0},
                 {"ENFORCE_RESOURCE_USAGE =\n", 0},
                 {"ENFORCE_RESOURCE_USAGE = deactivate\n", 0},
                 {"ENFORCE_RESOURCE_USAGE = ConsumableCpus DEACTIVATE\n", 0},
                 {"ENFORCE_RESOURCE_USAGE = ConsumableCpus\n", 1},
                 {"ENFORCE_RESOURCE_USAGE = ConsumableCpus ConsumableMemory\n", 1}};
    qdtest::TempDir dir;
    for (const Case& c : cases) {
        QdError* err = nullptr;
        std::unique_ptr<QdConfig> cfg(QdConfig::loadFile(
            dir.write("Quend_config", std::string("LOG = /tmp\n") + c.line).c_str(), &err));
        // Stops the test here, since the next line dereferences cfg. The error may be null as
        // well, hence the check before its text is read.
        ASSERT_TRUE(cfg) << (err ? err->text().data() : "");
        EXPECT_EQ(c.enforced, qd_consumables_enforced(cfg->cluster())) << c.line;
    }
    EXPECT_EQ(0, qd_consumables_enforced(nullptr));
}

// The tree of a running process: both processes, their memory and their
// CPU.
TEST(ProcessTree, UsageOfARunningTree) {
    // Counted in kilobytes: 32 * 1024 KB is 32 MB, the least resident memory the tree has to show
    // below.
    const long KB = 32 * 1024;
    qdtest::BusyTree tree(KB);
    ProcessTreeUsage u;
    ASSERT_TRUE(qd_process_tree_usage(tree.pid(), u));
    EXPECT_EQ(2, u.processes);
    EXPECT_GE(u.residentKb, KB);
    EXPECT_GE(u.residentPeakKb, u.residentKb);
    EXPECT_GE(u.virtualKb, u.residentKb);
    EXPECT_GE(u.virtualPeakKb, u.virtualKb);
    EXPECT_EQ(0, u.hugePagesKb);

    PgovStat st;
    ASSERT_TRUE(qd_measure_pgov_stat(tree.pid(), 300, st));
    // Two processes that never rest use a good part of a CPU at the least.
    EXPECT_GT(st.cpuSnapshot, 10);
    // The statistics are measured after u was filled and the tree keeps using CPU, so the total
    // cannot be below the earlier figure. This holds only while both count in the same unit.
    EXPECT_GE(st.cpuTotal, u.cpuMs);
    EXPECT_GT(st.cpuTotal, 0);
    EXPECT_GE(st.realMemorySnapshot, KB);
    EXPECT_GE(st.realMemoryHighWater, st.realMemorySnapshot);
    EXPECT_GE(st.virtualMemorySnapshot, st.realMemorySnapshot);
    EXPECT_GE(st.virtualMemoryHighWater, st.virtualMemorySnapshot);
}

TEST(ProcessTree, NoProcessNoUsage) {
    pid_t gone = fork();
    ASSERT_GE(gone, 0);
    // _exit skips the exit handlers and does not flush the output buffers copied from the parent,
    // which could otherwise print test output twice.
    if (gone == 0) _exit(0);
    // Reaps the child. Until then it would remain as a zombie and its pid would still name a
    // process.
    ASSERT_EQ(gone, waitpid(gone, nullptr, 0));
    ProcessTreeUsage u;
    EXPECT_FALSE(qd_process_tree_usage(gone, u));
    EXPECT_FALSE(qd_process_tree_usage(0, u));
    PgovStat st;
    EXPECT_FALSE(qd_measure_pgov_stat(gone, 10, st));
}

// What a startd answers, with the steps that run on it found by id.
class StartdAnswer : public ::testing::Test {
  protected:
    // Returns void because ASSERT_TRUE can only leave a function that returns nothing. cfg_ owns
    // the configuration and theConfig merely points at it, so each load has to set the global
    // again after the old configuration is freed.
    void load(const std::string& text) {
        QdError* err = nullptr;
        cfg_.reset(QdConfig::loadFile(dir_.write("Quend_config", text).c_str(), &err));
        ASSERT_TRUE(cfg_) << (err ? err->text().data() : "");
        QdNetProcess::theConfig = cfg_.get();
    }
    // Runs before the fixture's members are destroyed, so the global never outlives the
    // configuration that cfg_ frees.
    void TearDown() override { QdNetProcess::theConfig = nullptr; }

    // Handed to qd_startd_pgov_answer as the lookup from step id to root process. It is static and
    // has no object to read from, which is why root is static too. 0 stands for a step that does
    // not run here.
    static pid_t running(const char* id) {
        return std::string(id) == "node5.example.org.7.0" ? root : 0;
    }
    int answer(const std::vector<const char*>& ids, std::vector<PgovStat>& out) {
        Vector<string> steps(0, 5);
        for (const char* id : ids)
            steps.insert(string(id));
        return qd_startd_pgov_answer(steps, running, out);
    }

    static pid_t root;
    qdtest::TempDir dir_;
    std::unique_ptr<QdConfig> cfg_;
};
pid_t StartdAnswer::root = 0;

TEST_F(StartdAnswer, ByStepAndEnforcement) {
    qdtest::BusyTree tree(1024);
    root = tree.pid();
    load("LOG = /tmp\nENFORCE_RESOURCE_USAGE = ConsumableCpus\n");
    std::vector<PgovStat> out;
    EXPECT_EQ(QD_PGOV_STAT_DONE, answer({"node5.example.org.7.0"}, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_GE(out[0].realMemorySnapshot, 1024);
    // Emptied so that the next size counts the results of one answer only.
    out.clear();
    EXPECT_EQ(QD_PGOV_STAT_DONE, answer({"node5.example.org.8.0", "node5.example.org.7.0"}, out));
    EXPECT_EQ(1u, out.size()) << "only the step that runs here is measured";
    out.clear();
    // With no step running, an empty list included, the answer is NOT_RUNNING and adds no
    // statistics.
    EXPECT_EQ(QD_PGOV_STAT_NOT_RUNNING, answer({"node5.example.org.8.0"}, out));
    EXPECT_EQ(QD_PGOV_STAT_NOT_RUNNING, answer({}, out));
    EXPECT_TRUE(out.empty());

    // The step still runs and root is unchanged; only the enforcement line is gone, so the
    // different answer comes from the configuration alone.
    load("LOG = /tmp\n");
    EXPECT_EQ(QD_PGOV_STAT_NOT_ENFORCED, answer({"node5.example.org.7.0"}, out));
    EXPECT_TRUE(out.empty());
    // root is static and outlasts this test; left set, it would name a process of a tree that is
    // gone.
    root = 0;
}

} // namespace
