#ifndef QD_REGIONMGR_H
#define QD_REGIONMGR_H

#include <mutex>

#include "common/ManagerDaemon.h"
#include "regionmgr/StartdWatch.h"

// The region manager: asks every startd of its region for its state each
// REGION_MGR_INTERVAL seconds (default 30), holds one that has not answered
// for REGION_MGR_TIMEOUT seconds (default three intervals) down, and tells
// the central manager after every round which startds answer. The region
// is the cluster: the machines whose startd_runs_here is true. Started by
// the master as "Quend_region_mgr -f -c DIR [-C DIR]" on the first machine
// of REGION_MANAGER_LIST; serves REGION_MGR_STREAM_PORT (the master's
// orders) and logs to REGION_MGR_LOG.
class RegionMgr : public ManagerDaemon {
  public:
    const char* myName() override { return "Quend_region_mgr"; }
    const char* myDebugName() override { return "region_mgr_debug"; }
    void initCommandTable() override;

  protected:
    const char* logKeyword() override { return "REGION_MGR_LOG"; }
    const char* debugKeyword() override { return "REGION_MGR_DEBUG"; }
    const char* logFile() override { return "RegionMgrLog"; }
    QD_PortKind portKind() override { return QD_REGMGR_PORT; }
    const char* intervalKeyword() override { return "REGION_MGR_INTERVAL"; }
    int notifyCode() override { return 189; }
    void round() override;

  private:
    StartdWatch watch_; // the timer's thread alone uses it
    bool cm_told_ = true;
};

#endif
