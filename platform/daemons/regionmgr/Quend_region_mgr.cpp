// Quend_region_mgr: the region manager, which watches the startds of its
// region for the central manager.
#include "regionmgr/RegionMgr.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    RegionMgr* r = new RegionMgr;
    int rc = r->main(argc, argv);
    delete r;
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return rc;
}
