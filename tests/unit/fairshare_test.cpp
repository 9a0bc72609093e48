// The central manager's fair-share history: shares from the CPU of finished
// steps as it decays, the selections of a query, the file that keeps it,
// and snapshots saved and restored.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "../common/TempDir.h"
#include "model/FairShareStats.h"
#include "negotiator/FairShareLedger.h"

namespace {

const long T0 = 1766322000;

QdFairShareConfig config() {
    QdFairShareConfig c;
    c.totalShares = 100;
    c.intervalHours = 1;
    c.users = {{"alice", 40}, {"bob", 20}};
    c.groups = {{"research", 30}, {"ops", 10}};
    return c;
}

// "name kind allocated used csUsed" per entry.
std::string figures(FairShareLedger& l, long now, const std::vector<std::string>& users = {},
                    const std::vector<std::string>& groups = {}) {
    QdFairShareStats s;
    l.stats(config(), now, users, groups, s);
    std::ostringstream out;
    for (const auto& e : s.entries)
        out << e.name << " " << e.kind << " " << e.allocated << " " << e.used << " " << e.csUsed
            << "\n";
    return out.str();
}

std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FairShareLedger, SharesFollowTheCpuAsItDecays) {
    FairShareLedger l("");
    std::string why;
    EXPECT_EQ(figures(l, T0), "alice 0 40 0 0\nbob 0 20 0 0\nops 1 10 0 0\nresearch 1 30 0 0\n");
    ASSERT_TRUE(l.add("alice", "research", 10, false, T0, 1, why));
    // An hour later alice's use counts half: 5 against bob's 10.
    ASSERT_TRUE(l.add("bob", "research", 10, true, T0 + 3600, 1, why));
    // Users without an allocation use shares of the whole, but are not listed.
    ASSERT_TRUE(l.add("carol", "ops", 15, false, T0 + 3600, 1, why));
    EXPECT_EQ(figures(l, T0 + 3600),
              "alice 0 40 17 0\nbob 0 20 33 33\nops 1 10 50 0\nresearch 1 30 50 33\n");
    // Decay keeps the proportions of what was used at one time.
    EXPECT_EQ(figures(l, T0 + 5 * 3600), figures(l, T0 + 3600));
    // Nothing counts for a step without CPU, or for a step without a group.
    ASSERT_TRUE(l.add("alice", "", 0, false, T0 + 3600, 1, why));
    EXPECT_EQ(figures(l, T0 + 3600, {"alice", "nobody"}, {"ops"}),
              "alice 0 40 17 0\nops 1 10 50 0\n");
    EXPECT_EQ(figures(l, T0 + 3600, {}, {"research"}), "research 1 30 50 33\n");
}

TEST(FairShareLedger, HistoryIsKeptAndABrokenFileIsSetAside) {
    qdtest::TempDir d;
    std::string file = d.file("fair_share"), why;
    {
        FairShareLedger l(file);
        ASSERT_TRUE(l.load(why)) << why; // none yet
        ASSERT_TRUE(l.add("alice", "research", 30, false, T0, 1, why)) << why;
        ASSERT_TRUE(l.add("bob", "ops", 10, false, T0, 1, why)) << why;
    }
    EXPECT_EQ(slurp(file), "QFS1 1766322000\nuser alice 30 0\nuser bob 10 0\n"
                           "group ops 10 0\ngroup research 30 0\n");
    FairShareLedger again(file);
    ASSERT_TRUE(again.load(why)) << why;
    EXPECT_EQ(figures(again, T0),
              "alice 0 40 75 0\nbob 0 20 25 0\nops 1 10 25 0\nresearch 1 30 75 0\n");

    d.write("fair_share", "QFS1 1766322000\nuser alice thirty 0\n");
    FairShareLedger broken(file);
    EXPECT_FALSE(broken.load(why));
    EXPECT_EQ(why,
              file + ": line 2 is not a fair-share history line; it is kept as " + file + ".bad");
    EXPECT_EQ(slurp(file + ".bad"), "QFS1 1766322000\nuser alice thirty 0\n");
    EXPECT_EQ(figures(broken, T0),
              "alice 0 40 0 0\nbob 0 20 0 0\nops 1 10 0 0\nresearch 1 30 0 0\n");
}

TEST(FairShareLedger, SnapshotsSavedAndRestored) {
    qdtest::TempDir d;
    std::string why, first, second;
    FairShareLedger l(d.file("fair_share"));
    ASSERT_TRUE(l.add("alice", "research", 30, false, T0, 1, why));
    ASSERT_EQ(l.save(d.path(), T0, 1, first, why), QD_FAIR_SHARE_DONE) << why;
    EXPECT_EQ(first, d.file("fair_share.1766322000"));
    // A second save in the same second does not replace the first.
    ASSERT_EQ(l.save(d.path() + "/", T0, 1, second, why), QD_FAIR_SHARE_DONE) << why;
    EXPECT_EQ(second, d.file("fair_share.1766322000.1"));
    EXPECT_EQ(slurp(first), slurp(second));
    struct stat st;
    ASSERT_EQ(stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const std::string used = "alice 0 40 100 0\nbob 0 20 0 0\nops 1 10 0 0\nresearch 1 30 100 0\n";
    const std::string none = "alice 0 40 0 0\nbob 0 20 0 0\nops 1 10 0 0\nresearch 1 30 0 0\n";
    ASSERT_EQ(l.reset("", why), QD_FAIR_SHARE_DONE) << why;
    EXPECT_EQ(figures(l, T0), none);
    ASSERT_EQ(l.reset(first, why), QD_FAIR_SHARE_DONE) << why;
    EXPECT_EQ(figures(l, T0), used);

    // What cannot be restored or saved changes nothing.
    std::string bad = d.write("bad", "not a snapshot\n");
    EXPECT_EQ(l.reset(bad, why), QD_FAIR_SHARE_NOT_RESTORED);
    EXPECT_EQ(why, bad + " is no fair-share snapshot: it does not begin with a fair-share "
                         "history header");
    EXPECT_EQ(l.reset("fair_share.1766322000", why), QD_FAIR_SHARE_NOT_RESTORED);
    EXPECT_EQ(l.reset(d.path(), why), QD_FAIR_SHARE_NOT_RESTORED);
    std::string path;
    EXPECT_EQ(l.save("relative", T0, 1, path, why), QD_FAIR_SHARE_NOT_SAVED);
    EXPECT_EQ(l.save(d.file("no/such/dir"), T0, 1, path, why), QD_FAIR_SHARE_NOT_SAVED);
    EXPECT_EQ(figures(l, T0), used);
}

} // namespace
