#ifndef QD_LOGPRINTER_H
#define QD_LOGPRINTER_H

#include "support/Printer.h"

// A daemon's log file: each line begins with the date and time; when the
// file grows beyond max_size bytes it is renamed to NAME.old and begun anew.
class PrinterToLog : public PrinterToFile {
  public:
    PrinterToLog(FILE* fp, const char* path, long max_size);
    ~PrinterToLog() override;
    int dprintfx(string* s) override;

  private:
    void rotate();
    long max_size_;
    bool at_line_start_ = true;
};

// A printer on the log file at path showing the debug categories in flags,
// bound to the catalogue under program; NULL when the file cannot be opened.
Printer* qd_open_log_printer(const char* path, long flags, long max_size, int truncate,
                             const char* program);

#endif
