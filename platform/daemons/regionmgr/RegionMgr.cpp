/*
 * Each round polls the region's startds, feeds the answers to watch_, logs the changes it returns
 * and sends the resulting report to the central manager. The watch carries its history from one
 * round to the next, and its round must run before its report. Configuration is read under the
 * semaphore, which is released before the polling starts.
 */
#include "regionmgr/RegionMgr.h"

#include <algorithm>

#include "common/MasterOrders.h"
#include "common/StartdMachines.h"
#include "core/CentralManager.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

void RegionMgr::initCommandTable() {
    commandTable = new CommandTable(236);
    commandTable->serve(qd_every_daemon_orders());
}

void RegionMgr::round() {
    int interval = intervalSeconds();
    SemaphoreConfig::readLock("void RegionMgr::round()");
    const char* v = theConfig ? theConfig->cluster()->value("REGION_MGR_TIMEOUT") : nullptr;
    // With an interval of 30 seconds the fallback is 90.
    int timeout = qd_seconds_value(v, 3 * interval);
    SemaphoreConfig::unlock("void RegionMgr::round()");

    // A round never outlasts its interval.
    std::vector<StartdReport> reports =
        qd_startd_reports(std::min(interval * 1000, (int)QD_FANOUT_TIMEOUT_MS));
    std::vector<StartdWatch::Seen> seen;
    for (const StartdReport& r : reports)
        seen.push_back(StartdWatch::Seen{r.machine->getName().data(), r.answered != 0});
    time_t now = time(nullptr);
    for (const auto& [machine, change] : watch_.round(seen, now, timeout)) {
        if (change == StartdWatch::WENT_DOWN)
            dprintfx(1, "%s: The startd of %s has not answered for %d seconds: it is down.\n",
                     myName(), machine.c_str(), timeout);
        else
            dprintfx(1, "%s: The startd of %s answers again.\n", myName(), machine.c_str());
    }

    // A report holds for three rounds: a region manager that ends leaves
    // no machine down for long.
    RegionReportOut out(watch_.report(3 * interval));
    string why;
    // A report that is delivered but answered with anything other than 0 counts as not told.
    bool told = qd_send_to_central_manager(&out, why) && out.answer() == 0;
    // cm_told_ holds the last outcome, so an outage is logged once when it begins and once when it
    // ends.
    if (!told && cm_told_)
        dprintfx(1, "%s: Cannot tell the central manager which startds answer: %s\n", myName(),
                 why.empty() ? "the report was refused" : why.data());
    if (told && !cm_told_) dprintfx(1, "%s: The central manager is told again.\n", myName());
    cm_told_ = told;
}
