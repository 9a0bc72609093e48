// The active schedd list of the master: public schedds handed out in turn.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ScheddList.h"
#include "core/Machine.h"

namespace {

// Checks that successive requests start one public schedd further on, wrapping round at the end,
// and that a refresh does not reset the turn. The caller owns the returned vector, so names()
// copies the strings out and deletes it.
std::vector<std::string> names(Vector<string>* v) {
    std::vector<std::string> out;
    for (const string& n : *v)
        out.emplace_back(n.data());
    delete v;
    return out;
}

TEST(ActiveScheddList, PublicScheddsComeInTurn) {
    QdMachine a("a"), b("b"), c("c");
    std::set<QdMachine*> hidden = {&b};
    // hidden is captured by reference, so changing the set later changes the answer without
    // another setActiveSchedds().
    ActiveScheddList list([&](QdMachine* m) { return !hidden.count(m); });
    EXPECT_TRUE(names(list.getActivePublicSchedds()).empty());
    EXPECT_EQ(-1, list.rotor());
    list.setActiveSchedds({&a, &b, &c});
    using W = std::vector<std::string>;
    EXPECT_EQ((W{"a", "c"}), names(list.getActivePublicSchedds()));
    EXPECT_EQ((W{"c", "a"}), names(list.getActivePublicSchedds()));
    EXPECT_EQ((W{"a", "c"}), names(list.getActivePublicSchedds()));
    // A refresh keeps the turn.
    list.setActiveSchedds({&a, &b, &c});
    EXPECT_EQ((W{"c", "a"}), names(list.getActivePublicSchedds()));
    hidden = {&a, &b, &c};
    EXPECT_TRUE(names(list.getActivePublicSchedds()).empty());
    EXPECT_EQ(-1, list.rotor());
}

} // namespace
