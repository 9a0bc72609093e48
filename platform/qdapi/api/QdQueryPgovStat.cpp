/*
 * Asks the startd of one host for the statistics of a set of steps and hands the records out one
 * by one. setRequest fills steps_, getObjs sends them and refills objs_, and nextObj moves the
 * cursor next_ through objs_. setRequest has to come first, as getObjs sends nothing while steps_
 * is empty. Returned pointers lead into objs_, so the next getObjs or freeObjs ends them.
 */
#include "api/QdQueryPgovStat.h"

#include "api/PgovStatQueryTx.h"
#include "api/QdApi.h"
#include "api/QdQueryJobs.h"
#include "core/CentralManager.h"
#include "core/Process.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

QdQueryPgovStat::QdQueryPgovStat() : process_(ApiProcess::createOrThrow()) {}

QdQueryPgovStat::~QdQueryPgovStat() = default;

int QdQueryPgovStat::setRequest(int flags, char** list, DataFilter, CmdType) {
    if (flags != QF_STEP_IDS || !list) return -1;
    steps_.clear();
    for (char** w = list; *w; w++)
        steps_.insert(string(*w));
    return 0;
}

PgovStat* QdQueryPgovStat::nextObj() {
    return next_ < objs_.size() ? &objs_[next_++] : nullptr;
}

void QdQueryPgovStat::freeObjs() {
    objs_.clear();
    next_ = 0;
}

PgovStat* QdQueryPgovStat::getObjs(int daemon, char* host, int* count, int* rc) {
    freeObjs();
    *count = 0;
    *rc = 0;
    if (steps_.size() == 0) {
        *rc = QD_QUERY_NOTHING;
        return nullptr;
    }
    PgovStatQueryOut t(steps_);
    string why;
    int sent = 0;
    if (daemon == QD_STARTD)
        sent = qd_send_to_host(&t, host, QD_STARTD_PORT, why);
    else
        why = string("daemon kind ") + daemon + " answers no statistics request";
    if (!sent) {
        string text;
        qd_format(text, "%s: The statistics request could not be sent to %s on %s: %s.\n",
                  qd_program_name(), "Quend_startd", host ? host : "", why.data());
        qd_set_last_error(new QdError(1, text.data()));
        *rc = -1;
        return nullptr;
    }
    *rc = t.result();
    if (*rc < 0) return nullptr;
    // A report without statistics still yields one default record, so the caller gets a pointer
    // and a count of 1.
    if (*rc > 0)
        objs_.push_back(PgovStat());
    else
        objs_ = t.stats();
    *count = (int)objs_.size();
    if (*count == 0) *rc = QD_QUERY_NOTHING;
    return nextObj();
}
