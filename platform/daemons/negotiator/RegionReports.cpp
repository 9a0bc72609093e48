/*
 * Remembers which startds the region managers report as down, each for a limited time. Reports
 * update one map under a mutex, and the two lookups compare an entry's end time with the present.
 * An expired entry thus counts as not down, though it stays in the map until a later report
 * replaces or removes it.
 */
#include "negotiator/RegionReports.h"

#include <mutex>
#include <unordered_map>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

namespace {

struct Held {
    std::string name; // as the region manager names it
    int since = 0;
    time_t until = 0; // the report holds to this time
};

std::mutex held_lock;
std::unordered_map<std::string, Held> held; // by JobQueryRequest::hostKey

// The sender must be an acceptable daemon, and its address must belong to a machine named in the
// list of region managers.
bool from_region_manager(const PeerIdentity& who) {
    if (!who.valid || !QdCredential::acceptableDaemon(who)) return false;
    QdMachine* from = Machine::find_by_address(who.addr);
    if (!from) return false;
    SemaphoreConfig::readLock("from_region_manager");
    QdConfig* c = QdNetProcess::theConfig;
    bool listed = false;
    if (c)
        for (const std::string& name : c->cluster()->regionManagers())
            listed = listed || from->nameCompare(string(name.c_str())) == 0;
    SemaphoreConfig::unlock("from_region_manager");
    return listed;
}

} // namespace

int negotiator_take_region_report(const RegionReport& report, const PeerIdentity& sender) {
    if (!from_region_manager(sender)) {
        dprintfx(1, "%s: Refused a region report from uid %d, which is no region manager.\n",
                 dprintf_command(), (int)sender.uid);
        return -1;
    }
    time_t now = time(nullptr);
    // A report at 1000 valid for 300 seconds holds through 1300. A negative validity counts as 0.
    time_t until = now + (report.valid_seconds > 0 ? report.valid_seconds : 0);
    std::lock_guard<std::mutex> g(held_lock);
    for (const RegionMachine& m : report.machines) {
        std::string key = JobQueryRequest::hostKey(m.name.c_str());
        auto it = held.find(key);
        if (!m.down) {
            if (it != held.end()) {
                dprintfx(1, "%s: The region manager says the startd of %s answers again.\n",
                         dprintf_command(), m.name.c_str());
                held.erase(it);
            }
            continue;
        }
        // Logged only when the machine was not already held down, so repeated reports do not fill
        // the log.
        if (it == held.end() || it->second.until < now)
            dprintfx(1, "%s: The region manager says the startd of %s is down.\n",
                     dprintf_command(), m.name.c_str());
        // A missing start time becomes now, because negotiator_down_since uses 0 to say that a
        // machine is not down.
        held[key] = Held{m.name, m.since > 0 ? m.since : (int)now, until};
    }
    return 0;
}

std::vector<std::string> negotiator_down_machines() {
    time_t now = time(nullptr);
    std::vector<std::string> out;
    std::lock_guard<std::mutex> g(held_lock);
    for (const auto& [key, h] : held)
        if (h.until >= now) out.push_back(h.name);
    return out;
}

int negotiator_down_since(const char* machine, time_t now) {
    std::lock_guard<std::mutex> g(held_lock);
    auto it = held.find(JobQueryRequest::hostKey(machine));
    // An expired entry gives 0, just like a machine that was never reported.
    return it != held.end() && it->second.until >= now ? it->second.since : 0;
}
