// Texts of the listings: times, host names, sizes, joined lists, and the
// completion of reservation ids.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/Admin.h"
#include "model/ReservationId.h"
#include "support/Atoi.h"
#include "support/FormatUtil.h"

namespace {

// Feeds the text-forming functions fixed inputs and compares the exact text they return. Most
// tests walk a table of input and expected output and stream the input into the failure message,
// so a broken row names itself. The functions return their text in different ways: through a
// string passed in, in the caller's own buffer, or as a block the caller must free. The time and
// reservation tests also depend on process-wide settings, the time zone and OfficialHostname,
// which have to be set before the call.
TEST(FormatTime, HoursMinutesSecondsAndDays) {
    // 200000 seconds are 2 days (172800) and 27200 left over, which is 7 hours, 33 minutes and 20
    // seconds. A fraction is cut, not rounded (59.9 gives 59), and a negative time counts as zero.
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},       {59.9, "00:00:59"},     {3661, "01:01:01"}, {86399, "23:59:59"},
        {86400, "1+00:00:00"}, {200000, "2+07:33:20"}, {-5, "00:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.text, format_time(c.seconds)) << c.seconds;
}

TEST(TrimDomain, KeepsTheFirstLabelOrAnAddress) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"node1.example.org", "node1"},
        {"node1", "node1"},
        {"10.1.2.3", "10.1.2.3"},
        {"", ""},
    };
    for (const auto& c : cases) {
        // The call takes a plain char*, so it gets the buffer of a local string and not the
        // literal from the table.
        std::string s = c.in;
        EXPECT_STREQ(c.out, trim_domain(s.data())) << c.in;
    }
    EXPECT_EQ(nullptr, trim_domain(nullptr));
}

TEST(AbbreviatedByteFormat3, LargestWholeUnit) {
    // 1536 / 1024 gives 1.5. One byte above a gigabyte still reads "1 gb", because the excess
    // vanishes in three decimals and trailing zeros are not printed.
    const struct {
        long bytes;
        const char* text;
    } cases[] = {
        {0, "0 b"},
        {1023, "1023 b"},
        {1024, "1 kb"},
        {1536, "1.5 kb"},
        {1610612736, "1.5 gb"},
        {1073741825, "1 gb"},
        {5L << 40, "5 tb"},
        {-1, "0 b"},
    };
    for (const auto& c : cases) {
        string out;
        EXPECT_STREQ(c.text, AbbreviatedByteFormat3(out, c.bytes).data()) << c.bytes;
    }
}

TEST(VectorStringToChar4, JoinsWithinTheLimit) {
    Vector<string> v(0, 5);
    v.insert("alpha");
    v.insert("beta");
    v.insert("gamma");
    char* all = VectorStringToChar4(&v, " ", 2048);
    EXPECT_STREQ("alpha beta gamma", all);
    // The joined text comes from the C allocator and belongs to the caller, so it goes back with
    // free, not delete.
    std::free(all);
    // "alpha beta" takes 10 characters; adding " gamma" would make 16, more than the 11 that
    // remain beside the final NUL.
    char* cut = VectorStringToChar4(&v, " ", 12); // 11 characters of room
    EXPECT_STREQ("alpha beta", cut) << "an element that does not fit is left out whole";
    std::free(cut);
    EXPECT_EQ(nullptr, VectorStringToChar4(nullptr, " ", 10));
}

TEST(NlsTime, FormsTheDateOfTheLocale) {
    // The expected text is in UTC, so the zone is fixed and tzset makes the C library take it up
    // before the first conversion.
    setenv("TZ", "UTC0", 1);
    tzset();
    char buf[64];
    EXPECT_STREQ("Thu Mar  5 09:07:00 2026", NLS_Time_r(buf, sizeof buf, 1772701620));
    char tiny[4];
    EXPECT_STREQ("", NLS_Time_r(tiny, sizeof tiny, 1772701620)) << "too small a buffer";
}

TEST(FormFullRid, CompletesHostAndMarker) {
    OfficialHostname = "here.example.org";
    const struct {
        const char* in;
        int rc;
        const char* out;
    } cases[] = {
        {"12", 0, "here.example.org.12.r"},
        {"12.r", 0, "here.example.org.12.r"},
        {"c1.example.org.12", 0, "c1.example.org.12.r"},
        {"c1.12.r", 0, "c1.12.r"},
        {"c1.x.r", -1, "c1.x.r"},
        {"0", -1, "0"},
        {"", -1, ""},
        {".12", -1, ".12"},
    };
    for (const auto& c : cases) {
        string rid(c.in);
        EXPECT_EQ(c.rc, formFullRid(rid)) << c.in;
        EXPECT_STREQ(c.out, rid.data()) << c.in;
    }
    // The host name is a global, so it is emptied again for the tests that follow.
    OfficialHostname = "";
}

TEST(TruncReservationId, HostGivesWayFirst) {
    // At width 12 the tail ".12.r" takes 5, leaving 7 for "c1.exa-". At 13 the tail ".123456789.r"
    // takes 12 and leaves one place, too few for a letter and the dash, so the end is cut instead.
    // Width 0 means no limit.
    const struct {
        const char* in;
        int width;
        const char* out;
    } cases[] = {
        {"c1.example.org.12.r", 0, "c1.example.org.12.r"},
        {"c1.example.org.12.r", 19, "c1.example.org.12.r"},
        {"c1.example.org.12.r", 12, "c1.exa-.12.r"},
        {"c1.123456789.r", 14, "c1.123456789.r"},
        {"c12.123456789.r", 14, "c-.123456789.r"},
        {"c12.123456789.r", 13, "c12.12345678-"},
        {"nodotsatallhere", 8, "nodotsa-"},
    };
    for (const auto& c : cases) {
        std::string buf = c.in;
        EXPECT_STREQ(c.out, trunc_reservation_id(buf.data(), c.width)) << c.in << " " << c.width;
    }
    EXPECT_EQ(nullptr, trunc_reservation_id(nullptr, 5));
}

TEST(LimitTexts, TimesSizesCountsAndNoLimit) {
    string out;
    EXPECT_STREQ("01:01:01 (3661 seconds)", FormatTimeLimit(out, 3661).data());
    EXPECT_STREQ("unlimited", FormatTimeLimit(out, -1).data());
    EXPECT_STREQ("1.5 gb", FormatByteLimit(out, 1610612736).data());
    EXPECT_STREQ("unlimited", FormatByteLimit(out, -1).data());
    EXPECT_STREQ("1024", FormatUnitLimit(out, 1024).data());
    EXPECT_STREQ("unlimited", FormatUnitLimit(out, -5).data());
    // 1365 / 1024 is 1.33301, so the two functions differ just in the decimals they keep.
    EXPECT_STREQ("1.33 kb", AbbreviatedByteFormat2(out, 1365).data()) << "two decimals";
    EXPECT_STREQ("1.333 kb", AbbreviatedByteFormat3(out, 1365).data());
}

TEST(I64ToI32, HeldAtTheLimits) {
    EXPECT_EQ(7, i64toi32(7));
    EXPECT_EQ(-7, i64toi32(-7));
    EXPECT_EQ(2147483647, i64toi32(1LL << 40));
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would have
    // a wider type.
    EXPECT_EQ(-2147483647 - 1, i64toi32(-(1LL << 40)));
}

} // namespace
