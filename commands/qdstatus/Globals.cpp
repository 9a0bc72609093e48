/*
 * Holds the state shared across the command, the two printers and the message catalog, with the
 * helpers that open, use and close them. qdstatus_open_printers must run before code that needs a
 * printer, and qdstatus_exit undoes its work.
 */
#include <cstdlib>

#include "QdStatus.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

string MyName("qdstatus");
int W_option = 0;
int Cmd_Debug = 0;
string CentralManager;
char* activeCM = nullptr;
QdMachine* MyMachine = nullptr;
int cluster_is_remote = 0;
int negotiatorIntervalDisabled = 0;
nl_catd catd = (nl_catd)-1;
Printer* out_printer = nullptr;
Printer* err_printer = nullptr;

void qdstatus_open_printers() {
    out_printer = new QdPrinter(new PrinterToStdout, 1);
    out_printer->catalog("quend.cat", MyName.data(), 0);
    // A reference of our own, matched by rel_ref in qdstatus_exit.
    out_printer->get_ref();
    Printer::setDefPrinter(out_printer);
    err_printer = new QdPrinter(new PrinterToStderr, 0x80000000L);
    err_printer->catalog("quend.cat", MyName.data(), 0);
    err_printer->get_ref();
    // The handle comes from err_printer, so qdstatus_exit resets catd once that printer is
    // released.
    catd = err_printer->catalogHandle();
}

void qdstatus_exit(int status) {
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&out_printer, &err_printer}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
    catd = (nl_catd)-1;
    std::exit(status);
}

const char* qdstatus_catalog_text(int set, int number, const char* def) {
    // The value -1 means that no catalog is open; the built-in text is used then.
    if (catd == (nl_catd)-1) return def;
    return catgets(catd, set, number, def);
}

void qdstatus_print_line(const string& line) {
    dprintfx(0x83, 15, 6, "%1$s\n", line.data());
}
