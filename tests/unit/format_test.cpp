// Message formatting: the positional formatter behind dprintfToBuf, and which
// messages dprintfx lets through to the default printer.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "../common/CapturePrinter.h"
#include "support/Dprintf.h"

namespace {

// Comparing std::string objects makes EXPECT_EQ look at the characters; two pointers would be
// compared as addresses.
std::string buf(const string& s) {
    return s.data();
}

// dprintfToBuf with the listing flag, as the column printers call it.
template <class... A> std::string fmt(const char* format, A... args) {
    string out;
    dprintfToBuf(out, 3, format, args...);
    return out.data();
}

TEST(Format, PositionalAndSequentialConversions) {
    struct Case {
        // got is computed while the table is being built, so all the calls to the formatter run
        // before the first comparison.
        std::string got, want;
    } cases[] = {
        {fmt("%1$-16s|", "qdacctval"), "qdacctval       |"},
        {fmt("%1$16s|", "qdq"), "             qdq|"},
        {fmt("%2$s %1$s", "first", "second"), "second first"},
        {fmt("%3$d-%1$d-%2$d", 1, 2, 3), "3-1-2"},
        {fmt("%1$s %1$s", "twice"), "twice twice"},
        // formats that never name argument 1
        {fmt("%2$s", "qdq", "only the second"), "only the second"},
        {fmt("%2$.1f%%", "qdq", 99.25), "99.2%"},
        {fmt("%3$s %2$5.2f", "qdq", 3.14159, "pi"), "pi  3.14"},
        {fmt("%2$d %4$s", 7, 8, "skipped", "four"), "8 four"},
        // widths and precisions
        {fmt("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042"},
        {fmt("%-10.10s|", "a value longer than ten"), "a value lo|"},
        {fmt("%.3s", "abcdef"), "abc"},
        {fmt("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {fmt("%1$*2$d|", 7, 4), "   7|"},
        {fmt("%.*f", 2, 2.5), "2.50"},
        // percent signs and plain text
        {fmt("100%%"), "100%"},
        {fmt("%%%1$s%%", "x"), "%x%"},
        {fmt("no conversion"), "no conversion"},
        {fmt(""), ""},
        // sizes
        {fmt("%ld", LONG_MAX), "9223372036854775807"},
        {fmt("%lld", LLONG_MIN), "-9223372036854775808"},
        {fmt("%lu", ULONG_MAX), "18446744073709551615"},
        {fmt("%2$lld %1$d", -1, 1LL << 40), "1099511627776 -1"},
        {fmt("%1$ld %2$d %3$s", 1L << 33, -2, "x"), "8589934592 -2 x"},
        {fmt("%hd", 65537), "1"},
        // other conversions
        {fmt("%c%x%X%o", 'q', 255, 255, 8), "qffFF10"},
        {fmt("%s and %d", "text", -3), "text and -3"},
        {fmt("%e", 1500.0), "1.500000e+03"},
        // NULL text
        {fmt("[%s]", (const char*)nullptr), "[(null)]"},
        {fmt("[%1$s][%2$s]", "a", (const char*)nullptr), "[a][(null)]"},
    };
    // Arguments the format never names still have to be stepped over: "%2$d %4$s" with 7, 8,
    // "skipped", "four" gives "8 four". A star takes its width from the arguments, as in
    // "%1$*2$d", where 4 is the width and 7 the value. "%hd" keeps the low 16 bits, so 65537
    // prints as 1, and 99.25 to one place is an exact tie that goes to the even digit, 99.2.
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(Format, LongResults) {
    std::string big(5000, 'z');
    string out;
    dprintfToBuf(out, 3, "<%1$s>%2$d", big.c_str(), 5);
    EXPECT_EQ(buf(out), "<" + big + ">5");
    dprintfToBuf(out, 3, "%3000d", 1);
    // The same string held 5003 characters before this call. 2999 blanks and the digit make 3000,
    // so the earlier text was replaced and the wide field was not cut.
    EXPECT_EQ(out.length(), 3000);
}

TEST(Format, MalformedConversionPrintsAsItStands) {
    string out;
    // Formatting stops at the first conversion it does not know, and the rest is copied literally.
    // That is why %d stays although 5 was passed, while the earlier %1$s is already filled in.
    dprintfToBuf(out, 3, "%1$s then %y and %d", "a", 5);
    EXPECT_EQ(buf(out), "a then %y and %d");
    dprintfToBuf(out, 3, "ends in %");
    EXPECT_EQ(buf(out), "ends in %");
}

TEST(Format, NoWriteThroughPercentN) {
    int target = 1234;
    string out;
    // In standard printf %n would store 2 here, the characters written so far. This formatter
    // drops the conversion from the text and leaves the pointed-to int alone.
    dprintfToBuf(out, 3, "ab%nc", &target);
    EXPECT_EQ(buf(out), "abc");
    EXPECT_EQ(target, 1234);
}

TEST(Format, DprintfToBufReplacesContent) {
    string out("a previous text long enough to live on the heap");
    dprintfToBuf(out, 3, "%s", "new");
    EXPECT_EQ(buf(out), "new");
    out = "old";
    // The argument points into the string being replaced, so the result must be complete before
    // the old content is given up. The longer text below repeats this through qd_format.
    dprintfToBuf(out, 3, "%s!", out.data()); // its own text as the argument
    EXPECT_EQ(buf(out), "old!");
    out = "a text of more than twenty-three characters";
    EXPECT_EQ(buf(qd_format(out, "<%s|%d>", out.data(), 4)),
              "<a text of more than twenty-three characters|4>");
}

TEST(Format, CatalogueMessageWithoutCatalogueUsesDefaultText) {
    string out;
    // The bit 0x80 in the flags says that two catalogue numbers stand before the format. Without
    // that bit the format must follow the flags directly, or the arguments would be read wrongly.
    dprintfToBuf(out, 0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", "qdq");
    EXPECT_EQ(buf(out), "qdq: 2512-010 Unable to allocate memory.\n");
    // The printer is in place before the call, so that text which also went to the default printer
    // would be caught.
    qdtest::CapturePrinter cap(1);
    dprintfToBuf(out, 0x82, 999, 999, "%2$s-%1$s", "b", "a");
    EXPECT_EQ(buf(out), "a-b");
    EXPECT_EQ(cap.text(), ""); // into the buffer only
}

// A message is shown when its flags share a bit with the mask, or have bit 0 set. Flags 0x20002
// pass a mask of 0x20000 through one common bit, while 0x20 fails against a mask of 1.
TEST(Dprintfx, FlagsSelectWhatTheDefaultPrinterShows) {
    struct Case {
        // These are long because 0x80000000 does not fit a signed 32-bit int.
        long mask, flags;
        bool shown;
    } cases[] = {
        {1, 1, true},
        {1, 3, true},
        {1, 0x20, false},
        {1, 0x40, false},
        {1, 0x20000, false},
        {1, 0x80000, false},
        {0, 1, true}, // bit 0 whatever the mask
        {0x20, 0x20, true},
        {0x20, 0x40, false},
        {0x20 | 0x20000, 0x20000, true},
        {0x20000, 0x20002, true},
        {0x80000000L, 0x80000000L, true},
        {0x80000000L, 0x80000, false},
        {0x1000000, 0x1000000, true},
    };
    for (const Case& c : cases) {
        // Each case gets its own printer, so no text from the case before is left in it.
        qdtest::CapturePrinter cap(c.mask);
        dprintfx(c.flags, "%s %d\n", "text", 5);
        EXPECT_EQ(cap.text(), c.shown ? "text 5\n" : "")
            << std::hex << "mask " << c.mask << " flags " << c.flags;
    }
}

// The bit 0x80 only announces the catalogue numbers and selects nothing here: 0x80 alone stays
// silent under mask 1, while 0x81 is shown because of bit 0.
TEST(Dprintfx, CatalogueFlagsSelectLikePlainOnes) {
    struct Case {
        long mask, flags;
        bool shown;
    } cases[] = {
        {1, 0x81, true},  {1, 0x83, true},     {1, 0x88, false},         {0x8, 0x88, true},
        {1, 0x80, false}, {1, 0x20082, false}, {0x20000, 0x20082, true},
    };
    for (const Case& c : cases) {
        qdtest::CapturePrinter cap(c.mask);
        dprintfx(c.flags, 4, 5, "%1$s: catalogue %2$d\n", "prog", 7);
        EXPECT_EQ(cap.text(), c.shown ? "prog: catalogue 7\n" : "")
            << std::hex << "mask " << c.mask << " flags " << c.flags;
    }
}

TEST(Dprintfx, NoDefaultPrinterPrintsNothing) {
    Printer::setDefPrinter(nullptr);
    dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", "qdq");
    dprintfx(1, "%s\n", "plain");
    // Having no printer differs from having a mask of 0: even bit 0, which a printer shows under
    // any mask, counts as unset.
    EXPECT_FALSE(dprintf_flag_is_set(1));
}

TEST(Dprintfx, FlagIsSetFollowsTheMask) {
    qdtest::CapturePrinter cap(0x20 | 1);
    EXPECT_TRUE(dprintf_flag_is_set(0x20));
    EXPECT_FALSE(dprintf_flag_is_set(0x40));
    // The mask is looked up at each call, so the change takes effect at once for the printer
    // already installed.
    cap.printer()->setDebugFlags(0x40);
    EXPECT_TRUE(dprintf_flag_is_set(0x40));
    dprintfx(0x40, "now %s\n", "shown");
    EXPECT_EQ(cap.text(), "now shown\n");
}

} // namespace
