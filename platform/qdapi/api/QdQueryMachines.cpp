/*
 * Asks the negotiator for machines and turns each report of the answer into a QdMachine that the
 * query owns. getObjs sends the request, builds the list and returns its first entry; nextObj then
 * walks on from there until it returns null. Both share the position next_, which freeObjs sets
 * back to 0.
 */
#include "api/QdQueryMachines.h"

#include "api/MachineQueryTx.h"
#include "api/QdApi.h"
#include "api/QdQueryJobs.h"
#include "core/CentralManager.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

QdQueryMachines::QdQueryMachines() : process_(ApiProcess::createOrThrow()) {
    // Every machine carries what the central manager knows of it.
    request_.set(QF_MACHINE_STATUS, nullptr);
}

QdQueryMachines::~QdQueryMachines() {
    freeObjs();
}

int QdQueryMachines::setRequest(int flags, char** list, DataFilter, CmdType) {
    return request_.set(flags, list);
}

QdMachine* QdQueryMachines::nextObj() {
    return next_ < objs_.size() ? objs_[next_++].get() : nullptr;
}

void QdQueryMachines::freeObjs() {
    objs_.clear();
    next_ = 0;
}

QdMachine* QdQueryMachines::getObjs(int daemon, char* host, int* count, int* rc) {
    // Ends the machines of the previous answer, so pointers handed out earlier must no longer be
    // used.
    freeObjs();
    *count = 0;
    *rc = 0;
    MachineQueryOut t(request_);
    string why;
    int sent = 0;
    if (daemon == QD_CENTRAL_MANAGER)
        sent = qd_send_to_negotiator(&t, host, why);
    else
        why = string("daemon kind ") + daemon + " answers no machine query";
    if (!sent) {
        qd_record_not_sent("machine query", "Quend_negotiator", why);
        *rc = -1;
        return nullptr;
    }
    // A text may come with a refusal too, so it is recorded before the count is tested.
    if (!t.text().empty()) qd_set_last_error(new QdError(1, t.text().data()));
    if (t.count() < 0) {
        *rc = t.count();
        return nullptr;
    }
    objs_.reserve(t.machines().size());
    for (QdMachineReport& r : t.machines()) {
        auto m = std::make_unique<QdMachine>(r.name.data());
        m->scheddState = r.scheddState;
        m->status = r.status;
        objs_.push_back(std::move(m));
    }
    *count = (int)objs_.size();
    if (*count == 0) *rc = QD_QUERY_NOTHING;
    // Moves the position past the first machine, so the caller's next nextObj gives the second;
    // with an empty list it returns null.
    return nextObj();
}
