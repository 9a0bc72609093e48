// Quend_schedd: the daemon that keeps a machine's job queue.
#include "schedd/Schedd.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    Schedd* s = new Schedd;
    int rc = s->main(argc, argv);
    // Every thread has ended: the queue closes its database.
    delete s;
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
