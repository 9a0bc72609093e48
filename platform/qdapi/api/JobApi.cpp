/*
 * Checks the arguments of the public job calls, brings job names into the daemons' form and sends
 * the result to the central manager as one command per record. Most calls run the same course:
 * check the version and configuration, canonicalize the identifiers, fill a reference-counted
 * parameter object, send it, and drop the reference. Calls that take several records stop at the
 * first failure, and what was sent before it is not taken back. Binding differs in that it reports
 * reservation results instead of a plain -1.
 */
#include "api/JobApi.h"

#include <strings.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/CmdParms.h"
#include "api/CommandObjects.h"
#include "api/QdApi.h"
#include "api/ReservationApi.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Reservation.h"
#include "model/ReservationId.h"
#include "model/ReservationRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/ProcId.h"
#include "support/QdError.h"

namespace {

// The error object is allocated here and handed on: to the caller through err, or to the
// last-error store when err is null. The result is -1 in both cases, so callers can return this
// call directly.
int fail(QdError** err, const string& text) {
    QdError* e = new QdError(1, text.data());
    if (err)
        *err = e;
    else
        qd_set_last_error(e);
    return -1;
}

// The version, then a process object with its configuration; -1 after
// filling err when the call cannot go on.
int ready(const char* call, int version, QdError** err) {
    // The order matters: the version is checked before any process object is made, and the
    // configuration can be looked at only after ApiProcess::create has run. Callers that get 0 may
    // use theConfig without a null check.
    const char* me = qd_program_name();
    string text;
    if (version != QD_API_VERSION)
        return fail(
            err, qd_format(text, "%s: %s: API version %d is not supported.\n", me, call, version));
    try {
        ApiProcess::create(1);
    } catch (QdError* e) {
        // The text is copied before the exception object that holds it is deleted.
        string t = e->text();
        delete e;
        return fail(err, t);
    }
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        return fail(err, text);
    }
    return 0;
}

// An identifier in the form the daemons name jobs and steps by; "" for a
// word that is no identifier.
std::string canonical(const char* word, bool& step) {
    // A negative proc marks a whole job. Host "a", cluster 12 and proc 3 give "a.12.3" with step
    // true; proc -1 gives "a.12" with step false. For a word that does not convert, step is left
    // as it was, so callers set it to false first.
    PROC_ID* id = ConvertToProcId(word);
    if (!id) return "";
    std::string out = std::string(id->from_host) + "." + std::to_string(id->cluster);
    step = id->proc >= 0;
    if (step) out += "." + std::to_string(id->proc);
    // The converted identifier and its host name belong to this function and come from the C
    // allocator, hence free and not delete. The host has already been copied into out.
    std::free(id->from_host);
    std::free(id);
    return out;
}

// What a request that went out came to: 0 taken, else -1 with err saying
// why.
template <class C, class P> int send(QdError** err, P* parms, const char* what) {
    // C is the command class and P its parameter class; what is only the verb used in the
    // messages. The parameters are borrowed: the caller keeps its reference and releases it
    // whatever comes back.
    const char* me = qd_program_name();
    string text;
    int rc;
    bool reached = false;
    string reason;
    try {
        C cmd{string(me)};
        rc = cmd.sendRoutedTransaction(parms);
        // The command object ends with the try block, so all that the messages below need is
        // copied out of it here.
        reached = cmd.reached();
        reason = cmd.reason();
    } catch (QdError* e) {
        string t = e->text();
        delete e;
        return fail(err, t);
    }
    if (rc == QD_REQUEST_SENT) return 0;
    if (rc == QD_REQUEST_REFUSED) {
        dprintfToBuf(text, 0x83, 1, 38,
                     "%1$s: You are not authorized to issue this command. Only the owner of the "
                     "job or the Quendar administrator may issue the %2$s command.\n",
                     me, me);
        return fail(err, text);
    }
    // What the schedd that kept the job said, when it said why.
    std::string why = reason.data();
    // The message adds its own period and newline, so those of the reason are removed first: "Job
    // is running.\n" becomes "Job is running". Only one period is dropped.
    while (!why.empty() && why.back() == '\n')
        why.pop_back();
    if (!why.empty() && why.back() == '.') why.pop_back();
    // Three outcomes are told apart, the most specific first: a reason was given, the manager was
    // reached but gave none, or it was not reached at all.
    if (reached && !why.empty())
        return fail(err, qd_format(text, "%s: The %s request was not carried out: %s.\n", me, what,
                                   why.c_str()));
    if (reached)
        return fail(err, qd_format(text,
                                   "%s: The %s request was not carried out: a Quend_schedd could "
                                   "not apply it.\n",
                                   me, what));
    return fail(err, qd_format(text,
                               "%s: The %s request was not carried out: the central manager "
                               "could not be reached.\n",
                               me, what));
}

// The new object starts with a reference under label; each caller pairs it with a rel_ref of the
// same label.
template <class P> P* new_parms(const char* label) {
    P* p = new P;
    p->get_ref(label);
    return p;
}

const char* const CALL_REF = "JobApi";

} // namespace

// Only steps[0] is used; further entries are not looked at. A whole-job identifier such as "a.12"
// is refused, because a modification needs one step.
int qd_modify(int version, QdError** err, QdModifyParam** records, char** steps) {
    if (ready("qd_modify", version, err) < 0) return -1;
    const char* me = qd_program_name();
    string text;
    bool is_step = false;
    std::string step = steps && steps[0] ? canonical(steps[0], is_step) : "";
    if (step.empty() || !is_step)
        return fail(err, qd_format(text, "%s: \"%s\" is not a valid job step identifier.\n", me,
                                   steps && steps[0] ? steps[0] : ""));
    if (!records || !records[0])
        return fail(err, qd_format(text, "%s: No modification was given.\n", me));
    // Each record travels as its own request. When the third of four fails, the first two have
    // already been sent and the fourth is never tried.
    for (QdModifyParam** r = records; *r; r++) {
        QdModifyParms* parms = new_parms<QdModifyParms>(CALL_REF);
        int rc = parms->setQdModifyParms((*r)->kind, (*r)->value, step.c_str());
        // setQdModifyParms returns nonzero for a record it cannot take. The error is then filled
        // here, while send fills it for a request that went wrong.
        if (rc == 0)
            rc = send<QdModifyCommand>(err, parms, "modify");
        else
            fail(err, qd_format(text, "%s: Modification %d is not known.\n", me, (*r)->kind));
        // The reference is dropped before rc is tested, so the failing path releases the
        // parameters too.
        parms->rel_ref(CALL_REF);
        if (rc != 0) return -1;
    }
    return 0;
}

// The position in the table is the method value, so the order of the words must not change: "rm"
// and "RM" both give 2. A null text never enters the loop and gives -1.
int preemptMethodEnum(const char* text) {
    static const char* const words[] = {"su", "vc", "rm", "sh", "uh"};
    for (int i = 0; text && i < (int)(sizeof words / sizeof *words); i++)
        if (!strcasecmp(text, words[i])) return i;
    return -1;
}

// Every record is checked and sent before the next one is looked at, so a bad identifier in a
// later record does not stop the earlier ones from going out.
int qd_preempt_jobs(int version, QdError** err, QdPreemptParam** records) {
    if (ready("qd_preempt_jobs", version, err) < 0) return -1;
    const char* me = qd_program_name();
    string text;
    if (!records || !records[0])
        return fail(err, qd_format(text, "%s: No preemption was given.\n", me));
    for (QdPreemptParam** r = records; *r; r++) {
        // The job list names jobs and steps alike; the parameters keep them
        // apart.
        std::vector<std::string> ids[2];
        for (char** w = (*r)->jobs; w && *w; w++) {
            bool is_step = false;
            std::string id = canonical(*w, is_step);
            if (id.empty())
                return fail(err, qd_format(text,
                                           "%s: \"%s\" is not a valid job or job step "
                                           "identifier.\n",
                                           me, *w));
            // Slot 0 collects steps and slot 1 whole jobs, the order in which the two lists are
            // passed on below.
            ids[is_step ? 0 : 1].push_back(id);
        }
        std::vector<char*> lists[2];
        // The pointers are taken only once ids is complete, since a later push_back could move the
        // strings and leave them dangling. A list without entries still holds its terminating
        // null, so neither list is passed as a null pointer.
        for (int i = 0; i < 2; i++) {
            for (std::string& id : ids[i])
                lists[i].push_back(id.data());
            lists[i].push_back(nullptr);
        }
        QdPreemptParms* parms = new_parms<QdPreemptParms>(CALL_REF);
        int rc = parms->setQdPreemptParms((QdPreemptType)(*r)->type, (*r)->method, (*r)->users,
                                          (*r)->hosts, lists[0].data(), lists[1].data());
        // Only a request the parameter object accepted is sent. Type 1 only selects the word
        // "resume" for the messages here.
        if (rc == 0)
            rc = send<QdPreemptCommand>(err, parms, (*r)->type == 1 ? "resume" : "preempt");
        else
            fail(err, qd_format(text,
                                "%s: The request names no job step, user or host, or an "
                                "unknown type or method.\n",
                                me));
        parms->rel_ref(CALL_REF);
        if (rc != 0) return -1;
    }
    return 0;
}

int qd_move_job(int version, QdError** err, QdMoveJobParam** records) {
    if (ready("qd_move_job", version, err) < 0) return -1;
    const char* me = qd_program_name();
    string text;
    if (!records || !records[0])
        return fail(err, qd_format(text, "%s: No job to move was given.\n", me));
    // ready has returned 0, so the configuration is known to exist.
    QdCluster* local = QdNetProcess::theConfig->cluster();
    for (QdMoveJobParam** r = records; *r; r++) {
        const char* cluster = (*r)->cluster ? (*r)->cluster : "";
        bool is_step = false;
        // A missing job becomes an empty string and fails the same test as an unreadable one. A
        // step identifier is refused as well, because only whole jobs move.
        std::string job = (*r)->job ? canonical((*r)->job, is_step) : "";
        if (job.empty() || is_step)
            return fail(err, qd_format(text, "%s: \"%s\" is not a valid job identifier.\n", me,
                                       (*r)->job ? (*r)->job : ""));
        string name(cluster);
        // The target must have a cluster stanza and must not be the local cluster. A null name was
        // turned into "" above, so it can be looked up and printed.
        if (!local->stanza("cluster", cluster) || isThisMyLocalCluster(name))
            return fail(err, qd_format(text,
                                       "%s: \"%s\" is no remote cluster of the multicluster "
                                       "configuration.\n",
                                       me, cluster));
        QdMoveJobParms* parms = new_parms<QdMoveJobParms>(CALL_REF);
        int rc = parms->setQdMoveJobParms(cluster, job.c_str());
        if (rc == 0) rc = send<QdMoveJobCommand>(err, parms, "move");
        parms->rel_ref(CALL_REF);
        if (rc != 0) return -1;
    }
    return 0;
}

// What the central manager answered a bind request with, as a reservation
// result: 1 done, -1 a job that is not the sender's (or no credential), 0
// a schedd that could not keep it, else the reservation's refusal.
static int bind_result(QdBindCommand& cmd, QdError** err, const char* rid) {
    const char* me = qd_program_name();
    string text;
    // This comes before the switch because without a reply there is no answer to interpret.
    if (!cmd.reached())
        return qd_reservation_fail(err, QD_RES_NO_ANSWER,
                                   qd_format(text, "%s: No answer from Quend_negotiator.\n", me));
    switch (cmd.answer()) {
    case QD_REQUEST_SENT:
        return QD_RES_OK;
    // Two refusals share the result QD_RES_NOT_PERMITTED and differ in their text: this one
    // concerns the ownership of the job steps, the later one the right to use the reservation.
    case QD_REQUEST_REFUSED:
        return qd_reservation_fail(
            err, QD_RES_NOT_PERMITTED,
            qd_format(text,
                      "%s: Only the owner of a job step or an administrator may bind it or "
                      "unbind it.\n",
                      me));
    case QD_RES_NOT_FOUND:
        return qd_reservation_fail(err, QD_RES_NOT_FOUND,
                                   qd_format(text, "%s: There is no reservation %s.\n", me, rid));
    case QD_RES_ENDED:
        return qd_reservation_fail(err, QD_RES_ENDED,
                                   qd_format(text, "%s: Reservation %s has ended.\n", me, rid));
    case QD_RES_NOT_PERMITTED:
        return qd_reservation_fail(
            err, QD_RES_NOT_PERMITTED,
            qd_format(text,
                      "%s: Only the owner of reservation %s, its users and the members of its "
                      "groups may bind job steps to it.\n",
                      me, rid));
    case QD_RES_NOT_STORED:
        return qd_reservation_fail(
            err, QD_RES_NOT_STORED,
            qd_format(text, "%s: The central manager cannot keep the binding.\n", me));
    // Catches the plain 0 of a request that was not applied as well as values without a case of
    // their own.
    default:
        return qd_reservation_fail(err, QD_RES_NOT_SERVED,
                                   qd_format(text,
                                             "%s: The bind request was not carried out: a "
                                             "Quend_schedd could not apply it.\n",
                                             me));
    }
}

// Failures come back as reservation results, so the start-up check is the reservation one and
// errors go through qd_reservation_fail, not fail.
int qd_bind(int version, QdError** err, QdBindParam** record) {
    int rc = qd_reservation_start(version, err);
    if (rc != QD_RES_OK) return rc;
    const char* me = qd_program_name();
    string text;
    // A single record is handled, unlike the calls above that walk a list. A null record pointer
    // and a null record are both reported as a missing job step.
    QdBindParam* r = record ? *record : nullptr;
    if (!r || !r->steps || !r->steps[0])
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: No job step was given.\n", me));
    if (r->method != 0 && r->method != QD_RES_FIRM && r->method != QD_RES_SOFT)
        return qd_reservation_fail(
            err, QD_RES_BAD_ARGUMENT,
            qd_format(text, "%s: %d is no binding method.\n", me, r->method));
    string rid;
    // An unbind request names no reservation: rid stays empty and r->reservation is ignored even
    // when it is set.
    if (!r->unbind) {
        int oid = -1;
        rid = r->reservation ? r->reservation : "";
        if (parseReservationIdType(rid.data()) == QD_RID_INVALID || formFullRid(rid, oid) != 0)
            return qd_reservation_fail(
                err, QD_RES_BAD_ARGUMENT,
                qd_format(text, "%s: \"%s\" is not a valid reservation identifier.\n", me,
                          r->reservation ? r->reservation : ""));
    }
    // The same split as for preemption: steps in slot 0, whole jobs in slot 1. One bad identifier
    // rejects the request before anything is sent.
    std::vector<std::string> ids[2];
    for (char** w = r->steps; *w; w++) {
        bool is_step = false;
        std::string id = canonical(*w, is_step);
        if (id.empty())
            return qd_reservation_fail(
                err, QD_RES_BAD_ARGUMENT,
                qd_format(text, "%s: \"%s\" is not a valid job or job step identifier.\n", me, *w));
        ids[is_step ? 0 : 1].push_back(id);
    }
    std::vector<char*> lists[2];
    for (int i = 0; i < 2; i++) {
        // The pointers refer into ids, which is complete by now and outlives the send.
        for (std::string& id : ids[i])
            lists[i].push_back(id.data());
        lists[i].push_back(nullptr);
    }
    QdBindParms* parms = new_parms<QdBindParms>(CALL_REF);
    rc = parms->setQdBindParms(rid.data(), r->unbind, r->method, lists[0].data(), lists[1].data());
    if (rc == 0) {
        // The answer is translated inside the block because bind_result reads it from cmd. An
        // exception becomes QD_RES_NOT_SERVED, and its text is used before the object is deleted.
        try {
            QdBindCommand cmd{string(me)};
            cmd.sendRoutedTransaction(parms);
            rc = bind_result(cmd, err, rid.data());
        } catch (QdError* e) {
            rc = qd_reservation_fail(err, QD_RES_NOT_SERVED, e->text());
            delete e;
        }
    } else {
        rc = qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                 qd_format(text, "%s: The bind request is incomplete.\n", me));
    }
    parms->rel_ref(CALL_REF);
    return rc;
}

int qd_release_user_hold(const char* job, QdError** err) {
    bool is_step = false;
    std::string id = job ? canonical(job, is_step) : "";
    const char* me = qd_program_name();
    string text;
    if (id.empty())
        return fail(err, qd_format(text, "%s: \"%s\" is not a valid job identifier.\n", me,
                                   job ? job : ""));
    // The one identifier goes into the step list or the job list, and the other list holds only
    // its terminator. For "a.12.3" the step list is {"a.12.3", null} and the job list {null}.
    char* words[] = {id.data(), nullptr};
    char* none[] = {nullptr};
    QdHoldParms* parms = new_parms<QdHoldParms>(CALL_REF);
    // The two null arguments leave the request without any other selection, so it reaches only the
    // job or step named here.
    int rc = parms->setQdHoldParms(QD_RELEASE_HOLD, nullptr, nullptr, is_step ? words : none,
                                   is_step ? none : words);
    if (rc == 0) rc = send<QdHoldCommand>(err, parms, "release");
    parms->rel_ref(CALL_REF);
    return rc == 0 ? 0 : -1;
}
