#ifndef QD_CONFIG_H
#define QD_CONFIG_H

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Context.h"
#include "String.h"
#include "Vector.h"

class QdError;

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
    const std::map<std::string, std::string>& values() const { return values_; }

  private:
    std::string type_, name_;
    std::map<std::string, std::string> values_; // keys in upper case
};

// The master configuration file ("/etc/Quend.cfg", or $QUEND_CONFIG).
class QdMasterConfig {
  public:
    static const char* path();
    // NULL (and *err set when err is given) when the file cannot be read.
    static std::unique_ptr<QdMasterConfig> read(QdError** err = nullptr);
    const Stanza& keywords() const { return keys_; }
    const char* value(const char* keyword) const { return keys_.value(keyword); }
    // Where the cluster configuration file is.
    std::string clusterConfigFile() const;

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
    const string& name() const { return name_; }
    const string& logDirectory() const { return log_dir_; }
    // Names from CENTRAL_MANAGER_LIST, primary first.
    const std::vector<std::string>& centralManagers() const { return central_managers_; }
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
    const std::vector<Stanza>& stanzas() const { return stanzas_; }
    const Stanza* stanza(const char* type, const char* name) const;

  private:
    friend class QdConfig;
    Stanza global_;
    std::vector<Stanza> stanzas_;
    string name_;
    string log_dir_;
    std::vector<std::string> central_managers_;
    QdMCluster* mcluster_ = nullptr;
    bool scale_across_ = false;
};

// The configuration a process works with.
class QdConfig {
  public:
    virtual ~QdConfig();
    // Reads the master file and the cluster configuration it names; NULL with
    // *err set when either cannot be read.
    static QdConfig* load(QdError** err);
    // Parses one cluster configuration file; NULL with *err set on an error.
    static QdConfig* loadFile(const char* path, QdError** err);

    QdCluster* cluster() { return &cluster_; }
    const QdMasterConfig* master() const { return master_.get(); }
    // Tells configurations apart even when one takes the place (and the
    // address) of another.
    unsigned long serial() const { return serial_; }

  private:
    static unsigned long nextSerial();
    std::unique_ptr<QdMasterConfig> master_;
    QdCluster cluster_;
    unsigned long serial_ = nextSerial();
};

class QdConfigApi : public QdConfig {};

#endif
