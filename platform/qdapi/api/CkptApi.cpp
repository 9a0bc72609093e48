/*
 * Carries out a checkpoint call for a client program: it checks the caller's record, sets up the
 * API process, sends one request to the schedd on the host named in the step id, and turns the
 * answer into a return code and a message in the record. Failures found on the way go through one
 * helper that stores the text and returns -1.
 */
#include "api/CkptApi.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "api/CkptTx.h"
#include "api/QdApi.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Process.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/ProcId.h"
#include "support/QdError.h"

namespace {

// The old message is freed before it is replaced, so msg must be null or a heap pointer on entry.
// Without a result record the text is dropped and only the return code tells the outcome.
void set_message(QdCkptParam* r, const string& text) {
    if (!r->result) return;
    std::free(r->result->msg);
    r->result->msg = strdup(text.data());
}

int fail(QdCkptParam* r, const string& text) {
    set_message(r, text);
    return -1;
}

} // namespace

int qd_is_Orvix() {
    return 0;
}

int qd_ckpt(QdCkptParam* r) {
    const char* me = qd_program_name();
    string text;
    if (!r) return -1;
    if (r->version != QD_API_VERSION)
        return fail(
            r, qd_format(text, "%s: qd_ckpt: API version %d is not supported.\n", me, r->version));
    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        // The error is thrown as a pointer, so its text is copied before the delete.
        string t = e->text();
        delete e;
        return fail(r, t);
    }
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        return fail(r, text);
    }
    PROC_ID* id = r->step ? ConvertToProcId(r->step) : nullptr;
    if (!id || id->proc < 0) {
        if (id) {
            std::free(id->from_host);
            std::free(id);
        }
        return fail(r, qd_format(text, "%s: \"%s\" is not a valid job step identifier.\n", me,
                                 r->step ? r->step : ""));
    }
    // The host is copied because it is still needed for sending after the id has been freed.
    std::string host = id->from_host;
    CkptRequest req;
    req.step = (host + "." + std::to_string(id->cluster) + "." + std::to_string(id->proc)).c_str();
    std::free(id->from_host);
    std::free(id);
    req.action = r->action;
    req.wait = r->wait ? 1 : 0;
    CkptRequestOut* t = new CkptRequestOut(req);
    // This reference keeps the transaction alive past the send, so that its answer can still be
    // read; it is released only after the copy below.
    t->get_ref(nullptr);
    string err;
    int sent = qd_send_to_host(t, host.c_str(), QD_SCHEDD_PORT, err);
    CkptAnswer a = t->answer();
    t->rel_ref(nullptr);
    if (!sent)
        return fail(r, qd_format(text, "The Quend_schedd on %s could not be reached: %s",
                                 host.c_str(), err.data()));
    set_message(r, a.text);
    // Without waiting, every non-zero result becomes -1, including 1, which has a meaning of its
    // own only in wait mode.
    if (!req.wait) return a.result == 0 ? 0 : -1;
    // The failed field is written only for result 0; with 1 or -1 it keeps what the caller had put
    // there.
    if (a.result == 0) r->failed = a.failed;
    return a.result == 0 || a.result == 1 ? a.result : -1;
}
