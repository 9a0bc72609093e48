#ifndef QD_MASTERCOMMANDS_H
#define QD_MASTERCOMMANDS_H

#include "FailoverTx.h"
#include "api/ProtocolResetTx.h"
#include "core/TransAction.h"

class CommandTable;

// The master's inbound command table: 236 entries indexed by transaction
// code.
CommandTable* qd_master_command_table();

// A transaction of the table that is not served (the hierarchical
// messages): it is logged as not yet served and its connection is closed.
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
using CMheartbeatCommandIn = FailoverIn<68>;
using CMnotifyCommandIn = FailoverIn<67>;
using CMrequestCommandIn = FailoverIn<69>;
using CMtimeoutCommand = FailoverIn<66>;
using CMretiringCommandIn = FailoverIn<70>;
using RESDheartbeatCommandIn = FailoverIn<194>;
using RESDnotifyCommandIn = FailoverIn<193>;
using RESDrequestCommandIn = FailoverIn<195>;
using RESDtimeoutCommand = FailoverIn<192>;
using RESDretiringCommandIn = FailoverIn<196>;
using RegMgrheartbeatCommandIn = FailoverIn<198>;
using RegMgrnotifyCommandIn = FailoverIn<189>;
using RegMgrrequestCommandIn = FailoverIn<199>;
using RegMgrtimeoutCommand = FailoverIn<197>;
using RegMgrretiringCommandIn = FailoverIn<200>;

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
