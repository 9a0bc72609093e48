/*
 * Decides which machines of a cluster run a schedd, and cuts the host part out of dotted job and
 * step identifiers. The host list and the single-host test share one rule, so both read a stanza
 * the same way.
 */
#include "core/ScheddMachines.h"

#include <strings.h>

#include <cstring>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Semaphore.h"

bool qd_keyword_true(const char* v) {
    return v && (!strcasecmp(v, "true") || !strcasecmp(v, "yes") || !std::strcmp(v, "1"));
}

bool qd_machine_runs(const QdCluster* c, const Stanza& s, const char* keyword, const char* global) {
    const char* v = s.value(keyword);
    // The global keyword counts only when the stanza has none: a stanza saying "false" wins over a
    // global "true".
    return qd_keyword_true(v ? v : c->value(global));
}

static bool runs_schedd(const QdCluster* c, const Stanza& s) {
    return qd_machine_runs(c, s, "schedd_runs_here", "SCHEDD_RUNS_HERE");
}

std::vector<std::string> qd_schedd_hosts(const QdCluster* c) {
    std::vector<std::string> out;
    if (!c) return out;
    for (const Stanza& s : c->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine") && runs_schedd(c, s)) out.push_back(s.name());
    return out;
}

bool qd_schedd_runs_on(const QdCluster* c, const char* host) {
    if (!c || !host) return false;
    // The first machine stanza whose name matches decides.
    for (const Stanza& s : c->stanzas())
        if (!strcasecmp(s.type().c_str(), "machine") &&
            Machine::nameCompare(s.name().c_str(), host) == 0)
            return runs_schedd(c, s);
    return false;
}

std::vector<QdMachine*> qd_schedd_machines() {
    std::vector<QdMachine*> out;
    SemaphoreConfig::readLock("qd_schedd_machines");
    QdConfig* c = QdNetProcess::theConfig;
    std::vector<std::string> hosts = qd_schedd_hosts(c ? c->cluster() : nullptr);
    // The host names are copies, so the lookups below need no configuration lock.
    SemaphoreConfig::unlock("qd_schedd_machines");
    for (const std::string& h : hosts)
        if (QdMachine* m = Machine::find_machine(h.c_str())) out.push_back(m);
    return out;
}

std::string qd_id_host(const char* id, int numbers) {
    if (!id) return std::string();
    const char* cut = id + std::strlen(id);
    // Each pass drops the last part: "a.b.7.2" with numbers 2 becomes "a.b.7", then "a.b".
    for (int i = 0; i < numbers; i++) {
        const char* dot = cut;
        while (dot > id && dot[-1] != '.')
            dot--;
        if (dot == id) return std::string();
        cut = dot - 1;
    }
    return std::string(id, (size_t)(cut - id));
}
