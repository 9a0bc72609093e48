// The configuration kept in the configuration database: read into a
// configuration as the files would give it, and the registered hosts.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "ConfigTables.h"
#include "DBConnection.h"
#include "DBLibrary.h"
#include "core/Config.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdStream.h"

// Returns a new error that the callers throw or hand out, so whoever receives it at the end must
// delete it. The separator ": " appears only when there is a detail to follow it.
static QdError* db_error(const std::string& what, const std::string& detail) {
    string t;
    dprintfToBuf(t, 1, "%s: %s%s%s\n", dprintf_command(), what.c_str(), detail.empty() ? "" : ": ",
                 detail.c_str());
    return new QdError(1, t.data());
}

int QdConfigDBTimes::route(QdStream& s) {
    return s.route(serial) && s.route(changed);
}

bool QdConfig::initDBConnectionPool(const char* dsn, int min, int max) {
    if (!dsn || !*dsn || !DBLibrary::init("libodbc.so")) return false;
    // The pool of this data source stays: other threads may hold its
    // connections, and it connects anew on demand.
    DBConnectionPool* p = DBConnectionPool::Instance();
    if (p && p->dsn() == dsn) return true;
    // At least one connection is asked for, so a min of 0 becomes 1. The check below takes a pool
    // without an available connection as a failure.
    DBConnectionPool::init(dsn, nullptr, nullptr, nullptr, min < 1 ? 1 : min, max, nullptr,
                           nullptr);
    p = DBConnectionPool::Instance();
    return p && p->availableCount() > 0;
}

void QdConfig::terminateDBConnectionPool() {
    DBConnectionPool::terminate();
}

int QdConfig::verifyDBVersion() {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection()) return -1;
    // A missing connection and a different schema version both give -1, so the caller cannot tell
    // them apart.
    return qddb::schemaVersion(tx) == qddb::SCHEMA_VERSION ? 0 : -1;
}

int QdConfig::getRawConfigFromDB(void*) {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection())
        throw db_error("Cannot get a connection to the configuration database", "");
    // One transaction, so that a change made meanwhile is seen whole or not.
    tx.setAutoCommit(false);
    std::vector<qddb::StanzaRow> rows;
    qddb::ConfigTimes times;
    if (qddb::readConfiguration(tx, rows, &times) != 0)
        throw db_error("Cannot read the configuration database", tx.lastError());
    tx.commit();
    // The old contents are dropped only after all rows are in memory. A failed read throws before
    // this point and leaves the configuration as it was.
    initialize();
    for (const qddb::StanzaRow& r : rows) {
        // A row with neither type nor name carries the global keywords, and any other row makes a
        // stanza. The pointer is taken anew for each row because emplace_back may move the stanzas
        // already stored.
        Stanza* s = &cluster_.global_;
        if (!r.type.empty() || !r.name.empty()) {
            cluster_.stanzas_.emplace_back(r.type, r.name);
            s = &cluster_.stanzas_.back();
        }
        for (auto& [k, v] : r.keywords)
            s->set(k, v);
    }
    finish();
    // The serial was read in the same transaction as the rows, so it belongs to exactly this
    // content.
    db_serial_ = times.serial;
    return 0;
}

QdConfig* QdConfig::loadFromDB(const char* dsn, QdError** err) {
    if (!initDBConnectionPool(dsn, 1, 4)) {
        if (err)
            *err = db_error(std::string("Cannot connect to the configuration database ") + dsn, "");
        return nullptr;
    }
    auto cfg = std::make_unique<QdConfigApi>();
    try {
        if (cfg->verifyDBVersion() < 0)
            throw db_error(std::string("The configuration database ") + dsn +
                               " holds no configuration of the current schema",
                           "");
        cfg->getRawConfigFromDB(nullptr);
    } catch (QdError* e) {
        // The error passes to the caller, who must delete it; without a place to put it, it is
        // deleted here. The unfinished configuration goes with cfg in both cases.
        if (err)
            *err = e;
        else
            delete e;
        return nullptr;
    }
    return cfg.release();
}

int QdConfig::registerHost(const char* host, const char* config_host) {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection() || !host) return -1;
    tx.setAutoCommit(false);
    // A host without a configuration host of its own is registered as its own. The commit is tried
    // only after the registration succeeded, and its failure counts as well.
    if (qddb::registerHost(tx, host, config_host ? config_host : host) != 0 || tx.commit() != 0) {
        dprintfx(1, "%s: Cannot register host %s: %s\n", dprintf_command(), host,
                 tx.lastError().c_str());
        return -1;
    }
    return 0;
}

int QdConfig::deregisterHost(const char* host) {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection() || !host) return -1;
    if (qddb::deregisterHost(tx, host) != 0) {
        dprintfx(1, "%s: Cannot deregister host %s: %s\n", dprintf_command(), host,
                 tx.lastError().c_str());
        return -1;
    }
    return 0;
}

// The result is the number of hosts, so 0 means that none is registered and only -1 means a
// failure.
int QdConfig::registeredHosts(std::vector<std::string>& hosts) {
    hosts.clear();
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection() || qddb::registeredHosts(tx, hosts) != 0) return -1;
    return (int)hosts.size();
}

QdConfigDBTimes* QdConfig::getDBTimes() {
    TxObject tx(DBConnectionPool::Instance());
    if (!tx.connection()) return nullptr;
    qddb::ConfigTimes t;
    if (qddb::readTimes(tx, t) != 0) return nullptr;
    auto* times = new QdConfigDBTimes;
    times->serial = t.serial;
    times->changed = t.changed;
    // The object is handed out with this reference already taken.
    times->get_ref("QdConfigDBTimes* QdConfig::getDBTimes()");
    return times;
}

// Merges the other configuration into this one: where both set a keyword the other's value wins,
// and keywords found only here stay.
void QdConfig::absorb(const QdConfig& other) {
    for (auto& [k, v] : other.cluster_.global_.values())
        cluster_.global_.set(k, v);
    // Maps each stanza's key to its position. Positions stay right when push_back below moves the
    // stanzas, which pointers would not.
    std::map<std::string, size_t> at;
    for (size_t i = 0; i < cluster_.stanzas_.size(); i++)
        at.emplace(QdCluster::key(cluster_.stanzas_[i].type(), cluster_.stanzas_[i].name()), i);
    for (const Stanza& s : other.cluster_.stanzas_) {
        // The current size is the position a new stanza is about to get: with three stanzas
        // stored, a new key maps to 3 and push_back puts it there. A key already known keeps its
        // old position, and the values are merged into that stanza.
        auto [it, added] = at.emplace(QdCluster::key(s.type(), s.name()), cluster_.stanzas_.size());
        if (added) {
            cluster_.stanzas_.push_back(s);
            continue;
        }
        for (auto& [k, v] : s.values())
            cluster_.stanzas_[it->second].set(k, v);
    }
    finish();
}

static std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    // Without this return a blank line would give substr a start beyond the end, and it would
    // throw. For "  ab " the first kept character is at 2 and the last at 3, so the length is 3 -
    // 2 + 1 = 2.
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Returns a copy of the master file's path that the caller frees, or null when the file cannot be
// opened for reading.
char* get_quend_cfg() {
    const char* p = QdMasterConfig::path();
    std::ifstream in(p);
    return in ? strdup(p) : nullptr;
}

char* get_config_value(const char* path, const char* keyword, int) {
    if (!path || !keyword) return nullptr;
    std::ifstream in(path);
    std::string line, value;
    bool found = false;
    // The loop does not stop at a match, so the last assignment wins: "A = 1" followed by "a = 2"
    // gives "2".
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        // Only the first equals sign splits the line, so a value may contain more of them.
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (!strcasecmp(trim(t.substr(0, eq)).c_str(), keyword)) {
            value = trim(t.substr(eq + 1));
            found = true;
        }
    }
    // A keyword with nothing after its equals sign gives an empty string, and null means it was
    // not found. The caller frees the copy.
    return found ? strdup(value.c_str()) : nullptr;
}
