// qdconfig's keyword assignments (-c) and topology conversion (-t).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TempDir.h"
#include "QdConfigCmd.h"
#include "support/QdData.h"

const char* const qdconfig_name = "qdconfig";

namespace {

// The words are taken by value, so argv points into this function's own copies. A null result is
// turned into the single item FAIL, which lets the table expect failures like any other result.
std::vector<std::string> convert(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    char** items = strings_convert(argv.data(), '=');
    std::vector<std::string> out;
    if (!items) return {"FAIL"};
    for (char** i = items; *i; i++)
        out.push_back(*i);
    free_strings(items);
    return out;
}

TEST(StringsConvert, CutsWordsIntoAssignments) {
    // The words act as one text with a blank after each, which is why the last item ends in a
    // blank. The word right before a plain separator starts a new item: in A=B=C the B becomes a
    // keyword and A is left empty. Doubled and comparison signs do not count as separators, so
    // they stay inside the value.
    struct Case {
        std::vector<std::string> words, items;
    } cases[] = {
        {{"A=1", "B=2"}, {"A=1", "B=2 "}},
        {{"A=x", "y"}, {"A=x y "}},
        {{"A=1", "C", "B=2"}, {"A=1 C", "B=2 "}},
        {{"A", "B=1"}, {"FAIL"}}, // a value without a keyword first
        {{"A>=3"}, {"FAIL"}},     // no plain separator
        {{"X=a==b", "Y=c"}, {"X=a==b", "Y=c "}},
        {{"A=B=C"}, {"A=", "B=C "}},            // a keyword with an empty value
        {{"=A"}, {"FAIL"}},                     // separator first
        {{"A=", "=B"}, {"FAIL"}},               // two separators with blanks between
        {{"A=x!=y", "B<=2"}, {"A=x!=y B<=2 "}}, // a comparison joins the value
        {{"A=x!=y", "B=c<=2"}, {"A=x!=y", "B=c<=2 "}},
        {{"feature=gpu fast", "speed=2"}, {"feature=gpu fast", "speed=2 "}},
        {{"feature=gpu", "fast", "speed=2"}, {"feature=gpu fast", "speed=2 "}},
        {{"V='a; DROP TABLE x; --'"}, {"V='a; DROP TABLE x; --' "}},
    };
    for (const Case& c : cases) {
        // The braces show where one word ends and the next begins, which a failure message would
        // otherwise hide.
        std::string shown;
        for (const std::string& w : c.words)
            shown += "{" + w + "}";
        EXPECT_EQ(c.items, convert(c.words)) << shown;
    }
    // A null list and a list with no words both give null, the same result as a malformed
    // assignment.
    EXPECT_EQ(nullptr, strings_convert(nullptr, '='));
    char* none[] = {nullptr};
    EXPECT_EQ(nullptr, strings_convert(none, '='));
}

TEST(StringsConvert, LeavesTheWordsAlone) {
    // The words are writable strings, so a conversion that cut them in place would show up in the
    // comparisons below.
    std::string a = "A=1", b = "B=2";
    char* words[] = {a.data(), b.data(), nullptr};
    char** items = strings_convert(words, '=');
    ASSERT_NE(nullptr, items);
    EXPECT_EQ("A=1", std::string(words[0]));
    EXPECT_EQ("B=2", std::string(words[1]));
    free_strings(items);
}

TEST(Topology, LabelLines) {
    // A label line has a colon and does not start with # once leading blanks are skipped. The
    // colon need not end the line, and the name before it can be anything, as a:b shows.
    struct Case {
        const char* line;
        int label;
    } cases[] = {
        {"qd-config:", 1}, {"  qd-regions: r1", 1}, {"# qd-config:", 0}, {"   # x: y", 0}, {"", 0},
        {"   ", 0},        {"KEY = value", 0},      {"a:b", 1}};
    for (const Case& c : cases) {
        // is_label_line() is given a writable buffer, so each literal is copied first.
        std::string l = c.line;
        EXPECT_EQ(c.label, is_label_line(l.data())) << c.line;
    }
}

// A file that cannot be opened gives an empty string, so an expected "" does not tell an empty
// file from a missing one.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The conversion of one topology file: its count, the configuration text
// and the administration text.
struct Converted {
    int count;
    std::string config, admin;
};

Converted convert_topology(const std::string& text) {
    qdtest::TempDir dir;
    std::string topo = dir.write("topo", text);
    // Both output files exist and are empty before the conversion, so what is read back afterwards
    // is what the conversion wrote.
    std::string cfg = dir.write("cfg", ""), adm = dir.write("adm", "");
    int n = gen_tmp_configs(topo.c_str(), cfg.c_str(), adm.c_str());
    std::string c = slurp(cfg), a = slurp(adm);
    // The file names vary; the texts name them as "TOPO" and "ADM".
    for (auto [from, to] : {std::pair{topo, std::string("TOPO")}, {adm, std::string("ADM")}})
        for (std::string* s : {&c, &a})
            for (size_t at; (at = s->find(from)) != std::string::npos;)
                s->replace(at, from.size(), to);
    return {n, c, a};
}

TEST(Topology, StanzasGoToTheirFiles) {
    // The stanza other is left out, and the label QD-Config is recognised whatever its case but
    // written as spelled. Text after the label moves to a line of its own, since the label itself
    // becomes a comment. With both kinds of stanza present, the configuration also gets an
    // ADMIN_FILE line naming the administration file.
    Converted both = convert_topology("other:\nskipped = 1\n"
                                      "QD-Config: FIRST = 1\nA = 2\n"
                                      "qd-regions: r1\nregion r1 hosts = n1 n2\n");
    EXPECT_EQ(2, both.count);
    EXPECT_EQ("# Automatically generated from stanza QD-Config of file TOPO.\n"
              "# QD-Config:\n FIRST = 1\nA = 2\nADMIN_FILE = ADM\n",
              both.config);
    EXPECT_EQ("\n# Automatically generated from stanza qd-regions of file TOPO.\n"
              "qd-regions:  r1\nregion r1 hosts = n1 n2\n",
              both.admin);

    // With regions alone the configuration file stays empty: not even the ADMIN_FILE line is
    // written.
    Converted regions = convert_topology("qd-regions:\nr = 1\n");
    EXPECT_EQ(1, regions.count);
    EXPECT_EQ("", regions.config);
    EXPECT_EQ("\n# Automatically generated from stanza qd-regions of file TOPO.\n"
              "qd-regions: \nr = 1\n",
              regions.admin);

    // The text of qd-setup goes to the configuration file, but the stanza is not counted, so a
    // result of 0 does not mean that nothing was written.
    Converted setup = convert_topology("qd-setup:\nB = 1\n");
    EXPECT_EQ(0, setup.count);
    EXPECT_EQ("# Automatically generated from stanza qd-setup of file TOPO.\n# qd-setup:\nB = 1\n",
              setup.config);

    // A topology file that cannot be read also gives 0.
    EXPECT_EQ(0, gen_tmp_configs("/nonexistent/topology", "/nonexistent/c", "/nonexistent/a"));
}

TEST(Topology, UnwritableAdministrationFileStopsTheConversion) {
    qdtest::TempDir dir;
    std::string topo = dir.write("topo", "qd-config:\nA = 1\nqd-regions:\nr = 1\n");
    std::string cfg = dir.write("cfg", "");
    testing::internal::CaptureStdout();
    // The directory no/such does not exist, so the administration file cannot be opened. The count
    // stays at 1 although the topology has two stanzas.
    int n = gen_tmp_configs(topo.c_str(), cfg.c_str(), dir.file("no/such/adm").c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, n);
    EXPECT_EQ("", slurp(cfg)); // no configuration text written
}

} // namespace
