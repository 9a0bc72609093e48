#ifndef QD_TEST_CAPTUREPRINTER_H
#define QD_TEST_CAPTUREPRINTER_H

#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "support/Printer.h"

namespace qdtest {

// Makes a printer over an anonymous file the default printer for as long as
// it lives, so that what dprintfx prints can be read back.
class CapturePrinter {
  public:
    explicit CapturePrinter(long mask = 1, const char* program = "qdtest") : fp_(std::tmpfile()) {
        if (!fp_) throw std::runtime_error("tmpfile failed");
        printer_ = new Printer(new PrinterToFile(fp_, nullptr, 1), mask);
        printer_->catalog("quend.cat", program, 0);
        printer_->get_ref();
        Printer::setDefPrinter(printer_);
    }
    CapturePrinter(const CapturePrinter&) = delete;
    CapturePrinter& operator=(const CapturePrinter&) = delete;
    ~CapturePrinter() {
        Printer::setDefPrinter(nullptr);
        printer_->rel_ref();
        std::fclose(fp_);
    }

    Printer* printer() { return printer_; }
    FILE* file() { return fp_; }

    // Everything written so far, read from the file itself (not from a
    // stdio buffer), so unflushed text does not count.
    std::string text() const {
        std::string out;
        char buf[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(fileno(fp_), buf, sizeof buf, at)) > 0; at += n)
            out.append(buf, (size_t)n);
        return out;
    }

    void clear() {
        std::fflush(fp_);
        if (ftruncate(fileno(fp_), 0) != 0) throw std::runtime_error("ftruncate failed");
        std::rewind(fp_);
    }

  private:
    FILE* fp_;
    Printer* printer_;
};

} // namespace qdtest

#endif
