/*
 * Answers job queries and carries out job commands for a whole cluster by asking its schedds in
 * parallel and merging what they return. Queries, commands and view updates take one path: a
 * FanoutItem per schedd, a transaction kept alive by a reference labelled HELD, a send with a
 * bounded wait, then a loop that reads each item and drops that reference. Commands that list jobs
 * or steps are split by the host in each identifier, and a binding also reads the steps back to
 * record them. For scheduling cycles a QueueView per schedd persists in views under views_lock,
 * which is free while the schedds are being waited for.
 */
#include "negotiator/JobView.h"

#include <pwd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "api/JobCommandTx.h"
#include "api/JobQueryTx.h"
#include "api/ReservationApi.h"
#include "api/ScheddCommand.h"
#include "api/SubmitTx.h"
#include "common/JobPrivacy.h"
#include "common/QueueChanges.h"
#include "core/Admin.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "negotiator/Reservations.h"
#include "negotiator/SchedulingNotes.h"
#include "support/Dprintf.h"
#include "support/Element.h"
#include "support/FormatUtil.h"
#include "support/Semaphore.h"

namespace {

// Label of the references taken here on transactions, parameters and decoded jobs. A get_ref with
// this label must be matched by a rel_ref with the same one.
const char* const HELD = "JobView";

// The schedds of the cluster by the key a host name is looked up by.
struct Schedds {
    std::vector<QdMachine*> all;
    std::unordered_map<std::string, QdMachine*> by_key;

    Schedds() : all(qd_schedd_machines()) {
        for (QdMachine* m : all)
            by_key[JobQueryRequest::hostKey(m->getName().data())] = m;
    }
    // Gives null for a host that is not a schedd of the cluster; callers skip such names, so an
    // unknown host adds no target.
    QdMachine* of(const char* host) const {
        auto it = by_key.find(JobQueryRequest::hostKey(host));
        return it == by_key.end() ? nullptr : it->second;
    }
};

// A job query of its own for each schedd: a transaction left running past
// the wait still has its request.
struct RequestHolder {
    JobQueryRequest request;
};

// RequestHolder is listed first because bases are constructed in the order they are declared: the
// copied request must exist before JobQueryOut's constructor is handed it.
class GatherQuery : private RequestHolder, public JobQueryOut {
  public:
    // relay: an answer in the short form is kept as it came.
    explicit GatherQuery(const JobQueryRequest& r, bool relay = false)
        : RequestHolder{r}, JobQueryOut(RequestHolder::request) {
        // Only this transaction's copy is altered; the caller's request stays as it was for the
        // other schedds and for the later selection of steps.
        RequestHolder::request.cluster = "";
        if (relay) keepRecords();
    }
};

// Adds the schedds that the identifiers of ids name.
void add_id_hosts(const Schedds& s, const Vector<string>& ids, int numbers,
                  std::set<QdMachine*>& out) {
    for (const string& id : ids)
        if (QdMachine* m = s.of(qd_id_host(id.data(), numbers).c_str())) out.insert(m);
}

// The flags are tried in order: QF_ALL wins, then identifiers, then hosts, and a request with none
// of these concerns every schedd. The set keeps a schedd from being asked twice, so three steps on
// one host make one query. The result can be empty when no name matches a schedd.
std::vector<QdMachine*> concerned(const Schedds& s, const JobQueryRequest& r) {
    if (r.flags & QF_ALL) return s.all;
    std::set<QdMachine*> out;
    if (r.flags & (QF_JOB_IDS | QF_STEP_IDS)) {
        add_id_hosts(s, r.jobIds, 1, out);
        add_id_hosts(s, r.stepIds, 2, out);
    } else if (r.flags & QF_HOSTS) {
        for (const string& h : r.hosts)
            if (QdMachine* m = s.of(h.data())) out.insert(m);
    } else {
        return s.all;
    }
    return std::vector<QdMachine*>(out.begin(), out.end());
}

// The central manager's diagnosis of the selected steps, for a query of
// another cluster's qdq -s: what the scheduler last said of each.
std::string diagnosis(const JobQueryRequest& r, const std::vector<Job*>& jobs) {
    // Stays empty when no step is selected, which negotiator_answer_jobs turns into its own
    // message.
    std::string out;
    char when[64];
    for (Job* j : jobs) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c)) {
            // The request is tested again for each step, since a job in the list can hold steps
            // that were not asked for.
            if (!r.selects(*j, *st)) continue;
            out += std::string("===== EVALUATIONS FOR JOB STEP ") + st->id().data() + " =====\n\n";
            out += std::string("Step state                       : ") +
                   StepStateName(st->state, 1) + "\n";
            string messages;
            st->getMessages(messages);
            long estimate = 0;
            // Messages are shown only for the two idle states. In any other state whatever the
            // scheduler last said is left out, and an idle step without messages is reported as
            // waiting.
            if (st->state != STEP_IDLE && st->state != STEP_IDLE2) {
                out += "Since job step status is not Idle, no attempt has been made to determine "
                       "why this job step has not been started.\n";
            } else if (messages.empty()) {
                out += "This step is waiting to be scheduled.\n";
            } else {
                out += std::string("Considered for scheduling at     : ") +
                       NLS_Time_r(when, sizeof when, st->consideredAt()) + "\n";
                // The buffer when is used a second time here; the first time has already been
                // copied into out.
                if (st->estimatedStartTime(estimate))
                    out += std::string("Top dog estimated start time     : ") +
                           NLS_Time_r(when, sizeof when, estimate) + "\n";
                out += std::string("\n") + messages.data() + "\n";
            }
            out += "\n";
        }
    }
    return out;
}

} // namespace

// Copies the records of in to out and adds the scheduling notes to the jobs whose key is in noted.
// Each record yields exactly one record, in the same order, and only noted jobs pay for a full
// decode and a new encoding. With no notes the whole batch is appended at once.
void qd_relay_job_records(const JobRecords& in, const std::unordered_set<std::string>& noted,
                          JobRecords& out) {
    if (noted.empty()) {
        out.append(in);
        return;
    }
    Job head;
    in.each([&](const char* rec, size_t len) {
        // The key is built as a host key, a dot and the job number, so job 12 gives the host key
        // followed by .12. It must match the form of jobKeys, or the notes would be missed without
        // any error.
        bool shown = JobRecords::decodeHead(rec, len, head) &&
                     noted.count(JobQueryRequest::hostKey(head.scheddHost.data()) + "." +
                                 std::to_string(head.number));
        Job* j = shown ? new Job : nullptr;
        if (j) j->get_ref(HELD);
        // The notes are applied only to a record that decodes fully. One that does not is passed
        // on byte for byte below, so the job is still listed, without its notes.
        if (j && JobRecords::decode(rec, len, *j)) {
            qd_scheduling_notes().apply(*j);
            out.add(*j);
        } else {
            out.append(rec, len);
        }
        if (j) j->rel_ref(HELD);
        return true;
    });
}

// Fills a.records when the short form is relayed and a.jobs otherwise, and returns how many jobs
// there are or QD_QUERY_NO_SCHEDD. A schedd that refuses or cannot be reached is logged and left
// out, so the answer can be partial as long as one schedd answered.
int negotiator_answer_jobs(const JobQueryRequest& r, const PeerIdentity& who, JobQueryAnswer& a) {
    Schedds schedds;
    // The short form is passed on (the diagnosis reads whole steps).
    bool relayed = r.form == JobQueryRequest::LISTING && !(r.flags & QF_DIAGNOSIS);
    std::vector<FanoutItem> items;
    for (QdMachine* m : concerned(schedds, r)) {
        FanoutItem it;
        it.machine = m;
        it.port = QD_SCHEDD_PORT;
        it.t = new GatherQuery(r, relayed);
        // The reference keeps the transaction readable until its item has been handled in the loop
        // below, even if the wait ends before the transaction does.
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    qd_send_all(items, qd_query_deadline());
    JobPrivacy privacy(who);
    std::unordered_set<std::string> noted;
    // The keys are fetched once, after the wait, so every schedd's records are compared with the
    // same set of notes.
    if (relayed) noted = qd_scheduling_notes().jobKeys();
    int answered = 0;
    for (FanoutItem& it : items) {
        GatherQuery* q = static_cast<GatherQuery*>(it.t);
        if (!it.sent || q->count() < 0) {
            dprintfx(1, "%s: Quend_schedd on %s gave no jobs: %s\n", dprintf_command(),
                     it.machine->getName().data(),
                     it.sent ? "it refused the query" : it.why.data());
        } else if (relayed) {
            answered++;
            // The first batch is taken over whole when there are no notes to add. Later batches
            // are appended, since taking them over would replace what is already collected.
            if (noted.empty() && a.records.count() == 0)
                a.records = q->takeRecords();
            else
                qd_relay_job_records(q->records(), noted, a.records);
        } else {
            answered++;
            for (Job* j : q->takeJobs()) {
                privacy.apply(*j);
                qd_scheduling_notes().apply(*j);
                a.jobs.push_back(j);
            }
        }
        it.t->rel_ref(HELD);
    }
    // Silence counts as an error only if somebody was asked. A request whose names match no schedd
    // has no items and goes on to return 0.
    if (!items.empty() && answered == 0) {
        a.text = "No Quend_schedd of the cluster answered.";
        return QD_QUERY_NO_SCHEDD;
    }
    if (r.flags & QF_DIAGNOSIS) {
        std::string d = diagnosis(r, a.jobs);
        a.text = d.empty() ? "There is currently no job status to report." : d.c_str();
    }
    // Only one of the two lists was filled by the loop, so the sum is the count in either form.
    return (int)(a.jobs.size() + a.records.count());
}

namespace {

// The configuration is read under its lock, and without a configuration nobody is an
// administrator.
bool is_admin(const PeerIdentity& who) {
    SemaphoreConfig::readLock("JobView::is_admin");
    QdConfig* c = QdNetProcess::theConfig;
    bool a = c && qd_user_is_administrator(c->cluster(), who.user.data());
    SemaphoreConfig::unlock("JobView::is_admin");
    return a;
}

// The parameters each schedd is sent, one reference labelled HELD on each.
std::map<QdMachine*, CmdParms*> route(int code, CmdParms& parms, const Schedds& s) {
    std::map<QdMachine*, CmdParms*> out;
    // Identifiers decide the targets if there are any; otherwise a host list does, and failing
    // that every schedd is sent the command. The lists point into parms, so parms must outlive
    // their use.
    JobCommandLists l = qd_job_command_lists(code, parms);
    bool ids = (l.steps && l.steps->size()) || (l.jobs && l.jobs->size());
    if (ids) {
        // Each schedd is sent only the identifiers of its own jobs.
        std::map<QdMachine*, std::pair<Vector<string>, Vector<string>>> split;
        // An identifier whose host is no schedd is dropped here. With steps on hosts A and B, A's
        // copy holds only A's steps and B's copy only B's, so no schedd sees identifiers that are
        // not its own.
        auto place = [&](Vector<string>* v, int numbers, bool steps) {
            for (const string& id : *v)
                if (QdMachine* m = s.of(qd_id_host(id.data(), numbers).c_str()))
                    (steps ? split[m].first : split[m].second).insert(id);
        };
        if (l.steps) place(l.steps, 2, true);
        if (l.jobs) place(l.jobs, 1, false);
        for (auto& [m, v] : split) {
            // Each schedd needs a copy of its own because its lists are overwritten just below.
            // The copy comes with the HELD reference that fan_out releases.
            CmdParms* p = qd_copy_job_command_parms(code, parms, HELD);
            if (!p) continue;
            JobCommandLists pl = qd_job_command_lists(code, *p);
            *pl.steps = v.first;
            *pl.jobs = v.second;
            out[m] = p;
        }
        return out;
    }
    std::vector<QdMachine*> targets = s.all;
    // For QD_FORCE_HOSTS_DOWN_TX the hosts are the machines being forced down, not schedds to send
    // to, so that command goes to every schedd.
    if (l.hosts && l.hosts->size() && code != QD_FORCE_HOSTS_DOWN_TX) {
        std::set<QdMachine*> named;
        for (const string& h : *l.hosts)
            if (QdMachine* m = s.of(h.data())) named.insert(m);
        targets.assign(named.begin(), named.end());
    }
    // The same parameters are shared by all targets, with one reference for each: four schedds
    // make four references, and fan_out releases four.
    for (QdMachine* m : targets) {
        parms.get_ref(HELD);
        out[m] = &parms;
    }
    return out;
}

int fan_out(int code, CmdParms& parms, const PeerIdentity& who, std::string& why);

// A binding: the reservation checked for the sender, the steps' schedds
// asked, then the reservation's list of bound steps.
int bind(CmdParms& parms, const PeerIdentity& who) {
    QdBindParms& b = static_cast<QdBindParms&>(parms);
    // Only a binding is checked against the reservation; an unbinding goes straight to the
    // schedds.
    if (!b.unbind) {
        int method = 0;
        string canonical;
        int rc = qd_check_binding(b.reservation, who, &method, &canonical);
        if (rc != QD_RES_OK) {
            dprintfx(1, "%s: Binding to reservation %s refused to %s: %s.\n", dprintf_command(),
                     b.reservation.data(), who.user.data(), reservation_rc(rc));
            return rc;
        }
        // Without a method of its own the binding takes the reservation's.
        if (!b.method) b.method = method;
        b.reservation = canonical;
    }
    std::string why;
    int rc = fan_out(QD_BIND_JOBS_TX, parms, who, why);
    // Nothing is recorded unless the command went through, so the reservations do not list steps
    // on the strength of a failed binding.
    if (rc != QD_REQUEST_SENT) return rc;
    // The reservations list the steps as their schedds now hold them; a
    // whole job named is each of its steps.
    JobQueryRequest q;
    // Each list is turned into an array of words ended by a null pointer. The words point into the
    // strings of parms, and an empty list leaves its flag unset.
    for (auto [flag, list] : {std::pair{QF_STEP_IDS, &b.step_list}, {QF_JOB_IDS, &b.job_list}}) {
        std::vector<char*> words;
        for (string& w : *list)
            words.push_back(const_cast<char*>(w.data()));
        words.push_back(nullptr);
        if (list->size()) q.set(flag, words.data());
    }
    std::vector<std::pair<std::string, std::string>> steps;
    // The steps are read back from the schedds after the command, so what is recorded is the
    // reservation each step now carries. The identifiers are copied into steps before the job is
    // released.
    for (Job* j : qd_schedd_jobs(q)) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
            if (q.selects(*j, *st))
                steps.push_back({st->id().data(), st->requestedReservationId.data()});
        j->rel_ref(qd_job_query_reference);
    }
    // If the recording fails the schedds have already applied the command; the caller learns this
    // from QD_RES_NOT_STORED.
    return qd_record_binding(steps) == QD_RES_OK ? rc : QD_RES_NOT_STORED;
}

} // namespace

int negotiator_apply_job_command(int code, CmdParms& parms, const PeerIdentity& who, Machine*,
                                 std::string& why) {
    if (code == QD_BIND_JOBS_TX) return bind(parms, who);
    return fan_out(code, parms, who, why);
}

namespace {

// why: the first schedd's reason for what it did not apply.
int fan_out(int code, CmdParms& parms, const PeerIdentity& who, std::string& why) {
    // Sends one command to the schedds that route chooses and reduces their answers to one code. A
    // refusal outweighs a stated reason, and a reason outweighs success: if two schedds apply the
    // command and a third refuses it, the result is QD_REQUEST_REFUSED although two have acted.
    JobCommandLists l = qd_job_command_lists(code, parms);
    // Naming another user's jobs is refused before any schedd is asked.
    if (l.users && !is_admin(who))
        for (const string& u : *l.users)
            if (u != who.user) return QD_REQUEST_REFUSED;
    if (code == QD_FORCE_HOSTS_DOWN_TX)
        for (const string& h : *l.hosts)
            dprintfx(1, "%s: Machine %s forced down by %s; its steps are vacated.\n",
                     dprintf_command(), h.data(), who.user.data());
    Schedds schedds;
    std::map<QdMachine*, CmdParms*> sends = route(code, parms, schedds);
    std::vector<FanoutItem> items;
    for (auto& [m, p] : sends) {
        FanoutItem it;
        it.machine = m;
        it.port = QD_SCHEDD_PORT;
        it.t = new ScheddJobCommandOut(code, p, who);
        it.t->get_ref(HELD);
        // Gives back the reference that route took for this target, once the transaction has been
        // built with the parameters.
        p->rel_ref(HELD);
        items.push_back(it);
    }
    // A schedd that moves a job waits for another cluster's schedd.
    qd_send_all(items, code == QD_MOVE_JOB_TX ? 5 * QD_FANOUT_TIMEOUT_MS : QD_FANOUT_TIMEOUT_MS);
    int taken = 0, refused = 0;
    for (FanoutItem& it : items) {
        ScheddJobCommandOut* out = static_cast<ScheddJobCommandOut*>(it.t);
        int a = it.sent ? out->answer() : 0;
        // Only the first reason is kept, in the order of the items; the reasons of other schedds
        // that failed go to the log.
        if (it.sent && a != QD_REQUEST_SENT && why.empty() && !out->reason().empty())
            why = out->reason().data();
        if (a == QD_REQUEST_SENT)
            taken++;
        else if (a == QD_REQUEST_REFUSED)
            refused++;
        else
            dprintfx(1, "%s: Job command %d was not applied by Quend_schedd on %s: %s\n",
                     dprintf_command(), code, it.machine->getName().data(),
                     !it.sent                 ? it.why.data()
                     : out->reason().length() ? out->reason().data()
                                              : "it failed");
        it.t->rel_ref(HELD);
    }
    if (refused) return QD_REQUEST_REFUSED;
    // A schedd that says why it did not apply the command speaks for it.
    if (!why.empty()) return QD_REQUEST_NOT_SENT;
    // A binding must reach the schedd of the steps it names.
    if (taken || (items.empty() && code != QD_BIND_JOBS_TX)) return QD_REQUEST_SENT;
    // Reached when no schedd applied the command and none gave a reason, or when a binding matched
    // no schedd at all.
    return QD_REQUEST_NOT_SENT;
}

// Shared by all NameScheddIn requests. Being atomic, it gives simultaneous requests different
// values; with three schedds a value of 4 picks index 1.
std::atomic<unsigned> next_schedd{0};

// Code 15 of a master: its active public schedds, one array of names.
class ScheddListOut : public OutboundTransAction {
  public:
    ScheddListOut() : OutboundTransAction(15, QD_STREAM_SOCKET) {}
    int reInit(int) override { return 0; }
    // The request has no body: ending the record sends it, and decode then turns the stream round
    // to read the answer. The decoded element is released whether or not its names could be read.
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        Element* e = nullptr;
        status = s && s->endofrecord(TRUE) && s->decode() && Element::route_decode(*s, e) && e &&
                         e->to_vector(names)
                     ? 1
                     : 0;
        if (e) e->deallocate();
    }
    SimpleVector<string> names{0, 5};
};

// The master of this machine hands out the schedds the resource manager
// names active, the next one in turn first; "" when it has none.
string active_schedd() {
    // An empty result covers an unknown local machine, a failed send and an empty list alike; the
    // caller then falls back on the configuration.
    QdMachine* here = Machine::local();
    ScheddListOut t;
    string why;
    if (!here || !here->sendTransaction(QD_MASTER_STREAM_PORT, &t, why) || t.names.size() == 0)
        return string();
    return t.names[0];
}

} // namespace

std::vector<Job*> qd_schedd_jobs(int* missing) {
    JobQueryRequest r;
    r.flags = QF_ALL;
    return qd_schedd_jobs(r, missing);
}

std::vector<Job*> qd_schedd_jobs(const JobQueryRequest& r, int* missing) {
    std::vector<FanoutItem> items = qd_schedd_job_asks(r);
    qd_send_all(items);
    return qd_schedd_job_answers(items, missing);
}

std::vector<Job*> qd_schedd_jobs(QdDeadline deadline) {
    JobQueryRequest r;
    r.flags = QF_ALL;
    std::vector<FanoutItem> items = qd_schedd_job_asks(r);
    qd_send_all(items, deadline);
    return qd_schedd_job_answers(items, nullptr);
}

// Every schedd is asked, whatever the request names, unlike negotiator_answer_jobs, which first
// narrows the targets with concerned. Each item must later go through qd_schedd_job_answers, which
// releases its transaction.
std::vector<FanoutItem> qd_schedd_job_asks(const JobQueryRequest& r) {
    std::vector<FanoutItem> items;
    for (QdMachine* m : qd_schedd_machines()) {
        FanoutItem it;
        it.machine = m;
        it.port = QD_SCHEDD_PORT;
        it.t = new GatherQuery(r);
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    return items;
}

std::vector<Job*> qd_schedd_job_answers(std::vector<FanoutItem>& items, int* missing) {
    std::vector<Job*> jobs;
    int lost = 0;
    for (FanoutItem& it : items) {
        GatherQuery* q = static_cast<GatherQuery*>(it.t);
        // A negative count means the schedd refused the query. That counts as lost, just like a
        // query that was not sent, while an answer with no jobs does not.
        if (it.sent && q->count() >= 0)
            for (Job* j : q->takeJobs())
                jobs.push_back(j);
        else
            lost++;
        it.t->rel_ref(HELD);
        // Cleared so that the caller's items hold no pointer to a transaction that has been
        // released.
        it.t = nullptr;
    }
    if (missing) *missing = lost;
    return jobs;
}

namespace {

// Guards views and the jobs and steps held in it. It is not recursive, so a function that takes it
// must not be called with it held.
std::mutex views_lock;
// Kept between cycles. A map does not move its entries when others are added, which the pointers
// gathered by apply_answers rely on.
std::map<QdMachine*, QueueView> views;

// Brings the views of the schedds that answered up to date, and gives
// those views in the order of the items; the items' transactions are
// released.
std::vector<QueueView*> apply_answers(std::vector<FanoutItem>& items) {
    std::vector<QueueView*> answered;
    for (FanoutItem& it : items) {
        QueueChanges c = static_cast<QueueChangesOut*>(it.t)->take();
        it.t->rel_ref(HELD);
        it.t = nullptr;
        // An epoch of 0 marks an answer without usable content. The schedd's view is then left as
        // it is and not handed out.
        if (!it.sent || c.epoch == 0) continue;
        QueueView& v = views[it.machine];
        // The lock is free between asking and answering, so another caller may have changed the
        // view meanwhile. Changes that do not follow on from its present state are not applied,
        // but the schedd still counts as having answered.
        if (v.follows(c)) v.apply(c);
        answered.push_back(&v);
    }
    return answered;
}

} // namespace

CycleSteps::CycleSteps(CycleSteps&& o) noexcept : steps(std::move(o.steps)) {
    // The source must be left empty, or its destructor would release the same references a second
    // time.
    o.steps.clear();
}

CycleSteps::~CycleSteps() {
    // A job is released once for each of its steps, matching the reference qd_cycle_job_answers
    // took for each pair.
    for (auto& [j, st] : steps) {
        st->rel_ref(qd_job_query_reference);
        j->rel_ref(qd_job_query_reference);
    }
}

std::vector<FanoutItem> qd_cycle_job_asks() {
    std::lock_guard<std::mutex> g(views_lock);
    std::vector<QdMachine*> schedds = qd_schedd_machines();
    // A schedd no longer in the configuration is forgotten.
    std::set<QdMachine*> known(schedds.begin(), schedds.end());
    // The iterator is advanced by hand because erase invalidates the one it is given and returns
    // the next.
    for (auto it = views.begin(); it != views.end();)
        if (known.count(it->first)) {
            ++it;
        } else {
            it->second.clear();
            it = views.erase(it);
        }
    std::vector<FanoutItem> items;
    for (QdMachine* m : schedds) {
        QueueView& v = views[m];
        FanoutItem it;
        it.machine = m;
        it.port = QD_SCHEDD_PORT;
        // The question carries the point the view has reached, so that the schedd can answer with
        // only what came later. A schedd seen for the first time starts from a new, empty view.
        it.t = new QueueChangesOut(v.epoch(), v.last());
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    return items;
}

CycleSteps qd_cycle_job_answers(std::vector<FanoutItem>& items, int* missing) {
    std::lock_guard<std::mutex> g(views_lock);
    std::vector<QueueView*> answered = apply_answers(items);
    CycleSteps out;
    // Only the schedds that answered: what the others hold is not known now.
    for (QueueView* v : answered)
        for (auto& [n, j] : v->jobs())
            for (auto& [k, st] : j.steps) {
                // The references are taken while the lock is held, so a later update of the view
                // cannot free what the cycle is still using. A job with three steps gets three
                // references.
                j.job->get_ref(qd_job_query_reference);
                st->get_ref(qd_job_query_reference);
                out.steps.push_back({j.job, st});
            }
    // Counted from the items, so five schedds asked and three answered gives 2.
    if (missing) *missing = (int)(items.size() - answered.size());
    return out;
}

void qd_view_steps(QdDeadline deadline, const std::function<void(Job&, Step&)>& each) {
    std::vector<FanoutItem> items = qd_cycle_job_asks();
    qd_send_all(items, deadline);
    // Taken only after the wait, so slow schedds do not block other users of the views. No
    // references are added for the callback: it must not keep the job or step after it returns
    // without taking its own.
    std::lock_guard<std::mutex> g(views_lock);
    for (QueueView* v : apply_answers(items))
        for (auto& [n, j] : v->jobs())
            for (auto& [k, st] : j.steps)
                each(*j.job, *st);
}

NameScheddIn::NameScheddIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_NAME_SCHEDD_TX, s, from) {}

// Tries the master's active schedds first and the configured ones after that. A peer that is not
// valid, or a cluster with no schedd, is still answered, with an empty name.
void NameScheddIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string host;
    if (peer().valid) host = active_schedd();
    if (peer().valid && host.empty()) {
        SemaphoreConfig::readLock("NameScheddIn::do_command");
        QdConfig* c = QdNetProcess::theConfig;
        std::vector<std::string> hosts = qd_schedd_hosts(c ? c->cluster() : nullptr);
        SemaphoreConfig::unlock("NameScheddIn::do_command");
        // The submissions are spread over the schedds in turn.
        if (!hosts.empty()) host = hosts[next_schedd++ % hosts.size()].c_str();
    }
    status = s && s->encode() && s->route(host) && s->endofrecord(TRUE) ? 1 : 0;
}

int qd_vacate_steps(const std::vector<std::string>& ids, const PeerIdentity& who,
                    const char* what) {
    // Needed as well as quick: parameters without identifiers would be routed to every schedd
    // instead of none.
    if (ids.empty()) return 0;
    // They go back to the queue as a vacating preemption does: their
    // schedds have them ended and requeued.
    QdPreemptParms* p = new QdPreemptParms;
    // The parameters are on the heap and counted because a transaction can outlast the wait in
    // fan_out. The release at the end gives up only this function's own reference.
    p->get_ref(HELD);
    p->method = QD_PREEMPT_VACATE;
    for (const std::string& id : ids)
        p->step_list.insert(string(id.c_str()));
    std::string why;
    int rc = fan_out(QD_PREEMPT_JOBS_TX, *p, who, why);
    if (!why.empty())
        dprintfx(1, "%s: The %s was not carried out: %s.\n", dprintf_command(), what, why.c_str());
    p->rel_ref(HELD);
    return rc;
}

int qd_flush_machine(const char* machine, const PeerIdentity& who) {
    std::vector<std::string> ids;
    for (Job* j : qd_schedd_jobs()) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        // The list of machines is checked for size before its first entry is read, as a step need
        // not have one.
        for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
            if (st->state == STEP_RUNNING && st->machines.size() > 0 &&
                Machine::nameCompare(st->machines[0].name.data(), machine) == 0)
                ids.push_back(st->id().data());
        j->rel_ref(qd_job_query_reference);
    }
    // Completes the log line of qd_vacate_steps, which then reads: The flush of the named machine
    // was not carried out.
    std::string what = std::string("flush of ") + machine;
    return qd_vacate_steps(ids, who, what.c_str());
}

bool qd_first_administrator(PeerIdentity& admin) {
    SemaphoreConfig::readLock("qd_first_administrator");
    QdConfig* config = QdNetProcess::theConfig;
    // The value belongs to the configuration, so it is copied into first before the lock is
    // released.
    const char* names = config ? config->cluster()->value("QUEND_ADMIN") : nullptr;
    std::string first = names ? names : "";
    SemaphoreConfig::unlock("qd_first_administrator");
    // Keeps the text before the first blank, tab or comma: from "ann, bob" it takes "ann". A value
    // that begins with a separator gives an empty name, and the function returns false.
    first = first.substr(0, first.find_first_of(" \t,"));
    // getpwnam_r returns 0 with a null result for a name it does not find, so both are tested. An
    // administrator without an account on this machine therefore also gives false, and admin is
    // left untouched.
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (first.empty() || getpwnam_r(first.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res)
        return false;
    admin.valid = 1;
    admin.uid = res->pw_uid;
    admin.gid = res->pw_gid;
    admin.user = first.c_str();
    return true;
}
