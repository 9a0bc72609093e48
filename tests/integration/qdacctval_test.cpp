// qdacctval: the version line and the account check by exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Harness.h"
#include "support/BuildSettings.h"

namespace {

// Runs the program with args placed after its path, so an empty args means no operands at all. The
// result holds the exit status and both output streams, which the tests compare separately.
qdtest::Result qdacctval(std::vector<std::string> args) {
    qdtest::Command c;
    c.argv = {qdtest::program("qdacctval")};
    c.argv.insert(c.argv.end(), args.begin(), args.end());
    return qdtest::run(c);
}

// The name is padded to 16 columns and one more blank follows it, so eight blanks stand between
// "qdacctval" and the release. The 212 is written out here too, so a new stream version has to be
// changed here as well as in the VersionLine test.
std::string version_line() {
    char line[512];
    std::snprintf(line, sizeof line, "%-16s %s  %s  %s  %s  %d\n", "qdacctval", QD_RELEASE,
                  QD_BUILD_LEVEL, QD_BUILD_DATE, QD_BUILD_SYSTEM, 212);
    return line;
}

TEST(Qdacctval, VersionLine) {
    EXPECT_EQ(QD_DATA_STREAM_VERSION, 212);
    for (const char* v : {"-v", "-version", "-vx"}) {
        qdtest::Result r = qdacctval({v});
        EXPECT_EQ(r.exit_code, 0) << v;
        EXPECT_EQ(r.out, version_line()) << v;
        EXPECT_EQ(r.err, "") << v;
    }
}

TEST(Qdacctval, AccountCheck) {
    struct Case {
        // The third word is looked for among the fourth and later ones: with "acct" against "a",
        // "acct", "b" the second candidate matches and the status is 0.
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 255},
        {{"user", "group"}, 255},
        {{"user", "group", "acct"}, 255}, // no allowed account
        {{"user", "group", "acct", "acct"}, 0},
        {{"user", "group", "acct", "a", "b", "acct"}, 0}, // the last one
        {{"user", "group", "acct", "a", "acct", "b"}, 0},
        {{"user", "group", "Acct", "acct"}, 255}, // case counts
        {{"user", "group", "acct", "acct2", "acc"}, 255},
        {{"acct", "acct", "other", "x"}, 255}, // words 1 and 2 are not accounts
        {{"user", "group", "", ""}, 0},
        // "-v..." is an account unless it stands alone
        {{"a", "b", "-vx", "c"}, 255},
        {{"a", "b", "-vx", "-vx"}, 0},
        {{"-v", "b", "acct", "acct"}, 0},
        {{"-v", "x"}, 255},
    };
    for (const Case& c : cases) {
        qdtest::Result r = qdacctval(c.args);
        // The quotes keep empty arguments visible in a failure message: the case with two empty
        // words reads 'user' 'group' '' ''.
        std::string line;
        for (const std::string& a : c.args)
            line += "'" + a + "' ";
        EXPECT_EQ(r.exit_code, c.status) << line;
        EXPECT_EQ(r.out, "") << line; // it answers by its status alone
        EXPECT_EQ(r.err, "") << line;
    }
}

TEST(Qdacctval, NonAsciiArgumentsAreNotChecked) {
    // The account equals the second allowed word byte for byte, and "x" before it shows that the
    // search goes on past a mismatch.
    qdtest::Result r = qdacctval({"u", "g", "caf\xc3\xa9", "x", "caf\xc3\xa9"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
}

} // namespace
