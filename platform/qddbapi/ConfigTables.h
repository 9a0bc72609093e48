#ifndef QD_CONFIGTABLES_H
#define QD_CONFIGTABLES_H

#include <string>
#include <utility>
#include <vector>

#include "DBConnection.h"

// The tables of the configuration database. Table and column names are
// fixed here; every value travels as a bound parameter.
namespace qddb {

// The schema this library writes and reads; a database of an older one is
// refused until it is initialised again.
enum { SCHEMA_VERSION = 1 };

// One stanza with its keywords; the global keywords are the stanza of
// empty type and name.
struct StanzaRow {
    std::string type, name;
    std::vector<std::pair<std::string, std::string>> keywords;
};

// When the configuration last changed: a counter that every change raises,
// and the time of that change (seconds since the epoch).
struct ConfigTimes {
    long long serial = 0;
    long long changed = 0;
};

// Creates the tables that are missing. 0 when done.
int createTables(TxObject& tx);
// The schema version the database holds; -1 when it has none (no tables).
int schemaVersion(TxObject& tx);
// Replaces the whole configuration (the registered hosts stay). The global
// stanza first, the others in order; the counter is raised.
int writeConfiguration(TxObject& tx, const std::string& cluster,
                       const std::vector<StanzaRow>& stanzas);
// The configuration in the order it was written, and its times.
int readConfiguration(TxObject& tx, std::vector<StanzaRow>& stanzas, ConfigTimes* times);
int readTimes(TxObject& tx, ConfigTimes& times);
// Sets one keyword of a stanza, making the stanza when it is missing, and
// raises the counter.
int setKeyword(TxObject& tx, const std::string& type, const std::string& name,
               const std::string& keyword, const std::string& value);
// The hosts that take their configuration from the database.
int registerHost(TxObject& tx, const std::string& host, const std::string& config_host);
int deregisterHost(TxObject& tx, const std::string& host);
int registeredHosts(TxObject& tx, std::vector<std::string>& hosts);

// The record of the cluster table: its first column.
class TQD_Cluster : public DBObj {
  public:
    std::string getSelectStatement(int mask) override;
    void fromRow(const DBRow& row) override;
    long long cluster_id = 0;
};

} // namespace qddb

#endif
