/*
 * Reads the fair share settings from a cluster configuration and sends save and reset requests to
 * the central manager. qd_fair_share checks the request, makes sure a configuration is loaded,
 * adds the caller's user name and path, then translates the manager's result into a return code
 * and message. Its failures pass through fail, which hands the error object to the caller or
 * records it as the last error.
 */
#include "api/FairShare.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "api/FairShareTx.h"
#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

static int positive(const char* v, int otherwise) {
    if (!v || !*v) return otherwise;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // The whole text must be a number from 1 to 1000000000: "12h" stops at 'h' and gives
    // otherwise. The upper limit keeps the cast to int exact and also turns away the value strtol
    // returns on overflow.
    return *end == '\0' && n > 0 && n <= 1000000000L ? (int)n : otherwise;
}

QdFairShareConfig QdFairShareConfig::of(const QdCluster* c) {
    QdFairShareConfig f;
    // Without a cluster the structure's own initial values are returned.
    if (!c) return f;
    f.totalShares = positive(c->value("FAIR_SHARE_TOTAL_SHARES"), 0);
    // A missing or unusable interval counts as 168 hours, which is 7 days.
    f.intervalHours = positive(c->value("FAIR_SHARE_INTERVAL"), 168);
    const char* type = c->value("SCHEDULER_TYPE");
    // A scheduler type that is missing or empty counts as BACKFILL.
    f.backfill = !type || !*type || !strcasecmp(type, "BACKFILL");
    for (const Stanza& s : c->stanzas()) {
        bool user = !strcasecmp(s.type().c_str(), "user");
        if (!user && strcasecmp(s.type().c_str(), "group")) continue;
        int shares = positive(s.value("fair_shares"), 0);
        // Users and groups are kept in separate maps, so equal names do not collide. A stanza
        // without a positive share count gets no entry, and a later stanza of the same kind and
        // name replaces the earlier count.
        if (shares > 0) (user ? f.users : f.groups)[s.name()] = shares;
    }
    return f;
}

int qd_core_span_support(const QdCluster* c) {
    return c ? c->coreSpanSupport() : 0;
}

static int fail(QdError** err, int result, const string& text) {
    QdError* e = new QdError(1, text.data());
    // The error object has one taker: the caller when err is given, otherwise the last-error
    // store.
    if (err)
        *err = e;
    else
        qd_set_last_error(e);
    return result;
}

int qd_fair_share(int version, QdError** err, QD_FAIRSHARE_PARMS* parms) {
    const char* me = qd_program_name();
    string text;
    if (version != QD_API_VERSION)
        return fail(
            err, QD_FAIR_SHARE_FAILED,
            qd_format(text, "%s: qd_fair_share: API version %d is not supported.\n", me, version));
    if (!parms ||
        (parms->operation != QD_FAIR_SHARE_SAVE && parms->operation != QD_FAIR_SHARE_RESET))
        return fail(err, QD_FAIR_SHARE_FAILED,
                    qd_format(text, "%s: qd_fair_share: the request is not valid.\n", me));
    // A save needs a directory, but a reset may come without a file; its path is then sent empty.
    const char* path = parms->operation == QD_FAIR_SHARE_SAVE ? parms->savedir : parms->savedfile;
    if (parms->operation == QD_FAIR_SHARE_SAVE && (!path || !*path))
        return fail(err, QD_FAIR_SHARE_FAILED,
                    qd_format(text, "%s: qd_fair_share: no directory to save in.\n", me));
    // Must come before theConfig is tested, as the process object is what brings the configuration
    // in.
    ApiProcess::create(1);
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        return fail(err, QD_FAIR_SHARE_FAILED, text);
    }
    FairShareRequest r;
    r.operation =
        parms->operation == QD_FAIR_SHARE_SAVE ? QD_FAIR_SHARE_OP_SAVE : QD_FAIR_SHARE_OP_RESET;
    r.user = qd_user_name(getuid());
    // The request names the user by name and not by number, so a uid without a name ends here,
    // before anything is sent.
    if (r.user.empty())
        return fail(err, QD_FAIR_SHARE_FAILED,
                    qd_format(text, "%s: user id %d has no name in the password file.\n", me,
                              (int)getuid()));
    r.path = path ? path : "";
    // The request is moved into the transaction; r must not be read after this.
    FairShareRequestOut t(std::move(r));
    string why;
    if (!qd_send_to_central_manager(&t, why))
        return fail(err, QD_FAIR_SHARE_FAILED,
                    qd_format(text, "%s: The request could not be sent to Quend_negotiator: %s.\n",
                              me, why.data()));
    // Success can still leave an object in *err, holding the manager's report, so callers must
    // judge by the return value and not by err.
    if (t.result() == QD_FAIR_SHARE_DONE) {
        // What a save reports goes to the caller as well.
        if (err && !t.text().empty())
            *err = new QdError(0, qd_format(text, "%s: %s\n", me, t.text().data()).data());
        return 0;
    }
    if (t.result() == QD_FAIR_SHARE_NOT_ADMIN) {
        dprintfToBuf(
            text, 0x83, 1, 18,
            "%1$s: 2512-025 Only the Quendar administrator is permitted to issue this command.\n",
            me);
        return fail(err, t.result(), text);
    }
    // Negative results reach the caller unchanged, while others, such as 5, become
    // QD_FAIR_SHARE_FAILED. The number is put in the message only when the manager sent no text.
    if (t.text().empty())
        return fail(
            err, t.result() < 0 ? t.result() : QD_FAIR_SHARE_FAILED,
            qd_format(text, "%s: Quend_negotiator refused the request (%d).\n", me, t.result()));
    return fail(err, t.result() < 0 ? t.result() : QD_FAIR_SHARE_FAILED,
                qd_format(text, "%s: %s\n", me, t.text().data()));
}
