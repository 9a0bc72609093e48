// The value of a step's dependency from what the steps it names have done:
// decided only by steps that ended, && binding closer than ||, and no exit
// status for a step that did not exit.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "jcf/JcfValues.h"

namespace {

using jcf::DEPENDENCY_FALSE;
using jcf::DEPENDENCY_TRUE;
using jcf::DEPENDENCY_UNDECIDED;

// ok exited 0, bad exited 1, run has not ended, nr ended Not Run, sig ended
// by a signal.
const std::map<std::string, jcf::DependencyStep> STEPS = {
    {"ok", {true, true, 0}},  {"bad", {true, true, 1}},  {"run", {false, false, 0}},
    {"nr", {true, false, 0}}, {"sig", {true, false, 0}},
};

bool lookup(const std::string& name, jcf::DependencyStep& out) {
    auto it = STEPS.find(name);
    if (it == STEPS.end()) return false;
    out = it->second;
    return true;
}

TEST(DependencyValue, OfEachForm) {
    struct Case {
        const char* expr;
        int value;
    } cases[] = {
        // Each comparison of an exit status.
        {"ok == 0", DEPENDENCY_TRUE},
        {"ok != 0", DEPENDENCY_FALSE},
        {"bad > 0", DEPENDENCY_TRUE},
        {"bad < 1", DEPENDENCY_FALSE},
        {"bad <= 1", DEPENDENCY_TRUE},
        {"bad >= 2", DEPENDENCY_FALSE},
        {"bad==1", DEPENDENCY_TRUE},
        {"ok > -1", DEPENDENCY_TRUE},
        // A step that has not ended decides nothing yet.
        {"run == 0", DEPENDENCY_UNDECIDED},
        {"run != 0", DEPENDENCY_UNDECIDED},
        // No exit status: every comparison is false.
        {"nr == 0", DEPENDENCY_FALSE},
        {"nr != 0", DEPENDENCY_FALSE},
        {"nr >= 0", DEPENDENCY_FALSE},
        {"sig >= 0 || sig < 0", DEPENDENCY_FALSE},
        // A decided side decides where it can.
        {"ok == 0 || run == 0", DEPENDENCY_TRUE},
        {"run == 0 || ok == 0", DEPENDENCY_TRUE},
        {"bad == 0 || run == 0", DEPENDENCY_UNDECIDED},
        {"bad == 0 && run == 0", DEPENDENCY_FALSE},
        {"run == 0 && bad == 0", DEPENDENCY_FALSE},
        {"ok == 0 && run == 0", DEPENDENCY_UNDECIDED},
        {"nr == 0 || run == 0", DEPENDENCY_UNDECIDED},
        {"nr == 0 && run == 0", DEPENDENCY_FALSE},
        // && binds closer than ||.
        {"bad == 0 && ok == 1 || ok == 0", DEPENDENCY_TRUE},
        {"ok == 0 || bad == 0 && run == 0", DEPENDENCY_TRUE},
        {"ok == 0 || ok == 1 && bad == 0", DEPENDENCY_TRUE},
        {"bad == 0 && ok == 0 || run == 0", DEPENDENCY_UNDECIDED},
        // Parentheses group.
        {"bad == 0 && (ok == 1 || ok == 0)", DEPENDENCY_FALSE},
        {"(ok == 0 || bad == 0) && run == 0", DEPENDENCY_UNDECIDED},
        {"(ok == 0 || ok == 1) && bad == 1", DEPENDENCY_TRUE},
        {"((ok == 0)) && ((bad == 1) || (run == 3))", DEPENDENCY_TRUE},
        {"(nr == 0 || bad != 1) || (run == 0 && ok != 0)", DEPENDENCY_FALSE},
    };
    for (const Case& c : cases) {
        int value = -1;
        std::string err;
        EXPECT_TRUE(jcf::evalDependency(c.expr, lookup, value, err)) << c.expr << ": " << err;
        EXPECT_EQ(c.value, value) << c.expr;
    }
}

// The grammar is the job command file's: what it refuses there has no value.
TEST(DependencyValue, FaultsAreNamed) {
    struct Case {
        const char* expr;
        const char* err;
    } cases[] = {
        {"later == 0", "\"later\" is no earlier step of this job"},
        {"ok == zero", "\"zero\" is no exit status"},
        {"ok ==", "it ends too early"},
        {"ok == 0 &&", "it ends too early"},
        {"(ok == 0", "it ends too early"},
        {"ok == 0)", "\")\" is misplaced"},
        {"ok = 0", "\"=\" is misplaced"},
        {"", "it ends too early"},
    };
    for (const Case& c : cases) {
        int value = -1;
        std::string err;
        EXPECT_FALSE(jcf::evalDependency(c.expr, lookup, value, err)) << c.expr;
        EXPECT_EQ(c.err, err) << c.expr;
    }
}

} // namespace
