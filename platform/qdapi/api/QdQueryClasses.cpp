/*
 * Runs a class query and keeps its answer for iteration. getObjs drops the former objects, picks a
 * route, sends the transaction and takes over the decoded list; nextObj then walks it by an index
 * that freeObjs resets.
 */
#include "api/QdQueryClasses.h"

#include "api/CommandObjects.h"
#include "api/QdApi.h"
#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Process.h"
#include "core/QueryTx.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

QdQueryClasses::QdQueryClasses() : process_(ApiProcess::createOrThrow()) {}

QdQueryClasses::~QdQueryClasses() {
    freeObjs();
}

int QdQueryClasses::setRequest(int flags, char** list, int) {
    return request_.set(flags, list);
}

QdDataObject* QdQueryClasses::nextObj() {
    return next_ < objs_.size() ? objs_[next_++].get() : nullptr;
}

void QdQueryClasses::freeObjs() {
    objs_.clear();
    next_ = 0;
}

QdDataObject* QdQueryClasses::getObjs(int daemon, char* host, int* count, int* err) {
    freeObjs();
    *count = 0;
    *err = 0;
    // A routed cluster takes precedence: host is looked at only when none is named.
    string cluster = qd_routed_cluster();
    bool remote = !cluster.empty();
    ClassQueryOut t(request_);
    string why;
    int sent = 0;
    // A wrong daemon kind leaves sent at 0 with a reason, and so ends in the same failure path as
    // a failed send.
    if (daemon != QD_CENTRAL_MANAGER)
        why = string("daemon kind ") + daemon + " answers no class query";
    else if (remote)
        sent = qd_send_to_cluster_manager(&t, cluster, why);
    else
        sent = host ? qd_send_to_host(&t, host, QD_NEGOTIATOR_PORT, why)
                    : qd_send_to_central_manager(&t, why);
    if (!sent) {
        qd_record_not_sent("class query", "Quend_negotiator", why);
        *err = -1;
        return nullptr;
    }
    // The daemon's text is recorded before the count is checked, so it is kept with a refusal and
    // with a good answer alike.
    if (!t.text().empty()) qd_set_last_error(new QdError(1, t.text().data()));
    if (t.count() < 0) {
        *err = t.count();
        return nullptr;
    }
    objs_.swap(t.classes());
    *count = (int)objs_.size();
    return nextObj();
}
