// The thresholds of the file-system watch: their hysteresis, the function
// set of the suspending one, and the ranges the configuration gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FileSystemMonitor.h"

namespace {

// Feeds sequences of values to thresholds and records which action fires, then checks the function
// bits, the parsing of ranges and the sharing of monitors. Counting replaces both actions with a
// note in fired, so the order of firing can be compared as a list. A threshold remembers which
// side it fired on last, so each sequence needs a new object.
struct Counting : Threshhold {
    Counting(long low, long high) : Threshhold("File System Size", "B", low, high, nullptr) {}
    void lowAction(string&) override { fired.push_back("low"); }
    void highAction(string&) override { fired.push_back("high"); }
    std::vector<std::string> fired;
};

TEST(Threshhold, FiresOnceBelowLowAndOnceAboveHigh) {
    struct Case {
        const char* what;
        std::vector<long> values;
        std::vector<std::string> fired;
    };
    // With marks 50 and 80, the values 100, 40, 60, 90 fire low at 40, nothing at 60 and high at
    // 90. A first value of 100 fires nothing, since high only answers an earlier low. The values
    // past 2 GiB guard the width: cut to 32 bits, 5L << 32 would be 0 and fire low.
    std::vector<Case> cases = {
        {"down, between, up", {100, 40, 60, 90}, {"low", "high"}},
        {"a first value already below", {10}, {"low"}},
        {"a first value between the marks", {60, 70, 55}, {}},
        {"staying below fires once", {100, 40, 30, 20, 79}, {"low"}},
        {"again after a recovery", {100, 40, 90, 40, 90}, {"low", "high", "low", "high"}},
        {"at the marks themselves nothing", {100, 50, 80}, {}},
        {"values past 2 GiB", {5L << 32, 3L << 30, 5L << 32}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Counting t(50, 80);
        string d("fs");
        for (long v : c.values)
            t.check(v, d);
        EXPECT_EQ(c.fired, t.fired);
    }
    // Here the marks themselves exceed 32 bits; 4L << 30 would be cut to 0.
    Counting big(4L << 30, 6L << 30);
    string d("fs");
    for (long v : {8L << 30, 3L << 30, 7L << 30})
        big.check(v, d);
    EXPECT_EQ((std::vector<std::string>{"low", "high"}), big.fired);
}

TEST(Threshhold, OnlyTheSuspendingOneKeepsTheFunctionSet) {
    SuspendThreshhold s("File System Size", "B", 1, 2, nullptr);
    s.setLogs(1);
    s.setSchedd(1);
    // Each function has a bit of its own: 1 for logs plus 4 for the schedd. Startd value 3 adds 8
    // and value 2 takes it away again, giving 13 and then 5.
    EXPECT_EQ(5, s.functions);
    s.setStartd(3);
    EXPECT_EQ(13, s.functions);
    s.setStartd(2);
    EXPECT_EQ(5, s.functions);
    s.setHistory(1);
    s.setReservationHistory(1);
    s.setSavelogs(1);
    // The last three add 50 together, so 5 becomes 55.
    EXPECT_EQ(55, s.functions);
    s.setLogs(0);
    EXPECT_EQ(54, s.functions);
}

TEST(Threshhold, RangesOfTheConfiguration) {
    struct Case {
        const char* text;
        int ok;
        long low, high;
    };
    // Units are powers of 1024 in either case, with an optional B and fractions allowed: 1.5M is
    // 1536 KB. A blank or a comma separates the two values.
    std::vector<Case> cases = {
        {"100 200", 1, 100, 200},
        {"1KB,2KB", 1, 1024, 2048},
        {"1.5M 2g", 1, 1536L * 1024, 2L << 30},
        {"3T 4TB", 1, 3L << 40, 4L << 40},
        {"200 100", 0, 0, 0},
        {"100", 0, 0, 0},
        {"-1 5", 0, 0, 0},
        {"1X 2", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long low = 0, high = 0;
        EXPECT_EQ(c.ok, qd_threshold_range(c.text, low, high));
        if (c.ok) {
            EXPECT_EQ(c.low, low);
            EXPECT_EQ(c.high, high);
        }
    }
}

TEST(FileSystemMonitor, DirectoriesOfOneFileSystemShareOneMonitor) {
    std::vector<FileSystemMonitor*> list;
    FileSystemMonitor* a = FileSystemSizeMonitor::create(string("/"), list);
    FileSystemMonitor* b = FileSystemSizeMonitor::create(string("/."), list);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(1u, list.size());
    // The second path joined the existing monitor instead of adding one to the list.
    EXPECT_EQ(2u, a->directories.size());
    EXPECT_EQ(nullptr, FileSystemSizeMonitor::create(string("/no/such/directory"), list));
    a->check();
    EXPECT_NE(std::string::npos, std::string(a->description.data()).find("Directory(ies) =/, /."))
        << a->description.data();
    // The list holds plain pointers, and a shared monitor stands in it once, so each is deleted
    // once.
    for (FileSystemMonitor* m : list)
        delete m;
}

} // namespace
