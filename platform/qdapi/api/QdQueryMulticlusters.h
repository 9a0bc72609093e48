#ifndef QD_QDQUERYMULTICLUSTERS_H
#define QD_QDQUERYMULTICLUSTERS_H

#include <memory>
#include <vector>

#include "api/QdQuery.h"
#include "core/DataObject.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// The multicluster definitions a schedd holds (the [cluster] stanzas of its
// configuration), in transaction QD_QUERY_MULTICLUSTER_TX (130) to the
// schedd port, on a NetStream after the request header:
//
//   request: int wire version (WIRE_VERSION). The record ends there.
//   answer:  int count (a negative refusal code and nothing more), count
//            QdMulticlusterDefinition, then a string: the version line of
//            the schedd.

// The values qd_get_data reads of a definition.
enum QdMulticlusterSpecification {
    QD_MClusterName = 3900,              // char*
    QD_MClusterInboundScheddPort = 3901, // int
    QD_MClusterLocal = 3902,             // int
    QD_MClusterInboundHosts = 3903,      // char*, the next ones NULL when not set
    QD_MClusterOutboundHosts = 3904,
    QD_MClusterIncludeUsers = 3905,
    QD_MClusterExcludeUsers = 3906,
    QD_MClusterIncludeGroups = 3907,
    QD_MClusterExcludeGroups = 3908,
    QD_MClusterIncludeClasses = 3909,
    QD_MClusterExcludeClasses = 3910,
    QD_MClusterSecureScheddPort = 3911,     // int
    QD_MClusterSecurity = 3912,             // char*
    QD_MClusterSslCipherList = 3913,        // char*
    QD_MClusterAllowScaleAcrossJobs = 3914, // int
    QD_MClusterMainScaleAcross = 3915,      // int
};

class QdMulticlusterDefinition : public QdDataObject {
  public:
    static constexpr int WIRE_VERSION = 1;
    QdMulticlusterDefinition() = default;
    QdMulticlusterDefinition(const QdMulticlusterDefinition&) = delete;
    QdMulticlusterDefinition& operator=(const QdMulticlusterDefinition&) = delete;
    ~QdMulticlusterDefinition() override;

    string name;
    int local = 0;
    int inboundScheddPort = 0;
    int secureScheddPort = 0;
    int mainScaleAcross = 0;
    int allowScaleAcross = 0;
    // Owned texts, NULL when the stanza does not set them: security, SSL
    // cipher list, inbound and outbound hosts, include and exclude users,
    // groups and classes.
    char* texts[10] = {};

    int route(QdStream& s);
    int getData(int spec, void* out) override;
};

// Asks the schedd of host (one of the routed cluster's, QD_CLUSTER_LIST,
// on the ports of its cluster stanza): 1 when the answer came, with count
// (or the refusal code), the definitions and the schedd's version line;
// otherwise 0 and why says what failed.
int qd_ask_multicluster(const char* host, int& count,
                        std::vector<std::unique_ptr<QdMulticlusterDefinition>>& out,
                        string& version, string& why);

// The query of qd_query(QD_QUERY_MCLUSTERS): the multicluster definitions
// of the schedd of the host named, one after the other, and its version
// line.
class QdQueryMulticlusters : public QdQuery {
  public:
    int setRequest(int, char**, int) override { return 0; }
    QdDataObject* getObjs(int daemon, char* host, int* count, int* err) override;
    QdDataObject* nextObj() override;
    void freeObjs() override;
    const char* version() const override { return version_.data(); }

  private:
    std::vector<std::unique_ptr<QdMulticlusterDefinition>> defs_;
    size_t next_ = 0;
    string version_;
};

// A multicluster query received, answered with the [cluster] stanzas of the
// process's configuration; a sender without a valid credential is refused.
class MulticlusterQueryIn : public InboundTransAction {
  public:
    MulticlusterQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// The gateway schedds of a cluster of the multicluster (its inbound_hosts):
// their number; text says why there are none.
int getRemoteInboundScheddList(const string& cluster, Vector<string>& machines, string& text);
// The schedds of the local cluster that send to other clusters (its
// outbound_hosts); non-zero when the local machine, which runs a schedd and
// is not among them, is to be asked as well.
int getLocalOutboundScheddList(const string& cluster, Vector<string>& machines);

#endif
