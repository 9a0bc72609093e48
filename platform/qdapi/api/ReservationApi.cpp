// The reservation calls: each turns its record into one request to the
// central manager (ReservationTx.h) and gives back the result.
#include "api/ReservationApi.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "api/JobApi.h"
#include "api/QdApi.h"
#include "api/ReservationTx.h"
#include "api/SubmitApi.h"
#include "core/Admin.h"
#include "core/CentralManager.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Process.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobManagement.h"
#include "model/ReservationId.h"
#include "model/ReservationRequest.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"

// Callers can print the text without a check: a number outside the enum, such as -12, gives
// QD_RES_UNKNOWN and not null.
const char* reservation_rc(int result) {
    switch (result) {
    case QD_RES_OK:
        return "QD_RES_OK";
    case QD_RES_BAD_VERSION:
        return "QD_RES_BAD_VERSION";
    case QD_RES_BAD_ARGUMENT:
        return "QD_RES_BAD_ARGUMENT";
    case QD_RES_NOT_PERMITTED:
        return "QD_RES_NOT_PERMITTED";
    case QD_RES_NOT_FOUND:
        return "QD_RES_NOT_FOUND";
    case QD_RES_NO_ANSWER:
        return "QD_RES_NO_ANSWER";
    case QD_RES_NOT_SERVED:
        return "QD_RES_NOT_SERVED";
    case QD_RES_NO_CONFIG:
        return "QD_RES_NO_CONFIG";
    case QD_RES_FORGED:
        return "QD_RES_FORGED";
    case QD_RES_NOT_STORED:
        return "QD_RES_NOT_STORED";
    case QD_RES_NODES_UNAVAILABLE:
        return "QD_RES_NODES_UNAVAILABLE";
    case QD_RES_NOT_SUPPORTED:
        return "QD_RES_NOT_SUPPORTED";
    case QD_RES_START_PASSED:
        return "QD_RES_START_PASSED";
    case QD_RES_ENDED:
        return "QD_RES_ENDED";
    case QD_RES_BAD_CHANGE:
        return "QD_RES_BAD_CHANGE";
    default:
        return "QD_RES_UNKNOWN";
    }
}

// The common way out of the calls here: result comes back unchanged, so a caller can report and
// return in one statement. The text goes to *err, or becomes the last error when err is null. An
// empty text leaves both as they were.
int qd_reservation_fail(QdError** err, int result, const string& text) {
    if (!text.empty()) {
        QdError* e = new QdError(1, text.data());
        if (err) {
            // The earlier error is deleted, so *err must be null or a QdError made with new when a
            // call begins.
            delete *err;
            *err = e;
        } else {
            qd_set_last_error(e);
        }
    }
    return result;
}

// Runs first in each call that talks to the central manager. It settles the version, the process
// object and the configuration, so that the later steps need not check them again.
int qd_reservation_start(int version, QdError** err) {
    string text;
    const char* me = qd_program_name();
    if (version != QD_API_VERSION)
        return qd_reservation_fail(
            err, QD_RES_BAD_VERSION,
            qd_format(text, "%s: API version %d is not supported.\n", me, version));
    // The process object is made before theConfig is looked at. Without a configuration the call
    // ends here and no request goes out.
    ApiProcess::create(1);
    if (!QdNetProcess::theConfig) {
        dprintfToBuf(text, 0x83, 1, 16, "%1$s: 2512-023 Could not obtain configuration data.\n",
                     me);
        text += ApiProcess::configErrorLine(me);
        return qd_reservation_fail(err, QD_RES_NO_CONFIG, text);
    }
    return QD_RES_OK;
}

// Completes r with the user and host of this process, sends it as transaction code and leaves the
// reply in a. Callers fill in only what is particular to their request. The return value is the
// central manager's own result, or a local one when the request never got an answer.
int qd_reservation_request(int code, QdReservationRequest& r, QdReservationAnswer& a,
                           QdError** err) {
    string text;
    const char* me = qd_program_name();
    // getuid gives the real user id, so a set-uid program sends the name of the user who started
    // it. An id without a name stops the request before it is sent.
    r.user = qd_user_name(getuid());
    if (r.user.empty())
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text,
                                             "%s: user id %d has no name in the password file.\n",
                                             me, (int)getuid()));
    // The local host name is used only while OfficialHostname is empty.
    r.host = OfficialHostname.empty() ? NetProcess::localHostName() : OfficialHostname;
    ReservationOut t(code, r);
    string why;
    if (!qd_send_to_central_manager(&t, why))
        return qd_reservation_fail(
            err, QD_RES_NO_ANSWER,
            qd_format(text, "%s: No answer from Quend_negotiator: %s.\n", me, why.data()));
    a = t.answer();
    // The central manager's text, for the user, under the command's name.
    if (!a.text.empty()) a.text = string(me) + ": " + a.text;
    // A text that comes with QD_RES_OK is stored as well, so a filled *err does not by itself mean
    // failure; callers have to test the result.
    return qd_reservation_fail(err, a.result, a.text);
}

// Replaces the contents of out with the words of a list ended by a null pointer, and returns how
// many there are. A null list counts as an empty one and leaves out empty.
int qd_reservation_words(Vector<string>& out, char** list) {
    out.clear();
    for (; list && *list; list++)
        out.insert(string(*list));
    return out.size();
}

// Reads one host per line, for the make and the change call alike. Blank lines and lines whose
// first visible character is # are skipped. A # further along is kept as part of the name.
int qd_reservation_host_file(const char* path, Vector<string>& hosts, QdError** err) {
    string text;
    // A null path is replaced here because the stream's constructor must not be given a null
    // pointer; the next test then refuses it.
    std::ifstream in(path ? path : "");
    if (!path || !in)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: The host file %s cannot be read.\n",
                                             qd_program_name(), path ? path : ""));
    // Cleared only once the file is open, so a file that cannot be read leaves the caller's list
    // as it was.
    hosts.clear();
    for (std::string line; std::getline(in, line);) {
        size_t b = line.find_first_not_of(" \t\r");
        if (b == std::string::npos || line[b] == '#') continue;
        size_t e = line.find_last_not_of(" \t\r");
        // Blanks, tabs and the carriage return of a DOS line end are cut from both sides. For two
        // blanks, node1, a blank and a carriage return, b is 2 and e is 6, so the five characters
        // of node1 are kept.
        hosts.insert(string(line.substr(b, e - b + 1).c_str()));
    }
    // A file holding only blank and # lines is an error, so callers that get QD_RES_OK have at
    // least one host.
    if (hosts.size() == 0)
        return qd_reservation_fail(
            err, QD_RES_BAD_ARGUMENT,
            qd_format(text, "%s: The host file %s names no host.\n", qd_program_name(), path));
    return QD_RES_OK;
}

// The refusal is made on this side: the request is not sent to the central manager.
int qd_reservation_not_supported(QdError** err, const char* what) {
    string text;
    return qd_reservation_fail(err, QD_RES_NOT_SUPPORTED,
                               qd_format(text, "%s: %s is not supported by this central manager.\n",
                                         qd_program_name(), what));
}

// Submits the job command file with every step in user hold, so that none
// starts before the reservation takes them; its id (host.jobid) in job.
int qd_reservation_submit_held(const char* path, std::string& job, QdError** err) {
    string text;
    const char* me = qd_program_name();
    if (!path || !*path)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: No job command file was named.\n", me));
    SubmitEnvironment env;
    // An error returned here belongs to this function. Its text is handed on under the caller's
    // err and the object is then deleted.
    if (QdError* e = SubmitEnvironment::fromProcess(env)) {
        int rc = qd_reservation_fail(err, QD_RES_BAD_ARGUMENT, e->text());
        delete e;
        return rc;
    }
    QdError* parse_error = nullptr;
    Job* parsed = JobCommandFile::read(path, env, &parse_error);
    if (!parsed) {
        int rc = qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                     parse_error ? parse_error->text() : string(""));
        delete parse_error;
        return rc;
    }
    ContextList<Step>::Link* c;
    StepList* l = parsed->stepList();
    // The hold is set on the parsed steps, before the job is submitted. Set afterwards, it could
    // come too late for a step that had already started.
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
        if (StepVars* v = st->stepVars()) v->hold = StepVars::USER_HOLD;
    JobManagement* m = nullptr;
    Job* queued = nullptr;
    QdError* e = nullptr;
    // A zero return without a queued job counts as a failure too, since the id below is built from
    // queued. If no error object came back, the text is empty and *err stays as it was.
    if (qd_submit_parsed(parsed, &m, &queued, nullptr, nullptr, &e) != 0 || !queued) {
        int rc = qd_reservation_fail(err, QD_RES_BAD_ARGUMENT, e ? e->text() : string(""));
        delete e;
        delete m;
        return rc;
    }
    delete e;
    // Built before m is deleted; queued is not used after that. Host h1 and job number 42 give
    // h1.42.
    job = std::string(queued->scheddHost.data()) + "." + std::to_string(queued->number);
    delete m;
    return QD_RES_OK;
}

// The steps of job bound to the new reservation id and let go; what was
// done told in *err.
int qd_reservation_take_job(const std::string& job, const string& id, QdError** err) {
    string text;
    const char* me = qd_program_name();
    // The bind record takes writable char pointers, so the job and the reservation id are copied
    // into local strings. Both must live until qd_bind returns. The step list names the whole job
    // and ends with a null pointer.
    std::string j = job;
    char* steps[] = {j.data(), nullptr};
    std::string rid = id.data();
    QdBindParam b{steps, rid.data(), 0, 0};
    QdBindParam* bp = &b;
    QdError* e = nullptr;
    int rc = qd_bind(QD_API_VERSION, &e, &bp);
    delete e;
    e = nullptr;
    // The hold is released only after a successful bind. In the other order a step could start
    // outside the reservation; if the bind fails, the release is not tried and the steps remain
    // held.
    if (rc == QD_RES_OK && qd_release_user_hold(job.c_str(), &e) != 0) rc = QD_RES_NOT_SERVED;
    delete e;
    if (rc != QD_RES_OK)
        return qd_reservation_fail(
            err, rc,
            qd_format(text,
                      "%s: The job %s was submitted, but its steps could not be bound to "
                      "reservation %s; they stay in user hold.\n",
                      me, job.c_str(), id.data()));
    // What the command shows after its success line.
    QdError* info = new QdError(0, qd_format(text,
                                             "%s: The job \"%s\" has been submitted; its steps "
                                             "are bound to the reservation.\n",
                                             me, job.c_str())
                                       .data());
    // This message goes with QD_RES_OK and replaces what *err held before. Without an err it is
    // dropped and not made the last error, as it reports no failure.
    if (err) {
        delete *err;
        *err = info;
    } else {
        delete info;
    }
    return QD_RES_OK;
}

// Clears a record the caller already owns; it allocates none. It has to run before the fields are
// set, since it wipes them. Afterwards the optional pointers are null, which qd_make_reservation
// reads as not given. data_type is then 0, a code that selects no nodes, so the caller must still
// choose one.
int qd_init_reservation_param(int, QdError**, RESERVATION_PARAM** param) {
    if (!param || !*param) return QD_RES_BAD_ARGUMENT;
    std::memset(*param, 0, sizeof(RESERVATION_PARAM));
    return QD_RES_OK;
}

// Checks the caller's record, translates it into a request, sends it and returns the new
// identifier in p->ids. A job command file takes two more steps: its job is submitted in hold
// before the request, because the request names one of its steps, and is bound after it, because
// the bind needs the new identifier.
int qd_make_reservation(int version, QdError** err, RESERVATION_PARAM** param) {
    int rc = qd_reservation_start(version, err);
    if (rc != QD_RES_OK) return rc;
    string text;
    const char* me = qd_program_name();
    RESERVATION_PARAM* p = param ? *param : nullptr;
    if (!p)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: No reservation was given.\n", me));
    QdReservationRequest r;
    if (p->recurrence) {
        // The schedule travels as crontab text. An empty text means that a field of the record had
        // no values.
        r.recurrence = crontab_text(p->recurrence).c_str();
        if (r.recurrence.empty())
            return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                       qd_format(text, "%s: The schedule is not valid.\n", me));
    }
    // A series without a first occurrence starts with the schedule's next.
    r.start = p->recurrence && !p->start_time ? 0 : cvt_dateTime_to_utc(p->start_time, me);
    // Only a negative time is refused, so the 0 of a series without a first occurrence passes.
    if (r.start < 0)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: \"%s\" is no start time.\n", me,
                                             p->start_time ? p->start_time : ""));
    r.duration = p->duration;
    // Starts as the caller's code. The two file forms change it below, because their files are
    // read on this side and the central manager gets a host list or a job step instead.
    r.nodeCode = p->data_type;
    std::string jcf_job;
    switch (p->data_type) {
    case RESERVATION_BY_NODE:
        // Missing data becomes a count of 0, which is sent on and not refused here.
        r.nodeCount = p->data ? *(int*)p->data : 0;
        break;
    case RESERVATION_BY_HOSTLIST:
        qd_reservation_words(r.hosts, (char**)p->data);
        break;
    case RESERVATION_BY_HOSTFILE:
        if ((rc = qd_reservation_host_file((const char*)p->data, r.hosts, err)) != QD_RES_OK)
            return rc;
        // The names are now in r.hosts, so from here on the request is the same as one made with a
        // host list.
        r.nodeCode = RESERVATION_BY_HOSTLIST;
        break;
    case RESERVATION_BY_JOBSTEP:
        if (!p->data || !*(const char*)p->data)
            return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                       qd_format(text, "%s: No job step was given.\n", me));
        r.step = (const char*)p->data;
        break;
    case RESERVATION_BY_JCF:
        // Submitted held: its first step chooses the nodes; on success all
        // its steps are bound and let go, else they stay held.
        if ((rc = qd_reservation_submit_held((const char*)p->data, jcf_job, err)) != QD_RES_OK)
            return rc;
        // Steps are numbered from 0, so job h1.42 is represented by its first step, h1.42.0.
        r.step = (jcf_job + ".0").c_str();
        r.nodeCode = RESERVATION_BY_JOBSTEP;
        break;
    case RESERVATION_BY_CS_CNODES:
        return qd_reservation_not_supported(err, "Reserving Core Span compute nodes");
    default:
        return qd_reservation_fail(
            err, QD_RES_BAD_ARGUMENT,
            qd_format(text, "%s: Request data code %d selects no nodes.\n", me, p->data_type));
    }
    r.mode = p->mode;
    qd_reservation_words(r.users, p->users);
    qd_reservation_words(r.groups, p->groups);
    if (p->group) r.group = p->group;
    // Only a series can expire; a one-time reservation ends with its duration.
    if (p->expiration && !p->recurrence)
        return qd_reservation_fail(
            err, QD_RES_BAD_ARGUMENT,
            qd_format(text, "%s: A one-time reservation has no expiration.\n", me));
    // The conversion runs only when an expiration was given; otherwise r.expiration keeps its
    // initial value.
    if (p->expiration && (r.expiration = cvt_dateTime_to_utc(p->expiration, me)) < 0)
        return qd_reservation_fail(
            err, QD_RES_BAD_ARGUMENT,
            qd_format(text, "%s: \"%s\" is no expiration time.\n", me, p->expiration));
    r.provision = p->provision;
    if (p->machine_type) r.machineType = p->machine_type;
    QdReservationAnswer a;
    if ((rc = qd_reservation_request(QD_MAKE_RESERVATION_TX, r, a, err)) != QD_RES_OK) {
        if (!jcf_job.empty()) {
            // The text is copied first, because qd_reservation_fail deletes the old *err. The user
            // then sees the reason for the refusal followed by the note about the held job.
            string before = err && *err ? (*err)->text() : string("");
            qd_reservation_fail(err, rc,
                                qd_format(text, "%s%s: The job %s stays in user hold.\n",
                                          before.data(), me, jcf_job.c_str()));
        }
        return rc;
    }
    // Comes after the request because a.id exists only in its answer. jcf_job is empty for the
    // other node selections, which skip this step.
    if (!jcf_job.empty() && (rc = qd_reservation_take_job(jcf_job, a.id, err)) != QD_RES_OK)
        return rc;
    // Two zeroed slots: the identifier and the null pointer that ends the list. Both the array and
    // the string come from malloc memory, so the caller releases them with free.
    p->ids = (char**)std::calloc(2, sizeof(char*));
    if (!p->ids || !(p->ids[0] = strdup(a.id.data()))) {
        // p->ids may be null here if the first allocation failed, which free accepts. Resetting
        // the field keeps the caller from using a released array.
        std::free(p->ids);
        p->ids = nullptr;
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: Out of memory.\n", me));
    }
    return QD_RES_OK;
}

// Gathers the caller's changes, in their order, into one request for one reservation. The first
// change that cannot be read ends the call, so the central manager gets the whole list or none of
// it. As in qd_make_reservation, a job command file is submitted in hold first and bound after the
// answer.
int qd_change_reservation(int version, QdError** err, char** id, RESERVATION_CHANGE** changes) {
    int rc = qd_reservation_start(version, err);
    if (rc != QD_RES_OK) return rc;
    string text;
    const char* me = qd_program_name();
    QdReservationRequest r;
    std::string jcf_job;
    r.id = id && *id ? *id : "";
    if (formFullRid(r.id) < 0)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: \"%s\" is no reservation identifier.\n", me,
                                             id && *id ? *id : ""));
    // The list ends with a null pointer; a null list sends a request without changes.
    for (RESERVATION_CHANGE** c = changes; c && *c; c++) {
        QdReservationChange ch;
        ch.type = (*c)->type;
        void* d = (*c)->data;
        switch (ch.type) {
        case RESERVATION_START_TIME:
            ch.time = cvt_dateTime_to_utc((const char*)d, me);
            if (ch.time < 0)
                return qd_reservation_fail(
                    err, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "%s: \"%s\" is no start time.\n", me, d ? (char*)d : ""));
            break;
        case RESERVATION_ADD_START_TIME:
        case RESERVATION_DURATION:
        case RESERVATION_ADD_DURATION:
        case RESERVATION_BY_NODE:
        case RESERVATION_ADD_NUM_NODE:
        case RESERVATION_MODE_SHARED:
        case RESERVATION_MODE_REMOVE_ON_IDLE:
        case RESERVATION_BINDING_METHOD:
        case RESERVATION_OCCURRENCE_ONLY:
            // These changes carry a pointer to an int, and a null pointer counts as 0.
            ch.value = d ? *(int*)d : 0;
            break;
        case RESERVATION_BY_HOSTLIST:
        case RESERVATION_ADD_HOSTS:
        case RESERVATION_DEL_HOSTS:
        case RESERVATION_USERLIST:
        case RESERVATION_ADD_USERS:
        case RESERVATION_DEL_USERS:
        case RESERVATION_GROUPLIST:
        case RESERVATION_ADD_GROUPS:
        case RESERVATION_DEL_GROUPS:
            // The list is taken over word by word. Whether it sets, adds or removes is told by
            // ch.type alone, which goes along unchanged.
            qd_reservation_words(ch.list, (char**)d);
            break;
        case RESERVATION_OWNER:
        case RESERVATION_GROUP:
        case RESERVATION_BY_JOBSTEP:
            ch.text = d ? (const char*)d : "";
            break;
        case RESERVATION_EXPIRATION:
            ch.time = cvt_dateTime_to_utc((const char*)d, me);
            if (ch.time < 0)
                return qd_reservation_fail(
                    err, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "%s: \"%s\" is no expiration time.\n", me, d ? (char*)d : ""));
            break;
        case RESERVATION_RECURRENCE: {
            int bad = 0;
            // This c hides the loop's c inside the block. That does no harm because type and data
            // were already taken from the loop's entry, but code added here cannot reach the entry
            // through c.
            QD_crontab_time* c = cvt_string_to_crontab(string(d ? (const char*)d : ""), &bad);
            // bad is tested first, so crontab_text sees only a schedule that was accepted. Its
            // text, and not the user's wording, is what is sent; an empty one is refused below.
            ch.text = bad ? "" : crontab_text(c).c_str();
            free_crontab(c);
            if (ch.text.empty())
                return qd_reservation_fail(
                    err, QD_RES_BAD_ARGUMENT,
                    qd_format(text, "%s: \"%s\" is no schedule.\n", me, d ? (char*)d : ""));
            break;
        }
        case RESERVATION_BY_HOSTFILE:
            if ((rc = qd_reservation_host_file((const char*)d, ch.list, err)) != QD_RES_OK)
                return rc;
            // The file has been read into ch.list, so the change goes out as a plain host list.
            ch.type = RESERVATION_BY_HOSTLIST;
            break;
        case RESERVATION_BY_JCF:
            if ((rc = qd_reservation_submit_held((const char*)d, jcf_job, err)) != QD_RES_OK)
                return rc;
            // Sent as a job step change naming step 0 of the held job, for example h1.42.0.
            // jcf_job stays set to tell the code after the loop that a job is waiting.
            ch.type = RESERVATION_BY_JOBSTEP;
            ch.text = (jcf_job + ".0").c_str();
            break;
        case RESERVATION_BY_CS_CNODES:
            return qd_reservation_not_supported(err, "Reserving Core Span compute nodes");
        default:
            return qd_reservation_fail(
                err, QD_RES_BAD_ARGUMENT,
                qd_format(text, "%s: Request data code %d is no change.\n", me, ch.type));
        }
        r.changes.push_back(ch);
    }
    QdReservationAnswer a;
    rc = qd_reservation_request(QD_CHANGE_RESERVATION_TX, r, a, err);
    // Without a submitted job the answer is final. The lines below only settle what becomes of the
    // held job.
    if (jcf_job.empty()) return rc;
    if (rc != QD_RES_OK) {
        // Saved before qd_reservation_fail replaces *err, so the central manager's reason stays in
        // front of the note.
        string before = err && *err ? (*err)->text() : string("");
        return qd_reservation_fail(err, rc,
                                   qd_format(text, "%s%s: The job %s stays in user hold.\n",
                                             before.data(), me, jcf_job.c_str()));
    }
    // Reached only when the change was accepted; until then the steps stay in hold and unbound.
    return qd_reservation_take_job(jcf_job, r.id, err);
}

// Takes the record itself, not a pointer to its pointer as qd_init_reservation_param does. It must
// run before the selections are filled in; a field left null then selects nothing of its kind.
int qd_init_remove_reservation_param(int, REMOVE_RESERVATION_PARAM* param) {
    if (!param) return QD_RES_BAD_ARGUMENT;
    std::memset(param, 0, sizeof(*param));
    return QD_RES_OK;
}

// Turns the selections of the record into one removal request. Identifiers and times are checked
// here, while users, groups, hosts and base partitions are passed on as given. One bad identifier
// or time stops the call before anything is sent.
int qd_remove_reservation_xtnd(int version, QdError** err, REMOVE_RESERVATION_PARAM* p) {
    int rc = qd_reservation_start(version, err);
    if (rc != QD_RES_OK) return rc;
    string text;
    const char* me = qd_program_name();
    if (!p)
        return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                   qd_format(text, "%s: No selection was given.\n", me));
    QdReservationRequest r;
    for (char** i = p->ids; i && *i; i++) {
        string id = *i;
        int oid;
        // The word all is let through without the identifier check. The check works on the copy in
        // id, so the message can quote the word just as the user gave it.
        if (strcmp(*i, "all") != 0 && formFullRid(id, oid) < 0)
            return qd_reservation_fail(
                err, QD_RES_BAD_ARGUMENT,
                qd_format(text, "%s: \"%s\" is no reservation identifier.\n", me, *i));
        r.ids.insert(id);
    }
    qd_reservation_words(r.users, p->users);
    qd_reservation_words(r.groups, p->groups);
    qd_reservation_words(r.hosts, p->hosts);
    qd_reservation_words(r.bps, p->base_partitions);
    const char* times[2] = {p->begin_time, p->end_time};
    // Pairs each text with its target: index 0 fills r.begin and index 1 fills r.end. A null text
    // is not converted and leaves the initial value, so either bound can be given alone.
    long* into[2] = {&r.begin, &r.end};
    for (int i = 0; i < 2; i++)
        if (times[i] && (*into[i] = cvt_dateTime_to_utc(times[i], me)) < 0)
            return qd_reservation_fail(err, QD_RES_BAD_ARGUMENT,
                                       qd_format(text, "%s: \"%s\" is no time.\n", me, times[i]));
    QdReservationAnswer a;
    return qd_reservation_request(QD_REMOVE_RESERVATION_TX, r, a, err);
}
