/*
 * Job commands check their arguments here and pass their parameters on to one common send
 * function. Constructing a command first obtains the shared process object, which also loads the
 * configuration. The send functions then answer with a request code, and unusable arguments give
 * QD_REQUEST_NOT_SENT.
 */
#include "CommandObjects.h"

#include <cstdlib>
#include <new>

#include "Process.h"
#include "QdError.h"

QdJobCommand::QdJobCommand(const string& program, int code)
    : code_(code), program_(program), process_(nullptr) {
    try {
        process_ = ApiProcess::create(1);
    } catch (const std::bad_alloc&) {
        process_ = nullptr;
    }
    if (!process_) throw new QdError(1, "The process object could not be created.");
}

// The process object can exist without a configuration, because a failed load does not stop its
// creation.
int QdJobCommand::verifyConfig() { return QdNetProcess::theConfig ? 0 : -1; }

int QdJobCommand::sendTo(CmdParms* parms, int code, int daemon, const char* host) {
    // Only the central manager can be addressed, and a named host is refused even for it.
    if (!parms || daemon != QD_CENTRAL_MANAGER || host) return QD_REQUEST_NOT_SENT;
    return send(parms, code);
}

int QdJobCommand::sendToCluster(CmdParms* parms, int code, const string& cluster) {
    if (!parms || cluster.empty()) return QD_REQUEST_NOT_SENT;
    // The cluster list tells the library which cluster's manager is meant.
    setenv("QD_CLUSTER_LIST", cluster.data(), 1);
    int rc = send(parms, code);
    // Emptied again so that the choice of cluster does not carry over to the next request.
    setenv("QD_CLUSTER_LIST", "", 1);
    return rc;
}

int QdCancelCommand::sendTransaction(Vector<string>* hosts) {
    if (!hosts) return QD_REQUEST_NOT_SENT;
    QdCancelHostsParms* parms = new QdCancelHostsParms;
    // This function's own reference holds parms through the send, and both outcomes reach the
    // matching rel_ref.
    parms->get_ref("QdCancelCommand::sendTransaction(Vector<string>*)");
    int rc = parms->setQdCancelHostsParms(*hosts) == 0
                 ? sendTo(parms, QD_FORCE_HOSTS_DOWN_TX, QD_CENTRAL_MANAGER, nullptr)
                 : QD_REQUEST_NOT_SENT;
    parms->rel_ref("QdCancelCommand::sendTransaction(Vector<string>*)");
    return rc;
}

// Every request leaves here. Until the transport carries transactions, none
// is sent.
int QdJobCommand::send(CmdParms*, int) { return QD_REQUEST_NOT_SENT; }
