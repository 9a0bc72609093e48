// qd_config: the configuration database's initialisation, keyword changes
// and keyword display for the configuration command.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigTables.h"
#include "DBConnection.h"
#include "DBLibrary.h"
#include "api/QdApi.h"
#include "core/Config.h"
#include "support/Dprintf.h"
#include "support/QdError.h"

namespace {

// An error already in *err is deleted first, so *err must be null or a QdError made with new when
// qd_config is called. rc comes back unchanged, which lets callers fail and return in one
// statement.
int fail(QdError** err, int rc, const std::string& text) {
    if (err) {
        delete *err;
        *err = new QdError(1, (std::string(dprintf_command()) + ": " + text + "\n").c_str());
    }
    return rc;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    // Once a first character is found a last one exists too, so the length cannot wrap. For "  x y
    // " b is 2, the last is 4, and 3 characters remain: "x y".
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string upper(std::string s) {
    // The cast matters: toupper is undefined for the negative values a plain char can have.
    for (char& c : s)
        c = (char)std::toupper((unsigned char)c);
    return s;
}

// A keyword as the configuration files accept one.
bool usable_keyword(const std::string& k) {
    // Blanks inside a keyword are refused too; those around it were trimmed by change before this
    // test.
    return !k.empty() && k.find_first_of(" \t=[#") == std::string::npos;
}

bool is_default(const char* host) {
    return !strcasecmp(host, "default");
}

// Flattens a configuration for the database writer: the global keywords form the first row, then
// one row follows per stanza in the configuration's own order.
std::vector<qddb::StanzaRow> rows_of(const QdConfig& cfg) {
    std::vector<qddb::StanzaRow> rows;
    auto row = [](const Stanza& s) {
        qddb::StanzaRow r{s.type(), s.name(), {}};
        for (auto& kv : s.values())
            r.keywords.push_back(kv);
        return r;
    };
    rows.push_back(row(cfg.cluster()->globals()));
    for (const Stanza& s : cfg.cluster()->stanzas())
        rows.push_back(row(s));
    return rows;
}

int initialise(TxObject& tx, char** files, QdError** err) {
    if (!files || !files[0]) return fail(err, QD_CONFIG_BAD_ARGS, "No configuration file given.");
    QdConfigApi all;
    // Files are loaded and merged in the order given before the database is touched, so one that
    // cannot be loaded leaves the stored configuration as it was.
    for (char** f = files; *f; f++) {
        QdError* e = nullptr;
        std::unique_ptr<QdConfig> one(QdConfig::loadFile(*f, &e));
        if (!one) {
            // The loader's message is copied before its error object is deleted; without an error
            // object the file name alone is the message.
            std::string t = e ? e->text().data() : *f;
            delete e;
            return fail(err, QD_CONFIG_BAD_CONFIG, t);
        }
        all.absorb(*one);
    }
    // Without automatic commit, the rows take effect together at the commit, and a failure on the
    // way returns before it.
    tx.setAutoCommit(false);
    if (qddb::createTables(tx) != 0 ||
        qddb::writeConfiguration(tx, all.mclusterName().data(), rows_of(all)) != 0 ||
        tx.commit() != 0)
        return fail(err, QD_CONFIG_DB_FAILED, "Cannot write the configuration: " + tx.lastError());
    return 0;
}

// Works in two passes: the items are parsed and checked first, then written, so a bad item at the
// end of the list does not leave earlier ones changed.
int change(TxObject& tx, char** items, char** hosts, QdError** err) {
    if (!items || !items[0] || !hosts || !hosts[0])
        return fail(err, QD_CONFIG_BAD_ARGS, "No keyword or no host given.");
    std::vector<std::pair<std::string, std::string>> sets;
    for (char** i = items; *i; i++) {
        // Only the first '=' separates, so "abc = x=1" sets ABC to "x=1".
        const char* eq = std::strchr(*i, '=');
        std::string key = trim(std::string(*i, eq ? (size_t)(eq - *i) : std::strlen(*i)));
        if (!usable_keyword(key))
            return fail(err, QD_CONFIG_BAD_CONFIG, "\"" + key + "\" is not a keyword.");
        sets.emplace_back(upper(key), eq ? trim(eq + 1) : "");
    }
    tx.setAutoCommit(false);
    // Checked before the first write, so keywords are not put into tables of another layout.
    if (qddb::schemaVersion(tx) != qddb::SCHEMA_VERSION)
        return fail(err, QD_CONFIG_DB_FAILED,
                    "The database holds no configuration of the current schema.");
    // Each keyword is set for each host within one transaction: 2 hosts and 3 items make 6 calls
    // and a single commit. The first call that fails ends the work uncommitted.
    for (char** h = hosts; *h; h++)
        for (auto& [k, v] : sets) {
            // The host name "default", in any case, stands for the settings outside the machine
            // stanzas, as it does in value_for.
            bool dflt = is_default(*h);
            if (qddb::setKeyword(tx, dflt ? "" : "machine", dflt ? "" : *h, k, v) != 0)
                return fail(err, QD_CONFIG_DB_FAILED,
                            "Cannot change the configuration: " + tx.lastError());
        }
    if (tx.commit() != 0)
        return fail(err, QD_CONFIG_DB_FAILED, "Cannot change the configuration: " + tx.lastError());
    return 0;
}

// The value of keyword for host as -d shows it (see qd_config).
std::string value_for(const QdConfig& cfg, const char* host, const std::string& keyword) {
    // Lookup goes from the special to the general: the machine's own stanza, then the machine
    // groups, then the global value. The prefix of the result tells which of the last two supplied
    // it.
    const QdCluster& c = *cfg.cluster();
    const char* global = c.value(keyword.c_str());
    if (is_default(host)) return global ? global : "NULL";
    // A value from the machine's own stanza is returned bare, without a #...# prefix.
    if (const Stanza* own = c.stanza("machine", host))
        if (const char* v = own->value(keyword.c_str())) return v;
    // The first group in stanza order that has both the keyword and the host wins. With a group g1
    // listing "a b" and the value 5, host a gets "#g1#5".
    for (const Stanza& s : c.stanzas()) {
        if (strcasecmp(s.type().c_str(), "machine_group")) continue;
        const char* v = s.value(keyword.c_str());
        const char* members = s.value("machine_list");
        if (!v || !members) continue;
        // Members are separated by white space and compared whole and with case, unlike the stanza
        // type above.
        std::istringstream in(members);
        for (std::string m; in >> m;)
            if (m == host) return "#" + s.name() + "#" + v;
    }
    return global ? std::string("#default#") + global : "NULL";
}

int display(char** keywords, char** hosts, char*** results, QdError** err) {
    if (!keywords || !keywords[0] || !hosts || !hosts[0] || !results)
        return fail(err, QD_CONFIG_BAD_ARGS, "No keyword or no host given.");
    QdConfigApi cfg;
    try {
        if (cfg.verifyDBVersion() < 0)
            return fail(err, QD_CONFIG_DB_FAILED,
                        "The database holds no configuration of the current schema.");
        // Reading may throw a QdError pointer, which is caught here so that qd_config still
        // reaches its clean-up. The text is trimmed because fail adds its own line end.
        cfg.getRawConfigFromDB(nullptr);
    } catch (QdError* e) {
        std::string t = e->text().data();
        delete e;
        return fail(err, QD_CONFIG_DB_FAILED, trim(t));
    }
    size_t n = 0;
    for (char** h = hosts; *h; h++)
        for (char** k = keywords; *k; k++)
            n++;
    // One slot more than there are results, zeroed by calloc, ends the array: 2 hosts and 3
    // keywords need 7 slots. The array and its strdup strings are released with free.
    char** out = (char**)std::calloc(n + 1, sizeof(char*));
    if (!out) return fail(err, QD_CONFIG_ERROR, "Unable to allocate memory.");
    size_t i = 0;
    // This must be the same double loop as the count above, since i is not checked against n.
    // Results are grouped by host, with the keywords in the order given.
    for (char** h = hosts; *h; h++)
        for (char** k = keywords; *k; k++) {
            std::string r = std::string(*h) + ":" + *k + "=" + value_for(cfg, *h, *k);
            out[i++] = strdup(r.c_str());
        }
    *results = out;
    return 0;
}

} // namespace

int qd_config(int version, int mode, char** list, char*** results, char** hosts, QdError** err) {
    // Cleared before the first check, so after a failure the caller finds null here and not an old
    // array.
    if (results) *results = nullptr;
    // The range test relies on QD_CONFIG_INIT being the lowest mode and QD_CONFIG_DISPLAY the
    // highest.
    if (version != QD_API_VERSION || mode < QD_CONFIG_INIT || mode > QD_CONFIG_DISPLAY)
        return fail(err, QD_CONFIG_BAD_ARGS, "Unsupported version or mode.");
    if (!DBLibrary::init("libodbc.so"))
        return fail(err, QD_CONFIG_NO_ODBC, "The ODBC library libodbc.so cannot be loaded.");
    char* path = get_quend_cfg();
    char* dsn = path ? get_config_value(path, "QuendDB", 0) : nullptr;
    // Copied so that both C strings can be freed at once; free accepts the null pointers of a
    // missing file or keyword.
    std::string source = dsn ? dsn : "";
    std::free(path);
    std::free(dsn);
    if (source.empty() || !strcasecmp(source.c_str(), "none"))
        return fail(err, QD_CONFIG_NO_QUENDDB,
                    "A value for the keyword QuendDB is not specified in the master "
                    "configuration file.");
    // Once the pool exists, the code below stores its result in rc and does not return early, so
    // that terminateDBConnectionPool is reached.
    if (!QdConfig::initDBConnectionPool(source.c_str(), 1, 1))
        return fail(err, QD_CONFIG_NO_CONNECTION,
                    "Cannot connect to the database defined by the DSN stanza " + source + ".");
    int rc;
    {
        // The inner block ends the life of tx before the pool is terminated, and before display
        // reads the database through a configuration object of its own.
        TxObject tx(DBConnectionPool::Instance());
        if (!tx.connection())
            rc = fail(err, QD_CONFIG_NO_CONNECTION,
                      "Cannot get a connection from the database connection pool.");
        else if (mode == QD_CONFIG_INIT)
            rc = initialise(tx, list, err);
        else if (mode == QD_CONFIG_CHANGE)
            rc = change(tx, list, hosts, err);
        else
            rc = 0;
    }
    if (rc == 0 && mode == QD_CONFIG_DISPLAY) rc = display(list, hosts, results, err);
    QdConfig::terminateDBConnectionPool();
    return rc;
}
