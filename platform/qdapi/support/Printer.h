#ifndef QD_PRINTER_H
#define QD_PRINTER_H

#include <nl_types.h>

#include <cstdio>
#include <mutex>

#include "support/String.h"
#include "support/UiList.h"

// An optional lock of a sink or printer.
class PrinterLock {
  public:
    virtual ~PrinterLock() = default;
    virtual void lock() { m_.lock(); }
    virtual void unlock() { m_.unlock(); }

  private:
    std::mutex m_;
};

// Where formatted text ends up.
class PrinterObj {
  public:
    PrinterObj() = default;
    PrinterObj(const PrinterObj&) = delete;
    PrinterObj& operator=(const PrinterObj&) = delete;
    virtual ~PrinterObj();
    virtual int open(char* name) = 0;
    // Writes one finished message; the sink owns s from then on.
    virtual int dprintfx(string* s) = 0;
    virtual int dcopy(char* name) = 0;
    virtual string& getName() = 0;
    virtual FILE* get_fp() { return nullptr; }
    virtual void disablePrint() {}
    virtual void flushPrint() {}
    virtual void dequeueMsgList(UiList<string>&) {}
    virtual void printQueues(UiList<string>&) {}

  protected:
    string* owned_ = nullptr; // the message layer's pending text, if any
};

class PrinterToFile : public PrinterObj {
  public:
    PrinterToFile(FILE* fp, const char* name, int locked);
    ~PrinterToFile() override;
    int open(char* name) override;
    int dprintfx(string* s) override;
    int dcopy(char*) override { return -1; }
    string& getName() override { return name_; }
    FILE* get_fp() override { return fp_; }
    void disablePrint() override { disabled_ = true; }
    void flushPrint() override {}

  protected:
    string name_;
    string pending_;
    FILE* fp_;
    PrinterLock* lock_;
    bool disabled_ = false;
};

class PrinterToStdout : public PrinterToFile {
  public:
    PrinterToStdout();
    int open(char*) override { return 0; }
};

class PrinterToStderr : public PrinterToFile {
  public:
    PrinterToStderr();
    int open(char*) override { return 0; }
};

// A reference-counted printer over one sink, bound to a message catalogue.
// The default printer is where dprintfx sends its text.
class Printer {
  public:
    // mask: the debug categories this printer shows beside the messages that
    // are always printed.
    Printer(PrinterObj* sink, long mask);
    Printer(const Printer&) = delete;
    Printer& operator=(const Printer&) = delete;
    virtual ~Printer();

    // Opens the catalogue (NLSPATH and LANG decide which file) and binds the
    // printer to the program's name.
    void catalog(const char* catalogue, const char* program, int flags);

    int get_ref();
    int rel_ref();
    int ref_count() const { return refs_; }

    nl_catd catalogHandle() const { return catd_; }
    const char* programName() const { return program_.data(); }
    // The catalogue's text of (set, number), or def when it has none.
    const char* message(int set, int number, const char* def) const;

    long debugFlags() const { return mask_; }
    void setDebugFlags(long mask) { mask_ = mask; }
    // Whether a message with these flags reaches this printer.
    bool shows(long flags) const;
    int write(string* text) { return sink_->dprintfx(text); }
    PrinterObj* sink() { return sink_; }

    static void setDefPrinter(Printer* p);
    static Printer* defPrinter();

  private:
    int refs_ = 0;
    PrinterLock* lock_;
    nl_catd catd_ = (nl_catd)-1;
    PrinterObj* sink_;
    long mask_;
    string program_;
};

class QdPrinter : public Printer {
  public:
    using Printer::Printer;
};

#endif
