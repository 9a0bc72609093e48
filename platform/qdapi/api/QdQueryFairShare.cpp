/*
 * Queries the central manager for fair-share statistics of chosen users and groups. setRequest
 * collects the two name lists over one or more calls, and getObjs copies them into a request,
 * sends it and keeps the one statistics object that comes back. Each failure found before an
 * answer arrives is recorded as an error text, with *err left at QD_FAIR_SHARE_FAILED.
 */
#include "api/QdQueryFairShare.h"

#include <unistd.h>

#include "api/FairShare.h"
#include "api/FairShareTx.h"
#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/Identity.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

// Replaces the earlier names with copies; a null list leaves the vector empty.
static void take(std::vector<std::string>& into, char** list) {
    into.clear();
    for (char** p = list; p && *p; p++)
        into.emplace_back(*p);
}

int QdQueryFairShare::setRequest(int flags, char** list, int) {
    // A user call leaves the groups alone and the other way round, so both can be combined in one
    // query; QD_QUERY_ALL clears both.
    switch (flags) {
    case QD_QUERY_ALL:
        users_.clear();
        groups_.clear();
        return 0;
    case QD_QUERY_USER:
        take(users_, list);
        return 0;
    case QD_QUERY_GROUP:
        take(groups_, list);
        return 0;
    default:
        return -1;
    }
}

QdDataObject* QdQueryFairShare::getObjs(int daemon, char*, int* count, int* err) {
    *count = 0;
    *err = QD_FAIR_SHARE_FAILED;
    stats_.reset();
    const char* me = qd_program_name();
    string text;
    if (daemon != QD_CENTRAL_MANAGER) {
        qd_set_last_error(new QdError(
            1, qd_format(text, "%s: The fair-share query goes to the central manager only.\n", me)
                   .data()));
        return nullptr;
    }
    // Has to come before the test of theConfig, which the query needs to find the central manager.
    ApiProcess::create(1);
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        qd_set_last_error(new QdError(1, text.data()));
        return nullptr;
    }
    FairShareRequest r;
    r.operation = QD_FAIR_SHARE_OP_QUERY;
    r.user = qd_user_name(getuid());
    // The lists are copied, not moved, so the same request can be sent again by another getObjs.
    r.users = users_;
    r.groups = groups_;
    FairShareRequestOut t(std::move(r));
    string why;
    if (!qd_send_to_central_manager(&t, why)) {
        qd_set_last_error(new QdError(
            1, qd_format(text, "%s: The query could not be sent to Quend_negotiator: %s.\n", me,
                         why.data())
                   .data()));
        return nullptr;
    }
    *err = t.result();
    if (t.result() != 0) return nullptr;
    stats_ = t.takeStats();
    if (!stats_) return nullptr;
    *count = 1;
    // The query keeps ownership; the pointer ends with freeObjs or the next getObjs.
    return stats_.get();
}
