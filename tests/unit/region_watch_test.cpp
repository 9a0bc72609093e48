// The region manager's watch of its startds: when a silent startd counts as
// down, when it is back, and what the central manager is told.
#include <gtest/gtest.h>

#include "regionmgr/StartdWatch.h"

namespace {

using Seen = StartdWatch::Seen;
using Changes = std::vector<std::pair<std::string, StartdWatch::Change>>;

// One call of round(): its time, the startds asked with whether each one answered, and the changes
// it must return. Changes are compared as a list, so their order counts too.
struct Round {
    time_t at;
    std::vector<Seen> seen;
    Changes changes;
};

// The timeout is inclusive: last heard at 100 with a timeout of 10, a startd is still up at 109
// and down at 110. A change is returned once, by the round that finds it. Being forgotten resets
// the count: watched at 100, left out at 110 and seen again at 115, a silent startd goes down at
// 125 rather than at 115.
TEST(StartdWatch, ASilentStartdIsDownAfterTheTimeoutAndBackWhenItAnswers) {
    const int timeout = 10;
    struct Case {
        const char* what;
        std::vector<Round> rounds;
    } cases[] = {
        {"a startd that answers stays up", {{100, {{"a", true}}, {}}, {200, {{"a", true}}, {}}}},
        {"silent for less than the timeout is not down yet",
         {{100, {{"a", true}}, {}}, {105, {{"a", false}}, {}}, {109, {{"a", false}}, {}}}},
        {"silent for the timeout is down, once",
         {{100, {{"a", true}}, {}},
          {110, {{"a", false}}, {{"a", StartdWatch::WENT_DOWN}}},
          {130, {{"a", false}}, {}}}},
        {"one never heard gets a whole timeout from when it is first watched",
         {{100, {{"a", false}}, {}},
          {109, {{"a", false}}, {}},
          {110, {{"a", false}}, {{"a", StartdWatch::WENT_DOWN}}}}},
        {"a down startd that answers is back",
         {{100, {{"a", false}}, {}},
          {110, {{"a", false}}, {{"a", StartdWatch::WENT_DOWN}}},
          {111, {{"a", true}}, {{"a", StartdWatch::CAME_BACK}}},
          {115, {{"a", false}}, {}}}},
        {"machines apart, in the order of the round",
         {{100, {{"a", true}, {"b", true}}, {}},
          {110,
           {{"b", false}, {"a", false}},
           {{"b", StartdWatch::WENT_DOWN}, {"a", StartdWatch::WENT_DOWN}}},
          {111, {{"a", true}, {"b", false}}, {{"a", StartdWatch::CAME_BACK}}}}},
        {"a machine left out of a round is forgotten",
         {{100, {{"a", false}}, {}},
          {110, {}, {}},
          {115, {{"a", false}}, {}},
          {125, {{"a", false}}, {{"a", StartdWatch::WENT_DOWN}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own watch, because what one round learns carries over into the next.
        StartdWatch w;
        for (const Round& r : c.rounds) {
            SCOPED_TRACE(r.at);
            EXPECT_EQ(r.changes, w.round(r.seen, r.at, timeout));
        }
    }
}

// Machines come in the order of the last round, b, a, c, not in that of the first. For a, since is
// 105, the round that declared it down, and not 100, when its silence began. c answered at 102, so
// at 105 it has used 3 of its 5 seconds.
TEST(StartdWatch, TheReportNamesEveryMachineOfTheLastRound) {
    StartdWatch w;
    w.round({{"a", false}, {"b", true}, {"c", true}}, 100, 5);
    w.round({{"a", false}, {"b", true}, {"c", true}}, 102, 5);
    w.round({{"b", true}, {"a", false}, {"c", false}}, 105, 5);
    // The argument does not affect the verdicts; it comes back as valid_seconds.
    RegionReport r = w.report(30);
    EXPECT_EQ(30, r.valid_seconds);
    ASSERT_EQ(3u, r.machines.size());
    EXPECT_EQ("b", r.machines[0].name);
    EXPECT_EQ(0, r.machines[0].down);
    EXPECT_EQ(0, r.machines[0].since);
    EXPECT_EQ("a", r.machines[1].name);
    EXPECT_EQ(1, r.machines[1].down);
    EXPECT_EQ(105, r.machines[1].since);
    EXPECT_EQ("c", r.machines[2].name);
    EXPECT_EQ(0, r.machines[2].down) << "silent for 3 of 5 seconds";
}

} // namespace
