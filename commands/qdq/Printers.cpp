/*
 * Opens the command's printers and, at exit, lets them go: bind takes a reference on each one, and
 * qdq_exit gives that reference back for those that were opened.
 */
#include "Printers.h"

#include <cstdio>
#include <cstdlib>

#include "Options.h"
#include "Qdq.h"
#include "support/Printer.h"

static Printer* bind(Printer* p) {
    p->catalog("quend.cat", MyName.data(), 0);
    p->get_ref();
    catd = p->catalogHandle();
    return p;
}

void qdq_open_printers() {
    null_printer =
        bind(new Printer(new PrinterToFile(std::fopen("/dev/null", "a"), nullptr, 1), 1));
    out_printer = bind(new QdPrinter(new PrinterToStdout, 1));
    Printer::setDefPrinter(out_printer);
    severe_printer = bind(new QdPrinter(new PrinterToStderr, 0x80000000L));
}

void qdq_exit(int status) {
    Printer::setDefPrinter(nullptr);
    for (Printer** p : {&null_printer, &out_printer, &severe_printer}) {
        if (*p) (*p)->rel_ref();
        *p = nullptr;
    }
    // catd was taken from one of the printers, so it is marked invalid once they are released.
    catd = (nl_catd)-1;
    std::exit(status);
}
