/*
 * Writes log texts to a file with a time stamp ahead of each line, and moves the file aside once
 * it outgrows its limit.
 */
#include "support/LogPrinter.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

PrinterToLog::PrinterToLog(FILE* fp, const char* path, long max_size)
    : PrinterToFile(fp, path, 1), max_size_(max_size) {}

PrinterToLog::~PrinterToLog() {
    if (fp_) std::fclose(fp_);
    fp_ = nullptr;
}

// Replaces an earlier ".old". If the reopening fails, fp_ is null and dprintfx drops later texts.
void PrinterToLog::rotate() {
    string old = name_ + ".old";
    std::fclose(fp_);
    std::rename(name_.data(), old.data());
    fp_ = std::fopen(name_.data(), "ae");
}

// Takes ownership of s and deletes it even when nothing is written.
int PrinterToLog::dprintfx(string* s) {
    int rc = 0;
    if (lock_) lock_->lock();
    if (!disabled_ && fp_) {
        char stamp[32];
        time_t now = time(nullptr);
        struct tm tm;
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%m/%d %H:%M:%S ", &tm);
        for (const char* p = s->data(); *p; p++) {
            // at_line_start_ outlives the call, so a line written in pieces gets one stamp.
            if (at_line_start_) std::fputs(stamp, fp_);
            std::fputc(*p, fp_);
            at_line_start_ = *p == '\n';
        }
        std::fflush(fp_);
        rc = s->length();
        // Rotating only after a newline keeps a line from being split across two files.
        if (max_size_ > 0 && std::ftell(fp_) > max_size_ && at_line_start_) rotate();
    }
    if (lock_) lock_->unlock();
    delete s;
    return rc;
}

Printer* qd_open_log_printer(const char* path, long flags, long max_size, int truncate,
                             const char* program) {
    mode_t old = umask(022);
    FILE* fp = std::fopen(path, truncate ? "we" : "ae");
    umask(old);
    if (!fp) return nullptr;
    Printer* p = new QdPrinter(new PrinterToLog(fp, path, max_size), flags | 1);
    p->catalog("quend.cat", program, 0);
    p->get_ref();
    return p;
}
