#ifndef QD_MASTERCOMMANDS_H
#define QD_MASTERCOMMANDS_H

#include "api/ProtocolResetTx.h"
#include "core/TransAction.h"

class CommandTable;

// The master's inbound command table: 236 entries indexed by transaction
// code, 25 of them served.
CommandTable* qd_master_command_table();

// A transaction of the table whose handling comes with the manager
// failover, the administrative transactions or the checkpoint orders: it is
// logged as not yet served and its connection is closed.
class MasterNotYetServed : public InboundTransAction {
  public:
    MasterNotYetServed(int code, QdStream& s, Machine* sender)
        : InboundTransAction(code, s, sender) {}
    void do_command() override;
};

template <int CODE> class MasterPending : public MasterNotYetServed {
  public:
    MasterPending(QdStream& s, Machine* sender) : MasterNotYetServed(CODE, s, sender) {}
};

using HierarchicalMessageIn = MasterPending<103>;
using HierarchicalFailureIn = MasterPending<102>;
using CMheartbeatCommandIn = MasterPending<68>;
using CMnotifyCommandIn = MasterPending<67>;
using CMrequestCommandIn = MasterPending<69>;
using CMtimeoutCommand = MasterPending<66>;
using CMretiringCommandIn = MasterPending<70>;
using RESDheartbeatCommandIn = MasterPending<194>;
using RESDnotifyCommandIn = MasterPending<193>;
using RESDrequestCommandIn = MasterPending<195>;
using RESDtimeoutCommand = MasterPending<192>;
using RESDretiringCommandIn = MasterPending<196>;
using RegMgrheartbeatCommandIn = MasterPending<198>;
using RegMgrnotifyCommandIn = MasterPending<189>;
using RegMgrrequestCommandIn = MasterPending<199>;
using RegMgrtimeoutCommand = MasterPending<197>;
using RegMgrretiringCommandIn = MasterPending<200>;

// Code 36: a daemon's protocol reset, passed on to the daemons of this
// machine.
class MasterProtocolResetCommand : public InProtocolResetCommand {
  public:
    MasterProtocolResetCommand(QdStream& s, Machine* sender) : InProtocolResetCommand(s, sender) {}
    void do_command() override;
};

// Code 13: the configuration statistics; answered -1 when the configuration
// does not come from a database.
class QdConfigStatsInboundTx : public InboundTransAction {
  public:
    QdConfigStatsInboundTx(QdStream& s, Machine* sender) : InboundTransAction(13, s, sender) {}
    void do_command() override;
};

// Code 79: the raw configuration for a configurator; acknowledged -1 when
// the configuration does not come from a database.
class InboundRawConfiguratorTransAction : public InboundTransAction {
  public:
    InboundRawConfiguratorTransAction(QdStream& s, Machine* sender);
    void do_command() override;
};

// Code 224: the sender no longer uses this host's configuration.
class DeregisterHostCommandIn : public InboundTransAction {
  public:
    DeregisterHostCommandIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
