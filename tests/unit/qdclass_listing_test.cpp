// qdclass's rows of the standard table, the texts the long listing builds
// and the slot-limit footnotes, called directly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "Qdclass.h"

namespace {

// Resets the column table first, so widths from an earlier row do not shape this one. The text is
// copied into a std::string before the returned string goes away.
std::string row(const char* name, long job_cpu, long cpu, int free_slots, int max_slots,
                const char* comment, const char* restart = "") {
    init_default_disp_recs();
    return FormatClassShortRecord(4, name, job_cpu, cpu, free_slots, max_slots, comment, restart)
        .data();
}

// The columns of a row joined as the table joins them.
std::string columns(const std::string& name, const std::string& job_cpu, const std::string& cpu,
                    const std::string& free_slots, const std::string& max_slots,
                    const std::string& comment, const std::string& restart = "") {
    char buf[2048];
    // The first five columns have a precision equal to their width, so a longer cell would be cut
    // here too. The comment column only pads to 21 and never cuts. The blank before the restart
    // text stays even when that text is empty.
    std::snprintf(buf, sizeof buf, "%-15.15s %14.14s %14.14s %5.5s %5.5s %-21s %s", name.c_str(),
                  job_cpu.c_str(), cpu.c_str(), free_slots.c_str(), max_slots.c_str(),
                  comment.c_str(), restart.c_str());
    return buf;
}

class ClassListing : public ::testing::Test {
  protected:
    // W_option is a global of the command, so a test that sets it must not leave it on for the
    // next one.
    void TearDown() override { W_option = 0; }
};

TEST_F(ClassListing, StandardRows) {
    EXPECT_EQ(columns("short", "1:00:00", "30:00", "1", "2", "Short jobs", "yes"),
              row("short", 3600, 1800, 1, 2, "Short jobs", "yes"));
    // data_stage is shown with a star in front, and a negative free count is shown as 0. 172801
    // seconds are two days of 86400 and one second, hence 2+00:00:01.
    EXPECT_EQ(columns("*data_stage", "45", "2+00:00:01", "0", "0", ""),
              row("data_stage", 45, 172801, -3, 0, ""));
    // Names and slot counts are cut without -W.
    EXPECT_EQ(columns("abcdefghijklmn-", "unlimited", "undefined", "9999+", "9999", "x"),
              row("abcdefghijklmnopqrst", 2147483647, -1, 12000, 9999, "x"));
    // One below the largest int is still an ordinary time: 24855 days take 2147472000 seconds, and
    // the remaining 11646 are 3:14:06. A null comment or restart text prints as empty.
    EXPECT_EQ(columns("n", "24855+03:14:06", "0", "0", "1", ""),
              row("n", 2147483646, 0, 0, 1, nullptr, nullptr));
    // A comment longer than the limit keeps its first 255 characters and gets a "-" as the mark of
    // the cut, as the 20-letter name above keeps 14.
    std::string comment(300, 'c');
    EXPECT_EQ(columns("n", "0", "0", "0", "0", std::string(255, 'c') + "-"),
              row("n", 0, 0, 0, 0, comment.c_str()));

    // With -W nothing is cut, and the columns widen to what they hold.
    W_option = 1;
    init_default_disp_recs();
    // This call is made for its effect on the column widths, and its text is ignored. It has to
    // come before the call with 4, which lays the row out with those widths.
    FormatClassShortRecord(8, "abcdefghijklmnopqrst", 0, 0, 12000, 1, comment.c_str(), "yes");
    EXPECT_EQ(20, dispRecs[0].width);
    EXPECT_EQ(14, dispRecs[1].width);
    EXPECT_EQ(5, dispRecs[3].width);
    // The comment column keeps its width as a negative number, so 300 characters are recorded as
    // -300.
    EXPECT_EQ(-300, dispRecs[5].width);
    EXPECT_EQ(3, dispRecs[6].width);
    // The restart column was widened to 3 by "yes", so "no" is followed by one blank in the
    // expected row.
    std::string wide =
        FormatClassShortRecord(4, "abcdefghijklmnopqrst", 0, 0, 12000, 1, comment.c_str(), "no")
            .data();
    EXPECT_EQ("abcdefghijklmnopqrst " + std::string(13, ' ') + "0 " + std::string(13, ' ') +
                  "0 12000     1 " + comment + " no ",
              wide);
    // The restart column keeps its width into the next cluster.
    init_default_disp_recs();
    EXPECT_EQ(3, dispRecs[6].width);
    // init_default_disp_recs() does not reset this width and neither does TearDown(), so the test
    // clears it by hand. Otherwise the restart column of later rows would be padded to 3.
    dispRecs[6].width = 0;
}

TEST_F(ClassListing, RemoveQuotes) {
    // Only a quote at the very start and one at the very end are dropped; quotes inside the text
    // stay. A lone quote and a null pointer both give an empty string.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {nullptr, ""},      {"plain", "plain"}, {"\"quoted\"", "quoted"},
        {"\"open", "open"}, {"\"", ""},         {"in \"the\" middle", "in \"the\" middle"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(out, RemoveQuotes(in)) << (in ? in : "NULL");
}

TEST_F(ClassListing, LongListingTexts) {
    // The result is always 24 characters here. "User " takes 5 of them and leaves 19 for the name:
    // bob is padded with 16 blanks in front, and a 30-character name is cut to its first 19. The
    // caller frees the result with free().
    char* p = pad_class_user_name("bob", 24);
    EXPECT_EQ(std::string(16, ' ') + "User bob", p);
    std::free(p);
    p = pad_class_user_name("abcdefghijklmnopqrstuvwxyz0123", 24);
    EXPECT_EQ("User abcdefghijklmnopqrs", std::string(p));
    std::free(p);
    p = pad_class_user_name("abcdefghijklmnopqr", 24); // 19 - 1: one blank
    EXPECT_EQ(" User abcdefghijklmnopqr", std::string(p));
    std::free(p);

    char a[] = "alice", b[] = "bob";
    // The null pointer ends the list. Each name is followed by a blank, the last one included, and
    // a null list gives an empty string.
    char* list[] = {a, b, nullptr};
    EXPECT_STREQ("alice bob ", strings_to_string(list));
    EXPECT_STREQ("", strings_to_string(nullptr));
}

class Footnotes : public ::testing::Test {
  protected:
    // The footnote functions read these global lists, so every test starts with three new, empty
    // ones and fills what it needs.
    void SetUp() override {
        classes_with_maxvalue_limited_by_max_starters = new Vector<string>(0, 5);
        classes_with_freevalue_limited_by_max_starters = new Vector<string>(0, 5);
        classes_with_freevalue_limited_by_max_jobs = new Vector<string>(0, 5);
    }
    void TearDown() override {
        delete classes_with_maxvalue_limited_by_max_starters;
        delete classes_with_freevalue_limited_by_max_starters;
        delete classes_with_freevalue_limited_by_max_jobs;
        Selected_Classes = nullptr;
    }
    static void add(Vector<string>* list, std::vector<const char*> names) {
        for (const char* n : names)
            list->insert(string(n));
    }
    // The capturing printer must exist before the footnotes are printed, and its text is taken
    // while it is still alive.
    std::string global() {
        qdtest::CapturePrinter out(1, "qdclass");
        DisplayConstrainedGlobalInfo();
        return out.text();
    }
    std::string selected(std::vector<const char*> names) {
        std::vector<char*> words;
        for (const char* n : names)
            words.push_back(const_cast<char*>(n));
        // The terminator goes in before data() is taken, since a later push_back could move the
        // array. Selected_Classes only borrows this local array, so it is set back to null before
        // the function returns.
        words.push_back(nullptr);
        Selected_Classes = words.data();
        qdtest::CapturePrinter out(1, "qdclass");
        DisplayConstrainedClassListInfo();
        Selected_Classes = nullptr;
        return out.text();
    }
};

const std::string SEPARATOR(80, '-');

// With all lists empty not even the separator line appears.
TEST_F(Footnotes, NothingHeldDown) {
    EXPECT_EQ("", global());
    EXPECT_EQ("", selected({"a", "b"}));
}

TEST_F(Footnotes, EveryListInItsOrder) {
    // The lists are filled in the opposite order to the output, so the order comes from the
    // function: maximum slots first, then free slots. One class gives "value of the class ... is",
    // two give "values of the classes ... are".
    add(classes_with_freevalue_limited_by_max_starters, {"a", "b"});
    add(classes_with_maxvalue_limited_by_max_starters, {"c"});
    EXPECT_EQ(SEPARATOR + "\n" +
                  "\"Maximum Slots\" value of the class \"c\" is constrained by the "
                  "MAX_STARTERS limit(s).\n"
                  "\"Free Slots\" values of the classes \"a\", \"b\" are constrained by the "
                  "MAX_STARTERS limit(s).\n",
              global());
    add(classes_with_freevalue_limited_by_max_jobs, {"a", "b", "c"});
    EXPECT_NE(std::string::npos,
              global().find("\"Free Slots\" values of the classes \"a\", \"b\", \"c\" are "
                            "constrained by the MAXJOBS limit(s).\n"));
}

TEST_F(Footnotes, OnlyTheClassesAskedFor) {
    add(classes_with_freevalue_limited_by_max_jobs, {"y", "z"});
    add(classes_with_maxvalue_limited_by_max_starters, {"z"});
    // x is asked for but is in no list, and z is in two lists but not asked for, so only y is
    // named.
    EXPECT_EQ(SEPARATOR + "\n" +
                  "\"Free Slots\" value of the class \"y\" is constrained by the MAXJOBS "
                  "limit.\n",
              selected({"x", "y"}));
    // In command-line order, a name given twice shown twice.
    EXPECT_EQ(SEPARATOR + "\n" +
                  "\"Maximum Slots\" values of the classes \"z\", \"z\" are constrained by "
                  "the MAX_STARTERS limit(s).\n"
                  "\"Free Slots\" values of the classes \"z\", \"y\", \"z\" are constrained by "
                  "the MAXJOBS limit(s).\n",
              selected({"z", "y", "z", "Y"}));
}

} // namespace
