#ifndef QD_QDQUERYCLUSTER_H
#define QD_QDQUERYCLUSTER_H

#include <memory>

#include "api/QdQuery.h"
#include "core/DataObject.h"
#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// The cluster as its central manager serves it, in transaction
// QD_QUERY_CLUSTER_TX (65), on a NetStream after the request header:
//
//   request: int wire version (WIRE_VERSION). The record ends there.
//   answer:  int count (1, or a negative refusal code and nothing more),
//            the QdClusterInfo, then a string: a text for the user.

class QdClusterInfo : public QdDataObject {
  public:
    static constexpr int WIRE_VERSION = 1;

    string name; // of the multicluster's local cluster, else ""
    int multiclusterFlag = 0;
    Vector<string> centralManagers;     // CENTRAL_MANAGER_LIST
    string activeCentralManager;        // the host of the negotiator that answered
    int negotiatorInterval = 0;         // seconds
    Vector<string> machineList;         // the [machine] stanzas
    Vector<string> submitOnly;          // those marked submit_only
    Vector<string> scheduleByResources; // SCHEDULE_BY_RESOURCES
    string schedulerType;               // SCHEDULER_TYPE
    int coreSpanSupport = 0;            // CORE_SPAN_SUPPORT
    int coreSpanActive = 0;             // its Core Span system is served
    // The floating resources (FLOATING_RESOURCES): names, totals and what
    // the steps that run now leave of them.
    Vector<string> floatingNames;
    Vector<long> floatingTotal, floatingAvailable;
    // The SYSPRIO and MACHPRIO expressions ("" when not set).
    string sysprio, machprio;

    int route(QdStream& s);
    int getData(int spec, void* out) override;
};

// What a daemon answers a cluster query with (1), or a negative refusal.
typedef int (*ClusterQueryAnswerer)(const PeerIdentity& sender, QdClusterInfo& out);

// A cluster query received: a sender without a valid credential is
// refused; without an answerer the answer holds no cluster.
class ClusterQueryIn : public InboundTransAction {
  public:
    typedef ClusterQueryAnswerer Answerer;
    ClusterQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// The cluster query of qd_query(QD_QUERY_CLUSTERS): qd_get_objs returns the
// cluster object (a QdClusterInfo) of the routed cluster's central manager
// (QD_CLUSTER_LIST, CentralManager.h); *err 0, QD_QUERY_REFUSED (-17) when
// the daemon refused, -1 when the request failed (recorded for
// qd_error(NULL, 1)).
class QdQueryCluster : public QdQuery {
  public:
    int setRequest(int, char**, int) override { return 0; }
    QdDataObject* getObjs(int daemon, char* host, int* count, int* err) override;
    QdDataObject* nextObj() override { return nullptr; } // one cluster per answer
    void freeObjs() override { cluster_.reset(); }

  private:
    std::unique_ptr<QdClusterInfo> cluster_;
};

#endif
