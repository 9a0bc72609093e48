// Quend_negotiator: the central manager's scheduling daemon.
#include "negotiator/Negotiator.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    Negotiator* n = new Negotiator;
    int rc = n->main(argc, argv);
    Printer* p = Printer::defPrinter();
    // The default is cleared before the reference is released, so Printer no longer hands out the
    // old one.
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
