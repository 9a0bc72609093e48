#ifndef QD_CONFIG_H
#define QD_CONFIG_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/Context.h"
#include "support/String.h"
#include "support/Vector.h"

class QdConfigDBTimes;
class QdConfigStats;
class QdError;
class QdStream;
struct datum;

// KEYWORD = value pairs of one stanza (or of the global part of a file).
// Keywords compare without regard to case, as administrators write them.
class Stanza {
  public:
    Stanza() = default;
    Stanza(std::string type, std::string name) : type_(std::move(type)), name_(std::move(name)) {}
    const std::string& type() const { return type_; }
    const std::string& name() const { return name_; }
    // NULL when the keyword is not set.
    const char* value(const char* keyword) const;
    void set(const std::string& keyword, const std::string& value);
    const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

    // Type, name and the pairs, on a configuration buffer's stream.
    int route(QdStream& s);

  private:
    std::string type_, name_;
    std::map<std::string, std::string, std::less<>> values_; // keys in upper case
};

// The master configuration file as the configurator and the library's
// segment readers see it.
struct QdMasterConfigRecord {
    enum { SOURCE_DB = 1, SOURCE_FILES = 2, SOURCE_HOSTS = 4, SOURCE_SHM_KEY = 8 };
    int source_flags = 0;
    string database_name;
    std::vector<string> config_hosts;
    string user, group;
    int shm_key = 0;
    string path; // the master file it was read from
    // For a machine that takes its configuration from configuration hosts,
    // which has no cluster file: the hosts' configuration service port
    // (MASTER_CONFIG_PORT, -1 unset) and the credential service's socket.
    int config_port = -1;
    string munge_socket;
};

// The master configuration file ("/etc/Quend.cfg", or $QUEND_CONFIG).
class QdMasterConfig {
  public:
    // QUEND_CONFIG when the environment is trusted, else the fixed file.
    static const char* path();
    // Whether the environment may name the configuration (QUEND_CONFIG,
    // QUEND_SHM_KEY): always, unless the program runs set-user-id for a
    // real user who is neither root nor the QuendUserid of the fixed file.
    static bool environmentTrusted();
    // NULL (and *err set when err is given) when the file cannot be read.
    static std::unique_ptr<QdMasterConfig> read(QdError** err = nullptr);
    const Stanza& keywords() const { return keys_; }
    const char* value(const char* keyword) const { return keys_.value(keyword); }
    // Where the cluster configuration file is.
    std::string clusterConfigFile() const;
    // The record of this file: its source, configuration hosts and key.
    QdMasterConfigRecord record() const;

  private:
    Stanza keys_;
};

class QdCluster;

// A remote cluster as the multicluster configuration describes it.
struct QdRemoteCluster {
    string name;
    string inbound_hosts;
    string outbound_hosts;
    int inbound_schedd_port = 0;
    // A remote cluster counts as usable when it names gateway schedds that
    // take requests, and the local cluster names schedds that send them.
    bool hasInboundSchedds() const { return !inbound_hosts.empty(); }
    bool reachableFrom(const QdRemoteCluster& local) const { return !local.outbound_hosts.empty(); }
};

// The multicluster the local cluster belongs to.
class QdMCluster : public Context {
  public:
    const string& clusterName() const { return local_.name; }
    const QdRemoteCluster& local() const { return local_; }
    const std::vector<QdRemoteCluster>& remotes() const { return remotes_; }
    // Bit 0: the local cluster is the main cluster of a scale-across
    // configuration (main_scale_across_cluster in its stanza).
    enum { MAIN_SCALE_ACROSS = 0x1 };
    unsigned flags() const { return flags_; }
    int route(QdStream&) override { return 1; }

  private:
    friend class QdConfig;
    unsigned flags_ = 0;
    QdRemoteCluster local_;
    std::vector<QdRemoteCluster> remotes_;
};

// The local cluster's configuration: the global keywords and the stanzas.
class QdCluster {
  public:
    const char* value(const char* keyword) const { return global_.value(keyword); }
    const Stanza& globals() const { return global_; }
    const string& name() const { return name_; }
    const string& logDirectory() const { return log_dir_; }
    // Names from CENTRAL_MANAGER_LIST, primary first.
    const std::vector<std::string>& centralManagers() const { return central_managers_; }
    // Names from RESOURCE_MANAGER_LIST and REGION_MANAGER_LIST, primary first.
    const std::vector<std::string>& resourceManagers() const { return resource_managers_; }
    const std::vector<std::string>& regionManagers() const { return region_managers_; }
    // Set when the configuration holds cluster stanzas with a local one.
    int multiclusterFlag() const { return mcluster_ ? 1 : 0; }
    // A new reference on the multicluster object, or NULL.
    QdMCluster* getMCluster();
    // Set when the cluster schedules across clusters (SCALE_ACROSS_SCHEDULING).
    int scaleAcrossFlag() const { return scale_across_ ? 1 : 0; }
    // The local cluster is the main one of a scale-across configuration.
    bool isScaleAcrossMain() {
        if (!scaleAcrossFlag()) return false;
        QdMCluster* mc = getMCluster();
        if (!mc) return false;
        bool main = mc->flags() & QdMCluster::MAIN_SCALE_ACROSS;
        mc->rel_ref("Boolean QdCluster::isScaleAcrossMain()");
        return main;
    }
    // The Core Span support flag (CORE_SPAN_SUPPORT), read once with the
    // configuration; every command that tests it asks here.
    int coreSpanSupport() const { return core_span_ ? 1 : 0; }
    // Checkpoints of running steps are enabled (HOLDFAST_ENABLEMENT).
    int holdfastEnablement() const { return holdfast_ ? 1 : 0; }
    const std::vector<Stanza>& stanzas() const { return stanzas_; }
    // The first stanza of the type (in any case) and name, or NULL.
    const Stanza* stanza(const char* type, const char* name) const;

  private:
    friend class QdConfig;
    // Where a stanza is found by stanza(): its type in lower case and its name.
    static std::string key(const std::string& type, const std::string& name);
    // Sets the index of the stanzas anew, from the first of each key on.
    void index();
    Stanza global_;
    std::vector<Stanza> stanzas_;
    // Commands and daemons look stanzas up for every machine; the index keeps
    // that from growing with the square of the machines.
    std::map<std::string, size_t> index_;
    string name_;
    string log_dir_;
    std::vector<std::string> central_managers_;
    std::vector<std::string> resource_managers_;
    std::vector<std::string> region_managers_;
    QdMCluster* mcluster_ = nullptr;
    bool scale_across_ = false;
    bool core_span_ = false;
    bool holdfast_ = false;
};

// The configuration a process works with.
class QdConfig {
  public:
    QdConfig() = default;
    QdConfig(const QdConfig&) = delete;
    QdConfig& operator=(const QdConfig&) = delete;
    virtual ~QdConfig();
    // Set, load reads the cluster configuration from its source even when a
    // complete segment holds one (a reconfiguration must see the files).
    static int configurator_force_parse;
    // Reads the master file and the cluster configuration it names; NULL with
    // *err set when either cannot be read. When the master file names a
    // complete configuration segment, the configuration comes from there.
    static QdConfig* load(QdError** err);
    // Parses one cluster configuration file; NULL with *err set on an error.
    static QdConfig* loadFile(const char* path, QdError** err);
    // Reads the master file and the cluster file it names into this
    // configuration; 0 with *err set when either cannot be read.
    int readConfigFiles(QdError** err);
    // Starts empty stanza trees and defaults.
    void initialize();
    // The configuration of a complete segment under key, or NULL.
    static QdConfig* loadFromShm(int key, const std::string& master_path);

    // The record of the master configuration file; NULL when it cannot be
    // read. The caller owns it.
    static QdMasterConfigRecord* masterConfig();
    // The segment key of the master record's key rules, before any retry;
    // 0 when the record configures no key.
    static int configuredShmKey(const QdMasterConfigRecord& record);
    // The key derived from the master file's path and a seed; the same seed
    // gives the same key.
    static int generateShmKey(int seed);

    // The configuration buffers of the segment, in slot order.
    enum { SHM_BUFFERS = 6 };
    static const int bufferKinds[SHM_BUFFERS];
    // The stream code of a buffer written for a command (115 the segment,
    // 79 raw configuration).
    static unsigned streamCode(int command) {
        return 0xDA000000u | ((unsigned)command & 0xFFFFFFu);
    }
    // Writes the buffer of kind into out: (name, stanza) pairs, "default"
    // first, then the end marker. Throws QdError on a routing failure.
    void writeStanzaBuffer(int kind, int command, datum& out);
    // The raw configuration (transaction 79, the configurator's -r): the
    // buffers of the segment's slots, then the global keywords without and
    // with "$(" in them. out's earlier bytes are freed; throws QdError*.
    enum { RAW_BUFFERS = SHM_BUFFERS + 2 };
    void writeRawConfigBuffers(SimpleVector<datum>& out);
    // Adds the stanzas of a buffer of kind; 1 when it decoded, 0 after a
    // message otherwise.
    int readFromRawBuffer(int kind, datum& in);
    // The derived values (log directory, managers, multicluster, the index
    // of the stanzas), after the stanzas were read.
    void finish();
    // The multicluster's name, or "" when there is none.
    string mclusterName() const;

    // The configuration database (the data source QuendDB names). The pool
    // is set up and ended by one thread, at start and at the end.
    static bool initDBConnectionPool(const char* dsn, int min, int max);
    static void terminateDBConnectionPool();
    // Negative when the database holds no configuration of the current
    // schema (or cannot be read), else 0.
    int verifyDBVersion();
    // Reads the configuration from the database; throws QdError*.
    int getRawConfigFromDB(void*);
    // The configuration of the data source dsn; NULL with *err set.
    static QdConfig* loadFromDB(const char* dsn, QdError** err);
    // The change counter of the database configuration this was read from;
    // -1 when it did not come from a database.
    long dbSerial() const { return db_serial_; }
    // Registers host as taking its configuration from the database (served
    // by config_host), and withdraws it. 0 when done, -1 otherwise.
    int registerHost(const char* host, const char* config_host);
    int deregisterHost(const char* host);
    // The registered hosts, in name order; their count, -1 when the
    // database cannot be read.
    static int registeredHosts(std::vector<std::string>& hosts);
    // The database's change times with one reference for the caller; NULL
    // when they cannot be read.
    QdConfigDBTimes* getDBTimes();
    // The statistics of what this configuration was read from (the master
    // file, the cluster file, the database's change counter), taken when
    // it was loaded, with one reference for the caller; NULL when unknown.
    QdConfigStats* configStats();
    // Takes the global keywords and stanzas of other: its keywords replace
    // those of a stanza already here, other stanzas are added.
    void absorb(const QdConfig& other);

    QdCluster* cluster() { return &cluster_; }
    const QdCluster* cluster() const { return &cluster_; }
    const QdMasterConfig* master() const { return master_.get(); }
    // Tells configurations apart even when one takes the place (and the
    // address) of another.
    unsigned long serial() const { return serial_; }

  protected:
    void setMaster(std::unique_ptr<QdMasterConfig> m) { master_ = std::move(m); }

  private:
    static unsigned long nextSerial();
    std::unique_ptr<QdMasterConfig> master_;
    QdCluster cluster_;
    unsigned long serial_ = nextSerial();
    long db_serial_ = -1;
    QdConfigStats* stats_ = nullptr;
};

class QdConfigApi : public QdConfig {};

// When the configuration of the database last changed (reference counted).
class QdConfigDBTimes : public Context {
  public:
    int route(QdStream& s) override;
    long serial = 0;  // raised by every change
    long changed = 0; // seconds since the epoch
};

// The master configuration file's path, allocated, when the file exists;
// NULL otherwise.
char* get_quend_cfg();
// The value of a keyword of a master configuration file (keywords compare
// without regard to case; the last line wins), allocated; NULL when absent.
char* get_config_value(const char* path, const char* keyword, int);

#endif
