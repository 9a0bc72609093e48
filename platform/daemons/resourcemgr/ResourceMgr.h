#ifndef QD_RESOURCEMGR_H
#define QD_RESOURCEMGR_H

#include <mutex>
#include <string>
#include <vector>

#include "common/ManagerDaemon.h"
#include "core/TransAction.h"

// The resource manager: asks every schedd of the cluster for its state each
// RESOURCE_MGR_INTERVAL seconds (default 30) and keeps the active ones,
// those that answer and take jobs (not drained), in the order of the
// configuration; serves them on RESOURCE_MGR_STREAM_PORT
// (QD_ACTIVE_SCHEDDS_TX) to the daemons of the cluster. Started by the
// master as "Quend_resmgr -f -c DIR [-C DIR]" on the first machine of
// RESOURCE_MANAGER_LIST; logs to RESOURCE_MGR_LOG.
class ResourceMgr : public ManagerDaemon {
  public:
    const char* myName() override { return "Quend_resmgr"; }
    const char* myDebugName() override { return "resource_mgr_debug"; }
    void initCommandTable() override;

    // The active schedds of the last round.
    static std::vector<std::string> activeSchedds();

  protected:
    const char* logKeyword() override { return "RESOURCE_MGR_LOG"; }
    const char* debugKeyword() override { return "RESOURCE_MGR_DEBUG"; }
    const char* logFile() override { return "ResourceMgrLog"; }
    QD_PortKind portKind() override { return QD_RESMGR_PORT; }
    const char* intervalKeyword() override { return "RESOURCE_MGR_INTERVAL"; }
    int notifyCode() override { return 193; }
    void round() override;
};

// QD_ACTIVE_SCHEDDS_TX: no body; answered by one string element per active
// schedd and an integer element that ends the list. Only a daemon on a
// machine of the cluster is answered; anyone else gets the empty list.
class ActiveScheddsIn : public InboundTransAction {
  public:
    ActiveScheddsIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
