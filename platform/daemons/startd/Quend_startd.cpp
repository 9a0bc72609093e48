// Quend_startd: the daemon that runs the steps of its machine.
#include "startd/Startd.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    Startd* s = new Startd;
    int rc = s->main(argc, argv);
    delete s;
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
