/*
 * Fetches the raw configuration from a configuration host over the network, or tells one that this
 * host withdraws. A transaction object is sent to the first server that can be had; its reply
 * fills the buffers member, which getRawConfigFromServer() then decodes into this configuration.
 * Transactions are reference counted, and the functions here hold their own reference while they
 * use one. A failed fetch ends in a thrown QdError, while a failed withdrawal is not reported to
 * the caller.
 */
#include <cstdlib>

#include "ConfigToShm.h"
#include "ConfigTransactions.h"
#include "Configurator.h"
#include "core/Identity.h"
#include "support/Dprintf.h"
#include "support/QdError.h"
#include "support/QdStream.h"

static const char* SEND_FN =
    "int QdConfigToShm::sendTransactionToConfigServer(QdConfigOutboundTx*)";

// The port of the configuration hosts' service: the master file's, else the
// service's default.
static int service_port(const QdMasterConfigRecord& rec) {
    return rec.config_port > 0 ? rec.config_port : qd_default_port(QD_MASTER_CONFIG_PORT);
}

// The credential service of a machine without a cluster file is the one
// its master file names.
static void use_master_credentials(const QdMasterConfigRecord& rec) {
    if (!rec.munge_socket.empty()) QdCredential::setSocket(rec.munge_socket.data());
}

int QdConfigToShm::sendTransactionToConfigServer(QdConfigOutboundTx* t) {
    dprintfx(0x80000, "There are %d machine(s).\n", t->hostCount());
    Configurator* proc = Configurator::theConfigurator;
    if (proc && (proc->flags & Configurator::FLAG_REGISTER)) t->attempt_limit = 5;
    use_master_credentials(*masterRecord);
    QdMachine* m = t->getFirstServer();
    if (!m) m = t->getNextServer();
    if (!m) {
        dprintfx(1, "%s: No server could be used to retrieve configuration data.\n", SEND_FN);
        return -1;
    }
    // This reference keeps the transaction alive past sendFrom(), since its attempt counters are
    // read afterwards.
    t->get_ref(SEND_FN);
    dprintfx(0x200000000L, "%s: Transaction[%p] reference count incremented to %d\n", SEND_FN,
             (void*)t, t->display_ref());
    t->sendFrom(m, service_port(*masterRecord));
    int attempts = t->attempts, limit = t->attempt_limit;
    // Traced before the release, because the object may be gone after it; hence the count minus
    // one.
    dprintfx(0x200000000L, "%s: Transaction[%p] reference count decremented to %d\n", SEND_FN,
             (void*)t, t->display_ref() - 1);
    t->rel_ref(SEND_FN);
    // Passing the limit means failure: with a limit of 5, five attempts still give 0 and a sixth
    // gives -1.
    if (attempts > limit) {
        dprintfx(1, "%s: No server could be used to retrieve configuration data.\n", SEND_FN);
        return -1;
    }
    return 0;
}

int QdConfigToShm::getBufferFromServer() {
    // Reference counted: the last release deletes it.
    RawConfigOutboundConfiguratorTx* t =
        new RawConfigOutboundConfiguratorTx(&buffers, masterRecord->config_hosts);
    t->get_ref(nullptr);
    int rc = sendTransactionToConfigServer(t);
    t->rel_ref(nullptr);
    return rc;
}

int QdConfigToShm::getRawConfigFromServer() {
    // The transaction accepts exactly eight buffers, slots 0 to 7, and the reads below use all of
    // them.
    buffers.resize(8);
    if (getBufferFromServer() != 0) {
        string t;
        dprintfToBuf(t, 1,
                     "%1$s: No Quendar daemon is available on the configuration hosts to provide "
                     "configuration data for this node.\n",
                     dprintf_command());
        throw new QdError(1, t.data());
    }
    initialize();
    // Slots are numbered in the order the buffers arrive, not in the order they are read here:
    // clusters sit in slot 5, classes in slot 0. The first failed read stops the chain.
    bool ok = readFromRawBuffer(QD_CLUSTER, buffers[5]) &&
              readFromRawBuffer(QD_MACHINE_GROUP, buffers[4]) &&
              readFromRawBuffer(QD_MCLUSTER, buffers[3]) &&
              readFromRawBuffer(QD_CLASS, buffers[0]) && readFromRawBuffer(QD_USER, buffers[1]) &&
              readFromRawBuffer(QD_GROUP, buffers[2]) &&
              readConfigStringFromRawBuffer(globalNonExpandableConfigStrings, buffers[6]) &&
              readConfigStringFromRawBuffer(globalExpandableConfigStrings, buffers[7]);
    if (!ok) {
        initialize();
        string t;
        dprintfToBuf(t, 1,
                     "%1$s: Failed to read configuration data from raw configuration buffers.\n",
                     dprintf_command());
        throw new QdError(1, t.data());
    }
    finish();
    emptyBuffers();
    return 0;
}

void QdConfigToShm::deregisterWithConfigHost() {
    dprintfx(0x80000, "Sending deregister transaction to config host\n");
    DeregisterHostTx* t = new DeregisterHostTx(masterRecord->config_hosts);
    t->get_ref(nullptr);
    use_master_credentials(*masterRecord);
    QdMachine* m = t->getFirstServer();
    if (!m) m = t->getNextServer();
    // Without a server nothing is sent and the withdrawal is dropped, with no error for the
    // caller.
    if (m) t->sendFrom(m, service_port(*masterRecord));
    dprintfx(0x80000, "Deregister transaction rc=%d\n", 1);
    t->rel_ref(nullptr);
}
