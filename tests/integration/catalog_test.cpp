// The message catalogue: texts in the user's language when quend.cat has
// them, the default texts otherwise, and how quend.cat is generated.
#include <gtest/gtest.h>

#include <nl_types.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Harness.h"
#include "support/BuildSettings.h"

namespace {

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as "", so a missing output shows up as a failed
    // comparison.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a helper program that has to succeed. A failure is recorded with its standard error but
// does not end the test, so later checks still run.
qdtest::Result must_run(std::vector<std::string> argv) {
    qdtest::Command c;
    c.argv = std::move(argv);
    qdtest::Result r = qdtest::run(c);
    EXPECT_EQ(r.exit_code, 0) << c.argv[0] << ": " << r.err;
    return r;
}

class Catalogue : public ::testing::Test {
  protected:
    void SetUp() override {
        // Another version line: argument 1 and the data-stream version only.
        dir_.mkdir("xx");
        // $quote makes the double quote the delimiter of the texts. The one entry is set 1, number
        // 1, the place of the version line, and its wording differs from the default so that the
        // output shows which text was used.
        std::string msg = dir_.write("quend.msg", "$quote \"\n"
                                                  "$set 1\n"
                                                  "1 \"%1$s: CATALOGUE TEXT %6$d\\n\"\n");
        must_run({"gencat", dir_.file("xx/quend.cat"), msg});
    }

    // In NLSPATH %L stands for the language and %N for the catalogue name, so "xx" leads to the
    // quend.cat made in SetUp, while "yy" leads to a directory that does not exist.
    qdtest::Result version(const char* lang) {
        qdtest::Command c;
        c.argv = {qdtest::program("qdacctval"), "-v"};
        qdtest::setEnv(c.env, "NLSPATH", dir_.path() + "/%L/%N");
        qdtest::setEnv(c.env, "LANG", lang);
        return qdtest::run(c);
    }

    qdtest::TempDir dir_;
};

TEST_F(Catalogue, TextOfTheUsersLanguage) {
    qdtest::Result r = version("xx");
    EXPECT_EQ(r.exit_code, 0);
    // 212 is the sixth argument, which the default line fills from QD_DATA_STREAM_VERSION; the two
    // have to change together.
    EXPECT_EQ(r.out, "qdacctval: CATALOGUE TEXT 212\n");
}

TEST_F(Catalogue, DefaultTextWithoutCatalogue) {
    char line[512];
    // The same layout as the default text of set 1, number 1: the nine letters of qdacctval are
    // padded with seven blanks to sixteen.
    std::snprintf(line, sizeof line, "%-16s %s  %s  %s  %s  %d\n", "qdacctval", QD_RELEASE,
                  QD_BUILD_LEVEL, QD_BUILD_DATE, QD_BUILD_SYSTEM, QD_DATA_STREAM_VERSION);
    qdtest::Result r = version("yy");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, line);
}

TEST(BuiltCatalogue, HoldsTheDefaultTexts) {
    nl_catd cat = catopen((std::string(QD_NLS_DIR) + "/C/quend.cat").c_str(), 0);
    // The assertion ends the test here, as catgets and catclose need a valid descriptor.
    ASSERT_NE(cat, (nl_catd)-1);
    struct Case {
        int set, number;
        const char* text;
    } cases[] = {
        {1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n"},
        {15, 6, "%1$s\n"},
        {12, 8,
         "%1$s: 2512-232 The format of character string specified \"%2$s\" is not valid for a "
         "Quendar job or job step.\n"},
    };
    // catgets returns its last argument for an entry it cannot find, so an absent text fails as
    // "MISSING".
    for (const Case& c : cases)
        EXPECT_STREQ(catgets(cat, c.set, c.number, "MISSING"), c.text) << c.set << "/" << c.number;
    catclose(cat);
}

// Two sources share message numbers. 3/4 has two different texts and is dropped; 3/5 is the same
// text once adjacent literals are joined, so it is kept once. 3/7, whose first argument is 3, and
// the commented-out 3/8 give no entry.
TEST(GenCatalog, ClashingDefaultTextsAreLeftOut) {
    qdtest::TempDir dir;
    std::string a = dir.write("a.cpp", R"(
void f() {
    dprintfx(0x83, 3, 4, "%1$s: first text\n", MyName);
    dprintfx(0x83, 3, 5, "%1$s: " "same text\n", MyName);
    dprintfx(0x83, 3, 6, "%1$s: only here \"quoted\"\n", MyName);
    dprintfx(3, 3, 7, "not from the catalogue");
    // dprintfx(0x83, 3, 8, "in a comment");
}
)");
    std::string b = dir.write("b.cpp", R"(
void g(string& out, DISPLAY_RECORD* r) {
    dprintfx(0x81, 3, 4, "%1$s: second text\n", MyName);
    dprintfx(0x83, 3, 5, "%1$s: same text\n", MyName);
    dprintfToBuf(out, 0x82, 5, 2, "%1$d steps", 3);
    set_disp_rec(r, "Owner", 14, 3, -10);
}
)");
    std::string out = dir.file("quend.msg");
    must_run(
        {"python3", std::string(QD_TEST_DIR) + "/../../nls/gencatalog.py", "--out", out, a, b});
    // Sets have to ascend in gencat's input: 3, 5, 14 is numeric order, where sorting as text
    // would put 14 first.
    EXPECT_EQ(read_file(out), "$quote \"\n"
                              "$set 3\n"
                              "5 \"%1$s: same text\\n\"\n"
                              "6 \"%1$s: only here \\\"quoted\\\"\\n\"\n"
                              "$set 5\n"
                              "2 \"%1$d steps\"\n"
                              "$set 14\n"
                              "3 \"Owner\"\n");
    // and gencat takes it
    must_run({"gencat", dir.file("quend.cat"), out});
}

} // namespace
