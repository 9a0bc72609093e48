/*
 * Stores the cluster's configuration in SQL tables and rebuilds it as a list of stanzas. The
 * functions work through the TxObject they are given and neither commit nor roll back, so the
 * caller decides when a group of changes takes hold. Writing gives each stanza a numeric id that
 * its keywords carry, and reading uses that id to join them again. Configuration changes raise the
 * serial in QD_Cluster, while registering a host leaves it alone.
 */
#include "ConfigTables.h"

#include <ctime>
#include <map>

namespace qddb {

namespace {

// IF NOT EXISTS lets the whole list run again on a database that already has some of the tables.
// No foreign keys are declared: the link through stanza_id is kept by the functions below.
const char* const CREATE[] = {
    "CREATE TABLE IF NOT EXISTS QD_Version (version INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS QD_Cluster (cluster_id INTEGER PRIMARY KEY, "
    "cluster_name VARCHAR(255) NOT NULL, serial BIGINT NOT NULL, changed BIGINT NOT NULL)",
    "CREATE TABLE IF NOT EXISTS QD_Stanza (stanza_id INTEGER PRIMARY KEY, "
    "stanza_type VARCHAR(64) NOT NULL, stanza_name VARCHAR(255) NOT NULL, "
    "UNIQUE (stanza_type, stanza_name))",
    "CREATE TABLE IF NOT EXISTS QD_Keyword (stanza_id INTEGER NOT NULL, "
    "keyword VARCHAR(255) NOT NULL, keyword_value TEXT NOT NULL, "
    "PRIMARY KEY (stanza_id, keyword))",
    "CREATE TABLE IF NOT EXISTS QD_Host (host_name VARCHAR(255) PRIMARY KEY, "
    "config_host VARCHAR(255) NOT NULL, registered BIGINT NOT NULL)",
};

long long now() {
    return (long long)std::time(nullptr);
}

// Columns arrive from select as text. A NULL column gives 0, the same as a stored 0.
long long number(const std::optional<std::string>& v) {
    return v ? std::atoll(v->c_str()) : 0;
}

// Raises the change counter of the cluster row.
int touch(TxObject& tx) {
    // The database does the addition, so the old serial need not be read first. The serial tells
    // apart two changes made within the same second, which the time alone cannot.
    return tx.execute("UPDATE QD_Cluster SET serial = serial + 1, changed = ?",
                      {DBParam::num(now())});
}

} // namespace

std::string TQD_Cluster::getSelectStatement(int mask) {
    // Only the lowest bit of mask counts. The empty string for other masks makes TxObject::query
    // return -1.
    return mask & 1 ? "SELECT cluster_id FROM QD_Cluster" : "";
}

void TQD_Cluster::fromRow(const DBRow& row) {
    // An empty row leaves the id as it was; a NULL first column sets it to 0.
    if (!row.empty()) cluster_id = number(row[0]);
}

int createTables(TxObject& tx) {
    for (const char* sql : CREATE)
        if (tx.execute(sql) != 0) return -1;
    return 0;
}

int schemaVersion(TxObject& tx) {
    std::vector<DBRow> rows;
    // A failed select and an empty version table give the same -1.
    if (tx.select("SELECT version FROM QD_Version", {}, rows) != 0 || rows.empty()) return -1;
    return (int)number(rows[0][0]);
}

int readTimes(TxObject& tx, ConfigTimes& times) {
    std::vector<DBRow> rows;
    if (tx.select("SELECT serial, changed FROM QD_Cluster", {}, rows) != 0 || rows.empty())
        return -1;
    times.serial = number(rows[0][0]);
    times.changed = number(rows[0][1]);
    return 0;
}

int writeConfiguration(TxObject& tx, const std::string& cluster,
                       const std::vector<StanzaRow>& stanzas) {
    ConfigTimes before;
    // The old serial must be read before the deletes remove its row. With serial 7 stored, the new
    // row gets 8; with no row, it gets 1.
    if (readTimes(tx, before) != 0) before.serial = 0;
    for (const char* sql : {"DELETE FROM QD_Keyword", "DELETE FROM QD_Stanza",
                            "DELETE FROM QD_Cluster", "DELETE FROM QD_Version"})
        if (tx.execute(sql) != 0) return -1;
    if (tx.execute("INSERT INTO QD_Version (version) VALUES (?)", {DBParam::num(SCHEMA_VERSION)}) ||
        tx.execute("INSERT INTO QD_Cluster (cluster_id, cluster_name, serial, changed) "
                   "VALUES (1, ?, ?, ?)",
                   {DBParam::str(cluster), DBParam::num(before.serial + 1), DBParam::num(now())}))
        return -1;
    // Ids count up from 0 in list order, which is what lets readConfiguration restore that order
    // with ORDER BY stanza_id.
    long long id = 0;
    for (const StanzaRow& s : stanzas) {
        if (tx.execute("INSERT INTO QD_Stanza (stanza_id, stanza_type, stanza_name) "
                       "VALUES (?, ?, ?)",
                       {DBParam::num(id), DBParam::str(s.type), DBParam::str(s.name)}))
            return -1;
        for (auto& [k, v] : s.keywords)
            if (tx.execute("INSERT INTO QD_Keyword (stanza_id, keyword, keyword_value) "
                           "VALUES (?, ?, ?)",
                           {DBParam::num(id), DBParam::str(k), DBParam::str(v)}))
                return -1;
        id++;
    }
    return 0;
}

// With a null times only the stanzas are read. A failure after the first select can leave stanzas
// filled but without keywords.
int readConfiguration(TxObject& tx, std::vector<StanzaRow>& stanzas, ConfigTimes* times) {
    stanzas.clear();
    if (times && readTimes(tx, *times) != 0) return -1;
    std::vector<DBRow> rows;
    if (tx.select("SELECT stanza_id, stanza_type, stanza_name FROM QD_Stanza ORDER BY stanza_id",
                  {}, rows) != 0)
        return -1;
    // Maps a stanza id to its index in the result. An index stays valid when push_back moves the
    // vector's storage, and the ids need not be consecutive.
    std::map<long long, size_t> at;
    for (const DBRow& r : rows) {
        at[number(r[0])] = stanzas.size();
        stanzas.push_back(StanzaRow{r[1].value_or(""), r[2].value_or(""), {}});
    }
    // This select clears rows before it fills them. Keywords come back sorted by name within a
    // stanza, not in the order they were written.
    if (tx.select("SELECT stanza_id, keyword, keyword_value FROM QD_Keyword "
                  "ORDER BY stanza_id, keyword",
                  {}, rows) != 0)
        return -1;
    for (const DBRow& r : rows) {
        auto it = at.find(number(r[0]));
        // A keyword whose stanza id has no stanza row is left out.
        if (it != at.end())
            stanzas[it->second].keywords.emplace_back(r[1].value_or(""), r[2].value_or(""));
    }
    return 0;
}

int setKeyword(TxObject& tx, const std::string& type, const std::string& name,
               const std::string& keyword, const std::string& value) {
    std::vector<DBRow> rows;
    if (tx.select("SELECT stanza_id FROM QD_Stanza WHERE stanza_type = ? AND stanza_name = ?",
                  {DBParam::str(type), DBParam::str(name)}, rows) != 0)
        return -1;
    long long id;
    if (!rows.empty()) {
        id = number(rows[0][0]);
    } else {
        if (tx.select("SELECT MAX(stanza_id) FROM QD_Stanza", {}, rows) != 0) return -1;
        // MAX over an empty table yields one row holding NULL, so the first stanza gets id 0. If
        // the highest id is 4, the new stanza gets 5 and reads back last.
        id = rows.empty() || !rows[0][0] ? 0 : number(rows[0][0]) + 1;
        if (tx.execute("INSERT INTO QD_Stanza (stanza_id, stanza_type, stanza_name) "
                       "VALUES (?, ?, ?)",
                       {DBParam::num(id), DBParam::str(type), DBParam::str(name)}))
            return -1;
    }
    // Deleting first makes the insert work whether or not the keyword was set before, since the
    // primary key allows one row for a stanza and keyword.
    if (tx.execute("DELETE FROM QD_Keyword WHERE stanza_id = ? AND keyword = ?",
                   {DBParam::num(id), DBParam::str(keyword)}) ||
        tx.execute("INSERT INTO QD_Keyword (stanza_id, keyword, keyword_value) VALUES (?, ?, ?)",
                   {DBParam::num(id), DBParam::str(keyword), DBParam::str(value)}))
        return -1;
    return touch(tx);
}

int registerHost(TxObject& tx, const std::string& host, const std::string& config_host) {
    // A host registered again gets a fresh row with the new config_host and time instead of a key
    // conflict.
    if (tx.execute("DELETE FROM QD_Host WHERE host_name = ?", {DBParam::str(host)})) return -1;
    return tx.execute("INSERT INTO QD_Host (host_name, config_host, registered) VALUES (?, ?, ?)",
                      {DBParam::str(host), DBParam::str(config_host), DBParam::num(now())});
}

int deregisterHost(TxObject& tx, const std::string& host) {
    // Removing a host that is not registered also returns 0, because select counts a statement
    // that touched no rows as done.
    return tx.execute("DELETE FROM QD_Host WHERE host_name = ?", {DBParam::str(host)});
}

int registeredHosts(TxObject& tx, std::vector<std::string>& hosts) {
    hosts.clear();
    std::vector<DBRow> rows;
    if (tx.select("SELECT host_name FROM QD_Host ORDER BY host_name", {}, rows) != 0) return -1;
    for (const DBRow& r : rows)
        hosts.push_back(r[0].value_or(""));
    return 0;
}

} // namespace qddb
