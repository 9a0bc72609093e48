/*
 * Carries the requests of the job command objects to a central manager. The public send methods of
 * the derived classes pass through sendTo, sendToCluster or sendRouted, which check the arguments
 * and choose the cluster, and these end in send, which runs the transaction. Calls refused by
 * those checks return QD_REQUEST_NOT_SENT without touching reached_ or answer_, so both still
 * describe the request before.
 */
#include "api/CommandObjects.h"

#include <cstdlib>

#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/QdError.h"

QdJobCommand::QdJobCommand(const string& program, int code)
    : code_(code), program_(program), process_(ApiProcess::createOrThrow()) {}

int QdJobCommand::verifyConfig() {
    return QdNetProcess::theConfig ? 0 : -1;
}

int QdJobCommand::sendTo(CmdParms* parms, int code, int daemon, const char* host) {
    if (!parms || daemon != QD_CENTRAL_MANAGER || host) return QD_REQUEST_NOT_SENT;
    return send(parms, code, nullptr);
}

// The cluster name goes two ways: through the environment for the library, and as an argument by
// which send picks the manager.
int QdJobCommand::sendToCluster(CmdParms* parms, int code, const string& cluster) {
    if (!parms || cluster.empty()) return QD_REQUEST_NOT_SENT;
    // The cluster list tells the library which cluster's manager is meant.
    setenv("QD_CLUSTER_LIST", cluster.data(), 1);
    int rc = send(parms, code, &cluster);
    setenv("QD_CLUSTER_LIST", "", 1);
    return rc;
}

int QdJobCommand::sendRouted(CmdParms* parms, int code) {
    if (!parms) return QD_REQUEST_NOT_SENT;
    string cluster = qd_routed_cluster();
    return send(parms, code, cluster.empty() ? nullptr : &cluster);
}

int QdCancelCommand::sendTransaction(Vector<string>* hosts) {
    if (!hosts) return QD_REQUEST_NOT_SENT;
    // QdCancelHostsParms is counted by reference: it is held under this name until the send is
    // over and given back with the same name, not deleted. The transaction inside send is gone by
    // then.
    QdCancelHostsParms* parms = new QdCancelHostsParms;
    parms->get_ref("QdCancelCommand::sendTransaction(Vector<string>*)");
    int rc = parms->setQdCancelHostsParms(*hosts) == 0
                 ? sendTo(parms, QD_FORCE_HOSTS_DOWN_TX, QD_CENTRAL_MANAGER, nullptr)
                 : QD_REQUEST_NOT_SENT;
    parms->rel_ref("QdCancelCommand::sendTransaction(Vector<string>*)");
    return rc;
}

// Every request leaves here: one attempt per central manager, in order,
// until one answers.
int QdJobCommand::send(CmdParms* parms, int code, const string* cluster) {
    JobCommandOut t(code, parms);
    string why;
    string name = cluster ? *cluster : string();
    // A cluster name that turns out to be the local cluster takes the same way as no name at all.
    int sent = cluster && !isThisMyLocalCluster(name) ? qd_send_to_cluster_manager(&t, name, why)
                                                      : qd_send_to_central_manager(&t, why);
    reached_ = sent != 0;
    if (!sent) return QD_REQUEST_NOT_SENT;
    int a = answer_ = t.answer();
    // Callers see three results only; another answer from the manager becomes QD_REQUEST_NOT_SENT
    // here, while answer() still gives it unchanged.
    return a == QD_REQUEST_SENT || a == QD_REQUEST_REFUSED ? a : QD_REQUEST_NOT_SENT;
}
