#include "MasterCommands.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "ControlTx.h"
#include "Master.h"
#include "MasterCkpt.h"
#include "SavelogTx.h"
#include "ScheddList.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/ShmConfig.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

CommandTable* qd_master_command_table() {
    CommandTable* t = new CommandTable(236);
    t->set(QD_PROTOCOL_RESET_TX, "ProtocolReset", CommandDriver<MasterProtocolResetCommand>::run);
    t->set(103, "HierarchicalMessage", CommandDriver<HierarchicalMessageIn>::run);
    t->set(102, "HierarchicalFailure", CommandDriver<HierarchicalFailureIn>::run);
    t->set(68, "CMheartbeat", CommandDriver<CMheartbeatCommandIn>::run);
    t->set(67, "CMnotify", CommandDriver<CMnotifyCommandIn>::run);
    t->set(69, "CMrequest", CommandDriver<CMrequestCommandIn>::run);
    t->set(66, "CMtimeout", CommandDriver<CMtimeoutCommand>::run);
    t->set(70, "CMretiring", CommandDriver<CMretiringCommandIn>::run);
    t->set(194, "RESDheartbeat", CommandDriver<RESDheartbeatCommandIn>::run);
    t->set(193, "RESDnotify", CommandDriver<RESDnotifyCommandIn>::run);
    t->set(195, "RESDrequest", CommandDriver<RESDrequestCommandIn>::run);
    t->set(192, "RESDtimeout", CommandDriver<RESDtimeoutCommand>::run);
    t->set(196, "RESDretiring", CommandDriver<RESDretiringCommandIn>::run);
    t->set(198, "RegMgrHeartbeat", CommandDriver<RegMgrheartbeatCommandIn>::run);
    t->set(189, "RegMgrNotify", CommandDriver<RegMgrnotifyCommandIn>::run);
    t->set(199, "RegMgrRequest", CommandDriver<RegMgrrequestCommandIn>::run);
    t->set(197, "RegMgrTimeout", CommandDriver<RegMgrtimeoutCommand>::run);
    t->set(200, "RegMgrRetiring", CommandDriver<RegMgrretiringCommandIn>::run);
    t->set(71, "Control", CommandDriver<ControlCommand>::run);
    t->set(15, "GetScheddListTx", CommandDriver<GetScheddListInboundTransaction>::run);
    t->set(121, "DisableSavelog", CommandDriver<DisableSavelogCommandIn>::run);
    t->set(QD_CKPT_ORDER_TX, "CkptOrder", CommandDriver<MasterCkptOrderInboundTransaction>::run);
    t->set(13, "ConfigStats", CommandDriver<QdConfigStatsInboundTx>::run);
    t->set(QD_RAW_CONFIG_TX, "RawCfgCmd", CommandDriver<InboundRawConfiguratorTransAction>::run);
    t->set(QD_DEREGISTER_HOST_TX, "DeregisterHostCmd", CommandDriver<DeregisterHostCommandIn>::run);
    return t;
}

void MasterProtocolResetCommand::do_command() {
    dprintfx(0x20000000000L, "@@@ ProtocolReset\n");
    InProtocolResetCommand::do_command();
    if (taken() && Master::theMaster)
        Master::theMaster->reset_protocol(reset_.machine, reset_.value);
}

void MasterNotYetServed::do_command() {
    const char* from = sender ? sender->getName().data() : "?";
    dprintfx(1, "%s: Transaction %d from %s is not yet served by this master.\n", dprintf_command(),
             code, from);
    status = 0;
}

// Codes 13, 79 and 224 serve a configuration read from a database, which
// holds the statistics and the host registrations.
static bool config_from_database() {
    QdConfig* c = QdNetProcess::theConfig;
    const QdMasterConfig* m = c ? c->master() : nullptr;
    return m && (m->record().source_flags & QdMasterConfigRecord::SOURCE_DB);
}

// The configuration database serves and registers machines of the cluster
// only: a sender the configuration does not know is made for its one
// transaction and is no QdMachine.
static bool cluster_machine(Machine* sender) {
    return dynamic_cast<QdMachine*>(sender) != nullptr;
}

// The listener runs a handler under the configuration's read lock; the
// reconfiguration takes that lock for writing, so it is let go meanwhile.
// The control is let go too and taken back after the read lock, in the
// listener's order: a handler holding a read lock may wait for it.
static void reconfigure_from(const char* caller) {
    ControlReleased released;
    SemaphoreConfig::unlock(caller);
    Master::theMaster->reconfigCmd();
    SemaphoreConfig::readLock(caller);
}

// The statistics of the configuration, once it is current: a changed
// master file or database is reread first. *reply is -1 when the
// configuration does not come from a database, -2 when the statistics
// cannot be had.
static QdConfigStats* current_stats(int* reply) {
    *reply = -1;
    if (!config_from_database()) return nullptr;
    QdConfigDBTimes* times = QdNetProcess::theConfig->getDBTimes();
    *reply = -2;
    if (!times) return nullptr;
    QdConfigStats* stats = QdNetProcess::theConfig->configStats();
    if (stats && (stats->isMasterFileChanged() || stats->differsFrom(*times))) {
        stats->rel_ref(nullptr);
        stats = nullptr;
        reconfigure_from("ConfigStats");
        if (config_from_database())
            stats = QdNetProcess::theConfig->configStats();
        else
            *reply = -1;
    }
    times->rel_ref(nullptr);
    if (stats) *reply = 0;
    return stats;
}

void QdConfigStatsInboundTx::do_command() {
    const char* from = sender ? sender->getName().data() : "?";
    dprintfx(0x80000, "%s: Received ConfigStats request from machine = %s\n", dprintf_command(),
             from);
    dprintfx(0x20000000000L, "@@@ ConfigStatsCmd  machine = %s\n", from);
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int reply = 0;
    QdConfigStats* stats = current_stats(&reply);
    if (reply == -1)
        dprintfx(1, "%s: Quendar is not configured to use a database.\n", dprintf_command());
    else if (reply == -2)
        dprintfx(1, "%s: Unable to get QdConfigDBStats object.\n", dprintf_command());
    status = s && s->encode() && s->route(reply) ? 1 : 0;
    if (!status) {
        // Nothing more goes to a peer that did not take the reply.
        dprintfx(1, "%s: Unable to send acknowledgment to %s.\n", dprintf_command(), from);
        if (stats) stats->rel_ref(nullptr);
        return;
    }
    if (stats) {
        dprintfx(0x80000, "Routing QdConfigDBStats.\n");
        s->setCode(0xD900000Du);
        Element* e = stats;
        status = s->route(e) ? 1 : 0;
        stats->rel_ref(nullptr);
    }
    if (status) {
        status = s->endofrecord(TRUE) ? 1 : 0;
        dprintfx(64, "%s, fd = %d.\n", "xdrrec_endofrecord", s->get_fd());
    }
    if (!status) dprintfx(1, "%s: Unable to send data to %s\n", dprintf_command(), from);
}

InboundRawConfiguratorTransAction::InboundRawConfiguratorTransAction(QdStream& s, Machine* m)
    : InboundTransAction(QD_RAW_CONFIG_TX, s, m) {}

void InboundRawConfiguratorTransAction::do_command() {
    const char* from = sender ? sender->getName().data() : "?";
    dprintfx(0x20000000000L, "@@@ InboundRawConfiguratorTransAction::do_command\n");
    dprintfx(0x80000, "%s: inbound raw trans action from machine %s.\n", dprintf_command(), from);
    NetStream* s = dynamic_cast<NetStream*>(stream);
    QdConfig* c = QdNetProcess::theConfig;
    SimpleVector<datum> buffers(QdConfig::RAW_BUFFERS, 1);
    int ack = 0, counted = 0;
    if (!config_from_database()) {
        dprintfx(1, "%s: Quendar is not configured to use a database.\n", dprintf_command());
        ack = -1;
    } else if (!cluster_machine(sender)) {
        // The configuration goes to the machines of the cluster only.
        dprintfx(1, "%s: %s is not a machine of the cluster.\n", dprintf_command(), from);
        ack = -1;
    } else {
        try {
            c->writeRawConfigBuffers(buffers);
        } catch (QdError* e) {
            dprintfx(1, "%s", e->text().data());
            delete e;
            ack = -1;
        }
    }
    status = s && s->encode() && s->route(ack) ? 1 : 0;
    if (!status) {
        // Nothing more goes to a peer that did not take the acknowledgement.
        dprintfx(1, "%s: Unable to send acknowledgment to %s.\n", dprintf_command(), from);
    } else if (ack == 0) {
        dprintfx(0x80000, "%s: Writing count of raw buffers to configurator.\n", dprintf_command());
        int count = buffers.size();
        status = counted = s->route(count) ? 1 : 0;
        for (int i = 0; status && i < count; i++)
            status = s->route(buffers[i]) ? 1 : 0;
    }
    if (status) {
        status = s->endofrecord(TRUE) ? 1 : 0;
        dprintfx(64, "%s, fd = %d.\n", "xdrrec_endofrecord", s->get_fd());
    }
    if (!status && s) dprintfx(1, "%s: Unable to send data to %s\n", dprintf_command(), from);
    for (int i = 0; i < buffers.size(); i++)
        std::free(buffers[i].dptr);
    // Registered once it was told how many buffers come.
    if (counted) c->registerHost(from, NetProcess::localHostName().data());
}

DeregisterHostCommandIn::DeregisterHostCommandIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_DEREGISTER_HOST_TX, s, m) {}

void DeregisterHostCommandIn::do_command() {
    const char* from = sender ? sender->getName().data() : "?";
    dprintfx(0x20000080000L, "@@@ DeregisterHostCommandIn::do_command from %s\n", from);
    // Only a machine of the cluster withdraws itself; the sender is the
    // host its credential or address names, never a name it sends.
    if (!config_from_database())
        dprintfx(1, "%s: Quendar is not configured to use a database.\n", dprintf_command());
    else if (!cluster_machine(sender))
        dprintfx(1, "%s: %s is not a machine of the cluster; it is not deregistered.\n",
                 dprintf_command(), from);
    else
        QdNetProcess::theConfig->deregisterHost(from);
    status = 1;
}
