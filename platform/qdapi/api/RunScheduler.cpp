/*
 * Asks the negotiator to run the scheduling cycle now and turns its answer into a return code and
 * an error text. qd_run_scheduler checks the API version, sets up the process and its
 * configuration, finds the caller's name and only then sends the transaction. Failures after that
 * come either from sending or from the answer code.
 */
#include "api/RunScheduler.h"

#include <unistd.h>

#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

RunSchedulerCommandOut::RunSchedulerCommandOut(const string& user)
    : OutboundTransAction(QD_RUN_SCHEDULER_TX, QD_STREAM_SOCKET), user_(user) {}

// Sends the user and reads one int. The status is 1 only when the answer arrived; otherwise
// answer_ may still hold its initial -99.
void RunSchedulerCommandOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string u = user_;
    status = s && s->route(u) && s->endofrecord(TRUE) && s->decode() && s->route(answer_) ? 1 : 0;
}

static QdError* error_of(const string& text) {
    return new QdError(1, text.data());
}

// Hands the new error to the caller through err, or stores it as the last error when err is null.
// It returns -1 so that callers can return its result directly.
static int fail(QdError** err, const string& text) {
    if (err)
        *err = error_of(text);
    else
        qd_set_last_error(error_of(text));
    return -1;
}

int qd_run_scheduler(int version, QdError** err) {
    const char* me = qd_program_name();
    string text;
    if (version != QD_API_VERSION)
        return fail(err, qd_format(text, "%s: qd_run_scheduler: API version %d is not supported.\n",
                                   me, version));
    ApiProcess::create(1);
    // Tested after create, since the process object has to be set up before its configuration can
    // be looked at.
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        return fail(err, text);
    }
    // The name comes from the real user id rather than the environment, as the negotiator compares
    // it with the sender.
    string user = qd_user_name(getuid());
    if (user.empty())
        return fail(err, qd_format(text, "%s: user id %d has no name in the password file.\n", me,
                                   (int)getuid()));
    RunSchedulerCommandOut t(user);
    string why;
    if (!qd_send_to_central_manager(&t, why))
        return fail(err,
                    qd_format(text, "%s: The request could not be sent to Quend_negotiator: %s.\n",
                              me, why.data()));
    // Reached only after a successful send, so the answer is meaningful here.
    switch (t.answer()) {
    case QD_RUN_SCHEDULER_DONE:
        return 0;
    case QD_RUN_SCHEDULER_NOT_ADMIN:
        dprintfToBuf(
            text, 0x83, 1, 18,
            "%1$s: 2512-025 Only the Quendar administrator is permitted to issue this command.\n",
            me);
        return fail(err, text);
    case QD_RUN_SCHEDULER_FORGED:
        return fail(err, qd_format(text,
                                   "%s: Quend_negotiator refused the request: it names user %s, "
                                   "who did not send it.\n",
                                   me, user.data()));
    default:
        return fail(err, qd_format(text, "%s: Quend_negotiator could not run the scheduler (%d).\n",
                                   me, t.answer()));
    }
}
