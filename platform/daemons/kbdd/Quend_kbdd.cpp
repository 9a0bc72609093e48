// Quend_kbdd: the keyboard daemon of a machine.
#include "kbdd/Kbdd.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    Kbdd* k = new Kbdd;
    int rc = k->main(argc, argv);
    delete k;
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
