// Quend_resmgr: the resource manager, which keeps the cluster's active
// schedds.
#include "resourcemgr/ResourceMgr.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    ResourceMgr* r = new ResourceMgr;
    int rc = r->main(argc, argv);
    delete r;
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
