/*
 * Sinks write finished text to a FILE under an optional lock; a Printer adds a category mask, a
 * message catalogue and a reference count to one sink. The Printer owns its sink and deletes it.
 * The default printer is a bare atomic pointer: setting it takes no reference, so somebody else
 * has to hold one.
 */
#include "support/Printer.h"

#include <atomic>
#include <cstdlib>

PrinterObj::~PrinterObj() {
    delete owned_;
}

PrinterToFile::PrinterToFile(FILE* fp, const char* name, int locked)
    : name_(name), fp_(fp), lock_(locked ? new PrinterLock : nullptr) {}

PrinterToFile::~PrinterToFile() {
    delete lock_;
}

int PrinterToFile::open(char* name) {
    FILE* fp = std::fopen(name, "a");
    if (!fp) return -1;
    fp_ = fp;
    name_ = name;
    return 0;
}

int PrinterToFile::dprintfx(string* s) {
    int rc = 0;
    if (lock_) lock_->lock();
    // A disabled sink drops the text and returns 0, but s is still deleted below.
    if (!disabled_ && fp_) {
        rc = std::fprintf(fp_, "%s", s->data());
        std::fflush(fp_);
    }
    if (lock_) lock_->unlock();
    delete s;
    return rc;
}

PrinterToStdout::PrinterToStdout() : PrinterToFile(stdout, nullptr, 1) {
    name_ = "stdout";
}
PrinterToStderr::PrinterToStderr() : PrinterToFile(stderr, nullptr, 1) {
    name_ = "stderr";
}

static std::atomic<Printer*> default_printer{nullptr};

Printer::Printer(PrinterObj* sink, long mask) : lock_(new PrinterLock), sink_(sink), mask_(mask) {}

Printer::~Printer() {
    // Without this, defPrinter would go on handing out a deleted printer.
    if (default_printer.load() == this) default_printer.store(nullptr);
    if (catd_ != (nl_catd)-1) catclose(catd_);
    delete sink_;
    delete lock_;
}

void Printer::catalog(const char* catalogue, const char* program, int) {
    program_ = program;
    if (catd_ != (nl_catd)-1) catclose(catd_);
    // Flag 0: the catalogue is chosen by NLSPATH and LANG.
    catd_ = catopen(catalogue, 0);
}

int Printer::get_ref() {
    lock_->lock();
    int n = ++refs_;
    lock_->unlock();
    return n;
}

int Printer::rel_ref() {
    lock_->lock();
    // The count is copied under the lock because the object, lock included, may be gone after the
    // delete. It starts at 0, so a release without an earlier get_ref gives -1 and aborts.
    int n = --refs_;
    lock_->unlock();
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

const char* Printer::message(int set, int number, const char* def) const {
    if (catd_ == (nl_catd)-1) return def;
    return catgets(catd_, set, number, def);
}

// Flags 0x83 have bit 0 set and pass under every mask; 0x82 leaves 0x02 and passes only when the
// mask has that bit.
bool Printer::shows(long flags) const {
    // Bit 0 is "always"; the rest are categories, 0x80 only says that a
    // catalogue reference follows.
    return (flags & 1) || (flags & ~0x80L & mask_);
}

void Printer::setDefPrinter(Printer* p) {
    default_printer.store(p);
}
Printer* Printer::defPrinter() {
    return default_printer.load();
}
