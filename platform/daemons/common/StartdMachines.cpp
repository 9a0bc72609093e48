/*
 * Works out from the configuration which machines run a startd and how many slots each has,
 * recognises requests that come from them, and asks them for their state. Host names are gathered
 * under the configuration's read lock and resolved to machines after it. A state query has three
 * steps: build the items, send them, then collect the answers, which also releases the
 * transactions.
 */
#include "common/StartdMachines.h"

#include <strings.h>

#include <cstdlib>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "support/Semaphore.h"

static bool runs_startd(const QdCluster* c, const Stanza& s) {
    return qd_machine_runs(c, s, "startd_runs_here", "STARTD_RUNS_HERE");
}

// The first match wins. The pointer leads into the cluster's own stanzas, so the configuration
// must not change while a caller uses it.
static const Stanza* machine_stanza(const QdCluster* c, const char* host) {
    for (const Stanza& s : c->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine") &&
            Machine::nameCompare(s.name().c_str(), host) == 0)
            return &s;
    return nullptr;
}

std::vector<std::string> qd_startd_hosts(const QdCluster* c) {
    std::vector<std::string> out;
    if (!c) return out;
    for (const Stanza& s : c->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine") && runs_startd(c, s)) out.push_back(s.name());
    return out;
}

int qd_startd_slots(const QdCluster* c, const char* host) {
    return qd_startd_slots(c, c && host ? machine_stanza(c, host) : nullptr);
}

int qd_startd_slots(const QdCluster* c, const Stanza* s) {
    if (!c || !s || !runs_startd(c, *s)) return 0;
    const char* v = s->value("startd_slots");
    // The global setting is read only when the stanza has none: an empty stanza value does not
    // fall through to it and gives 1.
    if (!v) v = c->value("STARTD_SLOTS");
    if (!v || !*v) return 1;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // "4" gives 4 and "0" gives 0, while "4x" and "-2" give 1; "250000" is cut to 100000.
    if (*end || n < 0) return 1;
    return n > 100000 ? 100000 : (int)n;
}

std::vector<QdMachine*> qd_startd_machines() {
    std::vector<QdMachine*> out;
    SemaphoreConfig::readLock("qd_startd_machines");
    QdConfig* c = QdNetProcess::theConfig;
    std::vector<std::string> hosts = qd_startd_hosts(c ? c->cluster() : nullptr);
    SemaphoreConfig::unlock("qd_startd_machines");
    for (const std::string& h : hosts)
        if (QdMachine* m = Machine::find_machine(h.c_str())) out.push_back(m);
    return out;
}

QdMachine* qd_sender_startd(const PeerIdentity& who) {
    if (!who.valid || !QdCredential::acceptableDaemon(who)) return nullptr;
    QdMachine* from = Machine::find_by_address(who.addr);
    if (!from) return nullptr;
    SemaphoreConfig::readLock("qd_sender_startd");
    QdConfig* c = QdNetProcess::theConfig;
    const Stanza* s = c ? machine_stanza(c->cluster(), from->getName().data()) : nullptr;
    // Decided under the lock, because s points into the configuration; only the bool is used after
    // the unlock.
    bool runs = s && runs_startd(c->cluster(), *s);
    SemaphoreConfig::unlock("qd_sender_startd");
    return runs ? from : nullptr;
}

std::vector<StartdReport> qd_startd_reports(int timeout_ms) {
    std::vector<FanoutItem> items = qd_startd_report_asks();
    qd_send_all(items, timeout_ms);
    return qd_startd_report_answers(items);
}

std::vector<FanoutItem> qd_startd_report_asks() {
    return qd_fanout_items(qd_startd_machines(), QD_STARTD_PORT, "qd_startd_reports",
                           [] { return new StartdStateOut; });
}

std::vector<StartdReport> qd_startd_report_answers(std::vector<FanoutItem>& items) {
    std::vector<StartdReport> out;
    for (FanoutItem& it : items) {
        StartdReport r;
        r.machine = it.machine;
        if (it.sent) {
            r.answered = 1;
            // The cast relies on the items coming from qd_startd_report_asks(), which makes
            // StartdStateOut transactions.
            r.state = static_cast<StartdStateOut*>(it.t)->state();
        }
        out.push_back(r);
        // Given up only after the state is copied; the same items must not be collected twice.
        it.t->rel_ref("qd_startd_reports");
    }
    return out;
}
