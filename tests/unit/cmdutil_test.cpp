// The small shared utilities of the commands and the column printing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "../common/CapturePrinter.h"
#include "../common/TempDir.h"
#include "CmdUtil.h"
#include "DisplayRecord.h"

namespace {

// Both functions return the smaller argument, whatever their names suggest. In p_imax and p_dmax a
// negative first argument counts as 0, so (-1, 3) gives 0, where z_imax gives -1. The floor does
// not cover the second argument: (7, -2) gives -2 from both integer forms.
TEST(Clamps, SmallerOrFloor) {
    struct Case {
        int a, b, p, z;
    } cases[] = {
        {5, 3, 3, 3}, {3, 5, 3, 3}, {-1, 3, 0, -1}, {0, 3, 0, 0}, {7, -2, -2, -2}, {4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p_imax(c.a, c.b), c.p) << c.a << "," << c.b;
        EXPECT_EQ(z_imax(c.a, c.b), c.z) << c.a << "," << c.b;
    }
    EXPECT_EQ(p_dmax(-0.5, 2.0), 0.0);
    EXPECT_EQ(p_dmax(1.5, 2.0), 1.5);
    EXPECT_EQ(p_dmax(3.0, 2.0), 2.0);
    EXPECT_EQ(init_params(), 0);
}

// Restores the process umask after a test that changes it.
class UmaskGuard {
  public:
    // One umask call both installs m and returns the mask it replaces. The destructor also runs
    // when a failed ASSERT leaves the test early, so later tests keep their mask.
    explicit UmaskGuard(mode_t m) : old_(umask(m)) {}
    ~UmaskGuard() { umask(old_); }

  private:
    mode_t old_;
};

// POSIX umask can only be read by setting it, so the mask is 0 for a moment. A file created by
// another thread in between would get unmasked permissions.
mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// The result is a malloc'd string that the caller frees. It holds at most the first 256 bytes of
// the file, and a trailing newline is kept.
TEST(CmRecord, ReadCmRec) {
    qdtest::TempDir dir;
    std::string long_name(300, 'c');
    // A repeating alphabet, unlike one repeated letter, also shows a read that starts at a wrong
    // offset.
    for (int i = 0; i < 300; i++)
        long_name[i] = (char)('a' + i % 26);
    struct Case {
        const char* content; // NULL: no file
        std::string want;
    } cases[] = {
        {"cm1.example.com", "cm1.example.com"},
        {"cm1\n", "cm1\n"},
        {"", ""},
        {long_name.c_str(), long_name.substr(0, 256)},
    };
    for (const Case& c : cases) {
        dir.write("Quend_CM", c.content);
        char* got = ReadCmRec(dir.path().c_str());
        // An empty file gives an empty string, not null. The check must stop the test here,
        // because building a std::string from null is undefined.
        ASSERT_NE(got, nullptr) << c.content;
        EXPECT_EQ(std::string(got), c.want);
        std::free(got);
    }
    qdtest::TempDir empty;
    EXPECT_EQ(ReadCmRec(empty.path().c_str()), nullptr);
    EXPECT_EQ(ReadCmRec(nullptr), nullptr);
}

// The guard's 077 would leave the new file at 0600. The 0644 expected below is 0666 with 022
// removed, so it proves that the function used its own mask.
TEST(CmRecord, OpenCmFileCreatesWithUmask022AndRestoresIt) {
    UmaskGuard g(077);
    qdtest::TempDir dir;
    FILE* fp = OpenCmFile(dir.path().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(current_umask(), (mode_t)077);
    struct stat st;
    ASSERT_EQ(stat(dir.file("Quend_CM").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, (mode_t)0644);
}

// The directory name has 4121 characters, more than the 4096 of PATH_MAX on Linux. The mask 027
// differs from the 022 used while opening, so a mask that was not put back would show.
TEST(CmRecord, TooLongDirectoryIsRefused) {
    UmaskGuard g(027);
    std::string dir = "/" + std::string(4120, 'd');
    EXPECT_EQ(OpenCmFile(dir.c_str(), "rb"), nullptr);
    EXPECT_EQ(ReadCmRec(dir.c_str()), nullptr);
    EXPECT_EQ(current_umask(), (mode_t)027);
    // A missing directory fails the open and restores the umask too.
    EXPECT_EQ(OpenCmFile("/nonexistent/quend/log", "rb"), nullptr);
    EXPECT_EQ(current_umask(), (mode_t)027);
    EXPECT_EQ(OpenCmFile(nullptr, "rb"), nullptr);
}

// The check looks at bytes, not at valid encoding: the well-formed UTF-8 pair c3 a9 is refused
// just like a lone ff.
TEST(CommandLineCheck, RefusesNonAscii) {
    struct Case {
        std::vector<std::string> words;
        bool refused;
    } cases[] = {
        {{"qdq", "-u", "alice"}, false},
        // The program's own path counts.
        {{"/usr/bin/qd\xc3\xa9", "-l"}, true},
        {{"qdq", "-u", "\xff"}, true},
        {{"qdq", "ok", "caf\xc3\xa9"}, true},
        {{}, false},
    };
    for (const Case& c : cases) {
        // The cases are const, but argv needs writable text. The pointers lead into this copy, so
        // it must stay unchanged until the call is over.
        std::vector<std::string> store = c.words;
        std::vector<char*> argv;
        for (std::string& w : store)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        char name[] = "qdq";
        int r = NLS_CommandLineCheck((int)store.size(), argv.data(), name);
        EXPECT_EQ(r != 0, c.refused) << (store.empty() ? "" : store.back());
    }
    // With a count below zero the null argument array must not be read.
    char name[] = "qdq";
    EXPECT_EQ(NLS_CommandLineCheck(-1, nullptr, name), 0);
}

TEST(CommonExits, NewLineAndFatalMessages) {
    {
        qdtest::CapturePrinter cap(1, "qdq");
        NewLine();
        EXPECT_EQ(cap.text(), "\n");
    }
    // EXPECT_EXIT runs this in a child process, so the default printer set here does not reach the
    // other tests. It writes to stderr because the expected message is matched against that
    // stream, and the name given to catalog becomes the message prefix.
    auto with_printer = [](void (*exit_fn)()) {
        Printer* p = new Printer(new PrinterToStderr, 1);
        p->catalog("quend.cat", "qdstatus", 0);
        p->get_ref();
        Printer::setDefPrinter(p);
        exit_fn();
    };
    EXPECT_EXIT(with_printer(OutOfMemory), ::testing::ExitedWithCode(1),
                "qdstatus: 2512-010 Unable to allocate memory.");
    EXPECT_EXIT(with_printer(InternalErrors), ::testing::ExitedWithCode(1),
                "qdstatus: 2512-176 Internal errors detected. Exiting.");
}

// --- display records -------------------------------------------------------

TEST(DisplayRecord, SetStoresFields) {
    DISPLAY_RECORD r;
    set_disp_rec(&r, "Owner", 14, 3, -10);
    EXPECT_STREQ(r.header, "Owner");
    EXPECT_EQ(r.set, 14);
    EXPECT_EQ(r.number, 3);
    EXPECT_EQ(r.width, -10);
}

// The larger magnitude wins and the old width decides the sign: -8 with 12 becomes -12, and 5 with
// -12 becomes 12. A width of 0 counts as positive.
TEST(DisplayRecord, ResizeKeepsSign) {
    struct Case {
        int width, n, want;
    } cases[] = {
        {-8, 12, -12}, {15, 12, 15}, {0, 12, 12}, {5, -12, 12}, {-20, 3, -20}, {-1, 0, -1},
    };
    for (const Case& c : cases) {
        DISPLAY_RECORD r = {"h", 1, 1, c.width};
        resize_disp_rec(&r, c.n);
        EXPECT_EQ(r.width, c.want) << c.width << " " << c.n;
    }
    // The text form uses the length of the text as the new magnitude; a null text leaves the width
    // alone.
    struct TextCase {
        int width;
        const char* text;
        int want;
    } texts[] = {
        {-3, "abcdef", -6}, {10, "abc", 10}, {0, "abcd", 4}, {-7, "", -7}, {4, nullptr, 4},
    };
    for (const TextCase& c : texts) {
        DISPLAY_RECORD r = {"h", 1, 1, c.width};
        resize_disp_rec(&r, c.text);
        EXPECT_EQ(r.width, c.want) << c.width;
    }
}

TEST(DisplayRecord, Separator) {
    struct Case {
        int width;
        const char* piece;
        const char* want;
    } cases[] = {
        {0, "-", "-"}, {1, "-", "-"}, {-1, "-", "-"}, {-4, "-", "----"}, {3, "=+", "=+=+=+"},
    };
    for (const Case& c : cases) {
        DISPLAY_RECORD r = {"h", 1, 1, c.width};
        // The earlier text must vanish, as the separator replaces the content of out. The piece is
        // repeated once per unit of width whatever the sign, at least once, so "=+" at width 3
        // takes six characters.
        string out("previous");
        print_separator(out, &r, c.piece);
        EXPECT_STREQ(out.data(), c.want) << c.width;
    }
}

// The sign of the width decides about cutting, not alignment: a positive width pads and cuts, a
// negative one only pads, and 0 does neither. Alignment comes from the last argument alone. The
// "100%" case needs the text to be printed literally, never taken as a format.
TEST(DisplayRecord, PrintWithWidth) {
    struct Case {
        int width, right;
        const char* text;
        const char* want;
    } cases[] = {
        {10, 0, "abc", "abc       "},   {10, 0, "a value too long", "a value to"},
        {5, 1, "ab", "   ab"},          {5, 1, "abcdefg", "abcde"},
        {-6, 1, "ab", "    ab"},        {-6, 1, "abcdefgh", "abcdefgh"},
        {-4, 0, "a", "a   "},           {0, 0, "as it is", "as it is"},
        {0, 1, "as it is", "as it is"}, {3, 0, "", "   "},
        {8, 0, "100%", "100%    "},
    };
    for (const Case& c : cases) {
        DISPLAY_RECORD r = {"h", 1, 1, c.width};
        string out;
        print_with_width(out, &r, c.text, c.right);
        EXPECT_STREQ(out.data(), c.want) << c.width << " " << c.right << " " << c.text;
    }
}

} // namespace
