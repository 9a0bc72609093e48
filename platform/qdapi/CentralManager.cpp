/*
 * Offers a transaction to the configured central managers in list order and stops at the first
 * that returns success. The name being tried is kept under cm_lock for qd_last_central_manager.
 */
#include "CentralManager.h"

#include <mutex>

#include "Config.h"
#include "Machine.h"
#include "Process.h"
#include "TransAction.h"

static std::mutex cm_lock;
static string last_cm;

const string& qd_last_central_manager() {
    std::lock_guard<std::mutex> g(cm_lock);
    return last_cm;
}

int qd_send_to_central_manager(OutboundTransAction* t, string& err) {
    QdConfig* c = QdNetProcess::theConfig;
    if (!c) {
        err = "no configuration";
        return 0;
    }
    const std::vector<std::string>& cms = c->cluster()->centralManagers();
    if (cms.empty()) {
        err = "the configuration names no central manager (CENTRAL_MANAGER_LIST)";
        return 0;
    }
    // A later failure overwrites an earlier one, so err ends with the last host's reason. It can
    // also be non-empty after a success on the second host.
    err.clear();
    for (const std::string& name : cms) {
        QdMachine* m = Machine::find_machine(name.c_str());
        {
            // Recorded before the lookup is judged, so a name without a machine also counts as
            // addressed.
            std::lock_guard<std::mutex> g(cm_lock);
            last_cm = name.c_str();
        }
        if (!m) {
            err = string("the central manager ") + name.c_str() + " is no machine of the configuration";
            continue;
        }
        string why;
        if (m->sendTransaction(QD_NEGOTIATOR_PORT, t, why)) return 1;
        err = why;
    }
    return 0;
}
