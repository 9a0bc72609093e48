// Printer sinks and the reference counting of printers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "../common/CapturePrinter.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

namespace {

// A sink that records what reaches it and when it is destroyed.
class ProbeSink : public PrinterObj {
  public:
    // The flag stays the test's own variable. It must outlive the sink, because the destructor
    // writes through the pointer.
    explicit ProbeSink(bool* destroyed) : destroyed_(destroyed) {}
    ~ProbeSink() override { *destroyed_ = true; }
    int open(char*) override { return 0; }
    // The sink owns the message it is handed and deletes it once copied, so callers must pass a
    // string made with new and not touch it afterwards.
    int dprintfx(string* s) override {
        text_ += s->data();
        delete s;
        return 0;
    }
    int dcopy(char*) override { return -1; }
    string& getName() override { return name_; }
    std::string text_;

  private:
    bool* destroyed_;
    string name_{"probe"};
};

// A new printer starts with a count of 0, so the first get_ref() gives 1. The release that brings
// the count back to 0 deletes the printer and its sink, and p must not be used after it.
TEST(PrinterRefs, LastReleaseDeletesPrinterAndSink) {
    bool destroyed = false;
    Printer* p = new Printer(new ProbeSink(&destroyed), 1);
    EXPECT_EQ(p->get_ref(), 1);
    EXPECT_EQ(p->get_ref(), 2);
    EXPECT_EQ(p->rel_ref(), 1);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(p->rel_ref(), 0);
    EXPECT_TRUE(destroyed);
}

TEST(PrinterRefs, DeletedDefaultPrinterIsNoLongerDefault) {
    bool destroyed = false;
    Printer* p = new Printer(new ProbeSink(&destroyed), 1);
    p->get_ref();
    // Becoming the default adds no reference: the count is still 1 here, so the single release
    // below deletes the printer.
    Printer::setDefPrinter(p);
    p->rel_ref();
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(Printer::defPrinter(), nullptr);
    dprintfx(1, "%s\n", "goes nowhere"); // must not reach the deleted printer
}

TEST(PrinterRefsDeathTest, ReleaseBelowZeroAborts) {
    // The statement runs in a child process, so the abort ends that child and not the test
    // program.
    EXPECT_EXIT(
        {
            bool destroyed = false;
            Printer* p = new Printer(new ProbeSink(&destroyed), 1);
            p->rel_ref(); // count 0: nobody took a reference
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

TEST(PrinterSinks, FixedStreams) {
    PrinterToStdout out;
    PrinterToStderr err;
    EXPECT_STREQ(out.getName().data(), "stdout");
    EXPECT_STREQ(err.getName().data(), "stderr");
    EXPECT_EQ(out.get_fp(), stdout);
    EXPECT_EQ(err.get_fp(), stderr);
    EXPECT_EQ(out.open(nullptr), 0);
    EXPECT_EQ(err.open(nullptr), 0);
    EXPECT_EQ(out.dcopy(nullptr), -1);
}

TEST(PrinterSinks, FileSinkFlushesEachMessage) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    // A large stdio buffer: only an explicit flush puts the text in the file.
    static char big[1 << 16];
    ASSERT_EQ(setvbuf(fp, big, _IOFBF, sizeof big), 0);
    Printer* p = new Printer(new PrinterToFile(fp, nullptr, 1), 1);
    p->get_ref();
    Printer::setDefPrinter(p);
    dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", "qdq");
    char got[128] = {};
    // pread() goes to the descriptor and past the stdio buffer, so it sees only text already
    // flushed. It also leaves the file offset alone. One byte is held back so that got stays
    // terminated.
    ssize_t n = pread(fileno(fp), got, sizeof got - 1, 0);
    EXPECT_EQ(std::string(got, n > 0 ? (size_t)n : 0),
              "qdq: 2512-010 Unable to allocate memory.\n");
    Printer::setDefPrinter(nullptr);
    p->rel_ref();
    // The sink leaves its stream open.
    EXPECT_NE(fcntl(fileno(fp), F_GETFD), -1);
    EXPECT_EQ(std::fclose(fp), 0);
}

TEST(PrinterSinks, FileSinkReturnsWhatWasWritten) {
    FILE* fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    {
        PrinterToFile sink(fp, "log", 1);
        EXPECT_STREQ(sink.getName().data(), "log");
        EXPECT_EQ(sink.get_fp(), fp);
        // The return value is the number of characters written: 6 + 1 + 5 = 12. The sink takes
        // over the new string.
        EXPECT_EQ(sink.dprintfx(new string("twelve chars")), 12);
    }
    // The sink is gone by now but its stream is still open, so the test can rewind, read and close
    // it.
    std::rewind(fp);
    char got[32] = {};
    ASSERT_NE(std::fgets(got, sizeof got, fp), nullptr);
    EXPECT_STREQ(got, "twelve chars");
    std::fclose(fp);
}

TEST(PrinterCatalogue, NoCatalogueGivesDefaultText) {
    qdtest::CapturePrinter cap(1, "qdtest");
    Printer* p = cap.printer();
    EXPECT_STREQ(p->programName(), "qdtest");
    // A (set, number) that no catalogue holds.
    EXPECT_STREQ(p->message(250, 250, "default"), "default");
}

} // namespace
