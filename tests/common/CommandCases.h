#ifndef QD_TEST_COMMANDCASES_H
#define QD_TEST_COMMANDCASES_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qdtest {

// One command line and the exit status and standard output it must give.
struct CommandCase {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
};

// Runs every case through run (args to a result with exit_code, out and
// err) and checks its status and output, and that nothing went to standard
// error; a failure names the words of its case.
template <class Run> void expect_cases(const std::vector<CommandCase>& cases, Run run) {
    for (const CommandCase& c : cases) {
        std::string words;
        for (const std::string& a : c.args)
            words += a + " ";
        auto r = run(c.args);
        EXPECT_EQ(c.exit_code, r.exit_code) << words;
        EXPECT_EQ(c.out, r.out) << words;
        EXPECT_EQ("", r.err) << words;
    }
}

} // namespace qdtest

#endif
