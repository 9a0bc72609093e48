/*
 * Keeps the job queue in memory in step with a JobStore. Commands that change steps gather them in
 * Targets, snapshot their states, alter them and call persist, which settles dependencies,
 * commits, and then updates the indexes, or reads the steps back when the commit fails. lock_
 * guards this shared state; the configuration semaphore is taken and released before it. A rising
 * change number stamps jobs and steps, which lets listings be reused and views be sent only what
 * changed. runDeferrals waits on the same lock for start dates to come.
 */
#include "schedd/JobQueue.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <unordered_set>

#include "api/ClassConfig.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "api/JobQueryTx.h"
#include "api/ScheddCommand.h"
#include "api/SubmitTx.h"
#include "common/JobCounts.h"
#include "common/QueueChanges.h"
#include "common/StepStates.h"
#include "core/Admin.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/Socket.h"
#include "jcf/JcfValues.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobBytes.h"
#include "model/JobQueryRequest.h"
#include "model/JobRecords.h"
#include "model/Reservation.h"
#include "model/ReservationId.h"
#include "schedd/ClassLimits.h"
#include "schedd/StepModify.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"

namespace {

// These label references to a Job. The queue's own reference is taken as KEPT and has to be given
// back under the same label wherever an entry is dropped: in persist, in move and in the
// destructor.
const char* const KEPT = "JobQueue::jobs";
const char* const MOVING = "JobQueue::move";

long now() {
    return (long)std::time(nullptr);
}

template <class F> void each_step(Job& j, F f) {
    ContextList<Step>::Link* c;
    StepList* l = j.stepList();
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
        f(*st);
}

// The users favored stand out in what is shown of their jobs.
void show_favored(Step& st) {
    if (!StepStates::terminal(st.state)) st.stepFlags |= Step::FAVORED;
}

bool all_done(Job& j) {
    bool done = true;
    each_step(j, [&](Step& st) { done = done && StepStates::terminal(st.state); });
    return done;
}

// A step that the settling of its job's dependencies may still move.
bool undecided(const Step& st) {
    return !st.dependency.empty() && !(st.stepFlags & Step::DEPENDENCY_MET) &&
           !StepStates::terminal(st.state);
}

// A job of the rows that keep it, holding one reference labelled KEPT; NULL
// when they hold none. whole: its own row held its steps too, as a queue of
// an earlier build kept a job.
Job* rebuild(const JobStore::Row& row, const JobStore::StepRow* steps, size_t count, bool& whole) {
    Job* j = qd_job_from_bytes(row.job, KEPT);
    if (!j) return nullptr;
    whole = j->stepCount() > 0;
    if (whole) return j;
    for (size_t i = 0; i < count; i++) {
        Step* st = new Step;
        // The step joins the job before it is decoded, so on a failure the job's reference is the
        // one thing to give back.
        j->addStep(st);
        if (!qd_step_from_bytes(steps[i].bytes, *st)) {
            j->rel_ref(KEPT);
            return nullptr;
        }
    }
    if (j->stepCount() == 0) {
        j->rel_ref(KEPT);
        return nullptr;
    }
    return j;
}

// The rows of steps of job, appended to rows.
bool step_rows(const std::vector<Step*>& steps, int job, std::vector<JobStore::StepRow>& rows) {
    for (Step* st : steps) {
        rows.push_back({job, st->number, {}});
        if (!qd_step_to_bytes(*st, rows.back().bytes)) return false;
    }
    return true;
}

// Builds a list ended by a null pointer. The pointers lead into the strings of v, so the list must
// not be used after v changes or goes away.
std::vector<char*> words(const Vector<string>* v) {
    std::vector<char*> w;
    for (const string& s : *v)
        w.push_back(const_cast<char*>(s.data()));
    w.push_back(nullptr);
    return w;
}

bool given(const Vector<string>* v) {
    return v && v->size() > 0;
}

// The steps a job command names: every list it gives narrows the choice.
JobQueryRequest selection(const JobCommandLists& l) {
    JobQueryRequest r;
    if (given(l.steps)) r.set(QF_STEP_IDS, words(l.steps).data());
    if (given(l.jobs)) r.set(QF_JOB_IDS, words(l.jobs).data());
    if (given(l.users)) r.set(QF_USERS, words(l.users).data());
    if (given(l.hosts)) r.set(QF_HOSTS, words(l.hosts).data());
    return r;
}

// The machines a forced-down request names, by the key a host is looked
// up by.
std::unordered_set<std::string> host_keys(const Vector<string>* hosts) {
    std::unordered_set<std::string> keys;
    if (hosts)
        for (const string& h : *hosts)
            keys.insert(JobQueryRequest::hostKey(h.data()));
    return keys;
}

bool ran_on(Step& st, const std::unordered_set<std::string>& hosts) {
    for (const StepMachine& m : st.machines)
        if (hosts.count(JobQueryRequest::hostKey(m.name.data()))) return true;
    return false;
}

void act(int code, CmdParms& parms, Step& st, bool admin, long t, const char* by) {
    switch (code) {
    case QD_CANCEL_JOBS_TX:
        StepStates::cancel(st, t);
        break;
    case QD_HOLD_JOBS_TX:
        switch (static_cast<QdHoldParms&>(parms).hold_type) {
        case QD_USER_HOLD:
            StepStates::hold(st, Step::USER_HOLD, t);
            break;
        case QD_SYSTEM_HOLD:
            StepStates::hold(st, Step::SYSTEM_HOLD, t);
            break;
        case QD_RELEASE_HOLD:
            StepStates::release(st, admin, t);
            break;
        }
        break;
    case QD_PRIO_JOBS_TX: {
        QdPrioParms& p = static_cast<QdPrioParms&>(parms);
        StepStates::prioritize(st, p.prio_type, p.prio_value);
        break;
    }
    case QD_FAVOR_JOBS_TX:
        StepStates::favor(st, static_cast<QdFavorjobParms&>(parms).favor_type == QD_FAVOR_JOB);
        break;
    case QD_FORCE_HOSTS_DOWN_TX:
        StepStates::vacate(st, t, by);
        break;
    case QD_PREEMPT_JOBS_TX: {
        QdPreemptParms& p = static_cast<QdPreemptParms&>(parms);
        if (p.preempt_type == QD_RESUME_STEP)
            StepStates::resume(st, t, by);
        else
            StepStates::preempt(st, p.method, t, by);
        break;
    }
    case QD_MODIFY_JOBS_TX:
        StepModify::modify(st, static_cast<QdModifyParms&>(parms), t);
        break;
    case QD_BIND_JOBS_TX: {
        QdBindParms& b = static_cast<QdBindParms&>(parms);
        // The central manager checked the binding: the step is bound to
        // the reservation (from the occurrence named, when one was).
        st.requestedReservationId = b.reservation;
        st.reservationId = b.unbind ? string("") : cut_occurrence_id(b.reservation);
        st.reservationFlags = b.method == QD_RES_SOFT
                                  ? st.reservationFlags | Step::RESERVATION_SOFT
                                  : st.reservationFlags & ~Step::RESERVATION_SOFT;
        break;
    }
    default:
        break;
    }
}

// Whether the host that made a credential is the one a job names.
bool host_is(const string& name, const in_addr& addr) {
    // The configured machine of that address is tried first; failing that, the name is resolved
    // and its address compared.
    QdMachine* from = Machine::find_by_address(addr);
    if (from && from->nameCompare(name) == 0) return true;
    in_addr a;
    return qd_resolve(name.data(), &a) && a.s_addr == addr.s_addr;
}

string group_name(gid_t gid) {
    struct group g, *res = nullptr;
    char buf[8192];
    if (getgrgid_r(gid, &g, buf, sizeof buf, &res) == 0 && res) return string(res->gr_name);
    return string("");
}

// The owner and the host a submission names must be its sender's.
bool claims_hold(Job& job, const PeerIdentity& who, string& why) {
    Credential* c = job.credential();
    if (!c || c->uid != (int)who.uid || c->gid != (int)who.gid || !(c->uname == who.user) ||
        who.user.empty()) {
        why = "the job names an owner other than the user who submitted it";
        return false;
    }
    // The gid has already been matched above. The name is compared only where the group database
    // knows the gid.
    string g = group_name(who.gid);
    if (!g.empty() && !(c->gname == g)) {
        why = "the job names a group other than the submitter's";
        return false;
    }
    if (!host_is(job.submitHost, who.addr)) {
        why = "the job names a submitting host other than the one it came from";
        return false;
    }
    if ((long)job.jobCmdFile.length() > JobCommandFile::MAX_SIZE) {
        why = "the job command file is too large";
        return false;
    }
    return true;
}

// A job that a schedd of another cluster hands on keeps its owner, who
// must be the same user here.
bool owner_known(Job& job, string& why) {
    Credential* c = job.credential();
    struct passwd pw, *res = nullptr;
    char buf[8192];
    if (!c || c->uname.empty() || getpwnam_r(c->uname.data(), &pw, buf, sizeof buf, &res) != 0 ||
        !res || (int)res->pw_uid != c->uid) {
        why = "its owner is no user of this machine";
        return false;
    }
    if ((long)job.jobCmdFile.length() > JobCommandFile::MAX_SIZE) {
        why = "the job command file is too large";
        return false;
    }
    return true;
}

} // namespace

// Must run after steps is filled and before any step is changed: persist finds transitions by
// comparing before[i] with the present state of steps[i].
void JobQueue::Target::snapshot() {
    before.clear();
    for (Step* st : steps)
        before.push_back(st->state);
}

bool JobQueue::Target::ended() const {
    // Only a step that crossed into a terminal state counts; one that was terminal at the snapshot
    // does not.
    for (size_t i = 0; i < steps.size() && i < before.size(); i++)
        if (!StepStates::terminal(before[i]) && StepStates::terminal(steps[i]->state)) return true;
    return false;
}

// Settles every undecided step of the job and adds those that moved to this Target, so that
// persist writes them too. load calls it with no steps chosen, and what comes back is just the
// steps that moved.
bool JobQueue::Target::resolve(long t) {
    // Most jobs have no dependency left to settle: they cost nothing here.
    if (entry->undecided == 0) return false;
    struct Was {
        Step* step;
        int state;
        unsigned flags;
    };
    // The earlier state and flags are recorded first, because StepStates::resolve changes the
    // steps in place.
    std::vector<Was> was;
    for (Step* st : entry->steps)
        if (undecided(*st)) was.push_back({st, st->state, st->stepFlags});
    std::string why;
    if (!StepStates::resolve(*entry->job, t, why))
        dprintfx(1, "%s: Job %s: %s\n", dprintf_command(), entry->job->id().data(), why.c_str());
    std::unordered_set<Step*> in(steps.begin(), steps.end());
    bool changed = false;
    int left = 0;
    for (const Was& w : was) {
        bool moved = w.state != w.step->state || w.flags != w.step->stepFlags;
        changed = changed || moved;
        left += undecided(*w.step);
        // A moved step is added with the state it had earlier, and only while the two lists are of
        // equal length, so that index i means the same step in both.
        if (moved && !in.count(w.step) && before.size() == steps.size()) {
            steps.push_back(w.step);
            before.push_back(w.state);
        }
    }
    entry->undecided = left;
    return changed;
}

// Carries the end of steps on to those that depend on them, without evaluating the whole job
// again. It works from a list of ended steps, and a dependent that itself ends joins the list, so
// a chain a, b, c is followed to its end. Steps that moved are added to the Target for persist to
// write.
void JobQueue::Target::resolveEnded(long t) {
    Entry& e = *entry;
    if (e.undecided == 0) return;
    if (!e.dependencies) {
        // Built at the first need and kept with the entry: named maps a step name to the steps
        // that bear it, dependents maps a name to the undecided steps whose dependency mentions
        // it.
        e.dependencies = std::make_unique<Entry::Dependencies>();
        for (Step* st : e.steps) {
            e.dependencies->named[st->name.data()].push_back(st);
            if (!undecided(*st)) continue;
            // The names a dependency asks for as it is evaluated.
            std::set<std::string> names;
            jcf::DependencyLookup note = [&](const std::string& name, jcf::DependencyStep&) {
                names.insert(name);
                return true;
            };
            int value;
            std::string err;
            // Evaluated for its side effect alone: the lookup notes each name it is asked for, and
            // the value and the error are dropped.
            jcf::evalDependency(st->dependency.data(), note, value, err);
            for (const std::string& n : names)
                e.dependencies->dependents[n].push_back(st);
        }
    }
    const Entry::Dependencies& d = *e.dependencies;
    std::vector<Step*> ended;
    for (size_t i = 0; i < steps.size() && i < before.size(); i++)
        if (!StepStates::terminal(before[i]) && StepStates::terminal(steps[i]->state))
            ended.push_back(steps[i]);
    std::unordered_set<Step*> in(steps.begin(), steps.end());
    while (!ended.empty()) {
        Step* gone = ended.back();
        ended.pop_back();
        auto waiting = d.dependents.find(gone->name.data());
        if (waiting == d.dependents.end()) continue;
        for (Step* st : waiting->second) {
            if (!undecided(*st)) continue;
            // Names may repeat within a job, so the search runs backwards for the nearest earlier
            // step. With steps 0 and 2 both named a, step 3 gets step 2, while step 1 gets step 0.
            StepStates::EarlierStep earlier = [&](const std::string& name) -> const Step* {
                auto found = d.named.find(name);
                if (found == d.named.end()) return nullptr;
                for (auto it = found->second.rbegin(); it != found->second.rend(); ++it)
                    if ((*it)->number < st->number) return *it;
                return nullptr;
            };
            int state = st->state;
            unsigned flags = st->stepFlags;
            std::string why;
            if (!StepStates::resolveStep(*st, earlier, t, why))
                dprintfx(1, "%s: Job %s: %s\n", dprintf_command(), e.job->id().data(), why.c_str());
            // A step still waiting on something else comes out unchanged and is neither written
            // nor followed.
            if (state == st->state && flags == st->stepFlags) continue;
            // The set keeps a step from being added twice, and one that the command itself touched
            // keeps the state from its snapshot.
            if (in.insert(st).second) {
                steps.push_back(st);
                before.push_back(state);
            }
            // A step that can no longer run ends the steps that wait on it.
            if (!StepStates::terminal(state) && StepStates::terminal(st->state))
                ended.push_back(st);
            if (!undecided(*st)) e.undecided--;
        }
    }
}

// Works out the count of live steps from the transitions instead of walking the job. With live at
// 3 and one running step now completed, the sum is 3 + 0 - 1 = 2; a step that was already terminal
// adds nothing.
int JobQueue::Target::liveAfter() const {
    int live = entry->live;
    for (size_t i = 0; i < steps.size() && i < before.size(); i++)
        live += (int)StepStates::terminal(before[i]) - (int)StepStates::terminal(steps[i]->state);
    return live;
}

JobQueue::JobQueue(std::unique_ptr<JobStore> store, const string& host)
    : store_(std::move(store)), host_(host),
      // Another for each queue that starts: a view of an earlier one is
      // not taken for this one's.
      epoch_((long)std::chrono::system_clock::now().time_since_epoch().count()) {}

JobQueue::~JobQueue() {
    for (auto& [n, e] : jobs_)
        e.job->rel_ref(KEPT);
}

size_t JobQueue::size() {
    std::lock_guard<std::mutex> g(lock_);
    return jobs_.size();
}

void JobQueue::counts(ScheddJobCounts& out) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto& [n, e] : jobs_)
        out.add(*e.job);
}

bool JobQueue::pendingHistory(std::string& text, std::string& why) {
    std::lock_guard<std::mutex> g(lock_);
    return store_->pendingHistory(text, why);
}

// Reads the store, rebuilds each job, rewrites jobs kept whole into a row for each step, and last
// settles dependencies. A job that cannot be read is logged and skipped, while a failed rewrite
// fails the load. Dependencies that cannot be saved are only logged.
bool JobQueue::load(std::string& why) {
    std::vector<JobStore::Row> rows;
    std::vector<JobStore::StepRow> steps;
    std::set<std::string> favored;
    int next = 1;
    if (!store_->load(rows, steps, favored, next, why)) return false;
    std::lock_guard<std::mutex> g(lock_);
    // Jobs an earlier build kept whole are kept a step a row from now on.
    std::vector<JobStore::Row> heads;
    std::vector<JobStore::StepRow> split;
    heads.reserve(rows.size());
    size_t at = 0;
    for (JobStore::Row& r : rows) {
        // Rows and steps are walked side by side, which needs both in ascending order of job
        // number. With jobs 3 and 5 and steps of 3, 3, 4 and 5, job 3 takes the first two, the
        // step of 4 is passed over for want of a job, and job 5 takes the last.
        while (at < steps.size() && steps[at].job < r.number)
            at++;
        size_t first = at;
        while (at < steps.size() && steps[at].job == r.number)
            at++;
        bool whole = false;
        Job* j = rebuild(r, steps.data() + first, at - first, whole);
        if (!j) {
            dprintfx(1, "%s: Job %d of the queue cannot be read; it is left out.\n",
                     dprintf_command(), r.number);
            continue;
        }
        // The bytes are not kept: a string keeps its buffer when cleared.
        std::string().swap(r.job);
        if (whole) {
            // The job bytes were emptied just above, so this copies the number, the owner and the
            // monitor fields; the next line fills in the head without steps.
            heads.push_back(r);
            bool ok = qd_job_head_to_bytes(*j, heads.back().job);
            each_step(*j, [&](Step& st) {
                split.push_back({r.number, st.number, {}});
                ok = ok && qd_step_to_bytes(st, split.back().bytes);
            });
            if (!ok) {
                why = "job " + std::to_string(r.number) + " cannot be written a step a row";
                j->rel_ref(KEPT);
                return false;
            }
        }
        Entry& e = jobs_[r.number];
        e.job = j;
        e.row = std::move(r);
        index(e);
    }
    steps.clear();
    steps.shrink_to_fit();
    if (!heads.empty()) {
        // The change holds pointers into heads and split, so it is filled only now that neither
        // vector will grow.
        JobStore::Change c;
        for (const JobStore::Row& h : heads)
            c.put.push_back(&h);
        for (const JobStore::StepRow& st : split)
            c.steps.push_back(&st);
        if (!store_->commit(c, why)) {
            why = "the queue cannot be rewritten a step a row: " + why;
            return false;
        }
        dprintfx(1, "%s: %zu job(s) of the queue are now kept a step a row.\n", dprintf_command(),
                 heads.size());
    }
    favored_ = std::move(favored);
    next_ = next;
    std::vector<Target> settled;
    long t = now();
    for (auto& [n, e] : jobs_) {
        Target tg{&e, {}};
        tg.snapshot();
        if (tg.resolve(t)) settled.push_back(std::move(tg));
    }
    std::string err;
    if (!persist(settled, err))
        dprintfx(1, "%s: The dependencies of the queue's steps could not be settled: %s\n",
                 dprintf_command(), err.c_str());
    return true;
}

bool JobQueue::administrator(const string& user) {
    SemaphoreConfig::readLock("JobQueue::administrator");
    QdConfig* c = QdNetProcess::theConfig;
    bool admin = c && qd_user_is_administrator(c->cluster(), user.data());
    SemaphoreConfig::unlock("JobQueue::administrator");
    return admin;
}

// by_change_ is ordered by the pair of change and job number, so the old pair has to be erased
// before e.change is overwritten. Otherwise a stale pair would stay behind and name the job twice.
void JobQueue::renumber(Entry& e) {
    by_change_.erase({e.change, e.row.number});
    e.change = ++last_;
    by_change_.insert({e.change, e.row.number});
}

// Rebuilds all that is derived from the job's steps: the step list, the counts, the earliest
// deferred date and the marks. It walks the whole job, so persist uses indexChange for ordinary
// changes. renumber comes first because mark stamps the steps with e.change.
void JobQueue::index(Entry& e) {
    renumber(e);
    // The old date is part of the key in deferred_, so the pair goes before e.due is reset.
    if (e.due) deferred_.erase({e.due, e.row.number});
    e.due = 0;
    e.steps.clear();
    e.live = e.undecided = 0;
    each_step(*e.job, [&](Step& st) {
        StepVars* v = st.stepVars();
        if (st.state == STEP_DEFERRED && v && (!e.due || v->startdate < e.due))
            e.due = v->startdate;
        e.steps.push_back(&st);
        e.live += !StepStates::terminal(st.state);
        e.undecided += undecided(st);
    });
    e.steps.shrink_to_fit();
    if (e.due) deferred_.insert({e.due, e.row.number});
    mark(e, nullptr);
}

// Records which change last touched each step and whether the view shows it. With no list of
// changed steps, all are stamped anew and e.fresh is raised, so views older than this change get
// the job whole. With a list, only those steps are stamped and put in e.recent, from which changes
// sends single steps.
void JobQueue::mark(Entry& e, const std::vector<Step*>* changed) {
    if (!changed) {
        e.marks.clear();
        e.recent.clear();
        e.shown = 0;
        e.fresh = e.change;
        each_step(*e.job, [&](Step& st) {
            if (st.number < 0) return;
            if ((size_t)st.number >= e.marks.size()) e.marks.resize((size_t)st.number + 1);
            // Of two steps of one number the later is marked; a change of
            // the other sends the job whole.
            StepMark& m = e.marks[(size_t)st.number];
            bool shown = qd_step_in_view(st);
            // Adds the difference between the new and the old visibility, so a second step with
            // the same number replaces the first in the count and is not added to it.
            e.shown += (int)shown - (int)m.shown;
            m = StepMark{e.change, shown, &st};
        });
        return;
    }
    int before = e.shown;
    for (Step* st : *changed) {
        size_t n = (size_t)st->number;
        // A step that its number does not lead back to cannot be sent singly, so the whole job is
        // marked instead.
        if (st->number < 0 || n >= e.marks.size() || e.marks[n].step != st) {
            mark(e, nullptr);
            return;
        }
        StepMark& m = e.marks[n];
        // recent is keyed by the earlier change, so the pair is taken out before m.change is
        // replaced.
        e.recent.erase({m.change, st->number});
        bool shown = qd_step_in_view(*st);
        e.shown += (int)shown - (int)m.shown;
        m.change = e.change;
        m.shown = shown;
        e.recent.insert({m.change, st->number});
    }
    // A job the view did not hold is sent whole.
    if (before == 0 && e.shown > 0) {
        e.fresh = e.change;
        e.recent.clear();
    }
}

// The cheaper counterpart of index, for when the job has the same steps as before and only some
// changed. It relies on tg still holding the snapshot, from which the live count and the need to
// look for a new start date are found.
void JobQueue::indexChange(Entry& e, const Target& tg) {
    e.live = tg.liveAfter();
    bool deferral = false;
    for (size_t i = 0; i < tg.steps.size() && i < tg.before.size(); i++)
        deferral = deferral || tg.before[i] == STEP_DEFERRED || tg.steps[i]->state == STEP_DEFERRED;
    // The earliest start date is looked for again only when a deferred step
    // changed.
    if (deferral) {
        if (e.due) deferred_.erase({e.due, e.row.number});
        e.due = 0;
        for (Step* st : e.steps) {
            StepVars* v = st->stepVars();
            if (st->state == STEP_DEFERRED && v && (!e.due || v->startdate < e.due))
                e.due = v->startdate;
        }
        if (e.due) deferred_.insert({e.due, e.row.number});
    }
    renumber(e);
    mark(e, &tg.steps);
}

// Undoes a change that could not be committed by reading the touched steps back from the store.
// index then follows, as the counts and marks may no longer fit; it also gives the job a new
// change number.
void JobQueue::restore(Target& tg) {
    Entry& e = *tg.entry;
    std::vector<int> numbers;
    for (Step* st : tg.steps)
        numbers.push_back(st->number);
    std::vector<std::string> bytes;
    std::string why;
    bool ok = store_->readSteps(e.row.number, numbers, bytes, why);
    // Decoded into the Step objects already held, so the pointers to them in e.steps, the marks
    // and the dependency maps stay good.
    for (size_t i = 0; ok && i < tg.steps.size(); i++)
        ok = qd_step_from_bytes(bytes[i], *tg.steps[i]) != 0;
    if (!ok)
        dprintfx(1, "%s: Job %s cannot be read back from the queue: %s\n", dprintf_command(),
                 e.job->id().data(), why.empty() ? "a step is no step" : why.c_str());
    index(e);
}

// The favored flag is set on the copy alone, so it reaches neither the held job nor the bytes
// persist writes. The caller owns the reference taken under label.
Job* JobQueue::copyOf(const Entry& e, const char* label) {
    Job* j = qd_job_copy(*e.job, label);
    if (j && favored_.count(e.row.owner)) each_step(*j, show_favored);
    return j;
}

Step* JobQueue::shownCopy(const Entry& e, Step& st) {
    std::string bytes;
    Step* copy = new Step;
    // The caller receives this reference and has to release it under the same label.
    copy->get_ref(qd_job_query_reference);
    if (!qd_step_to_bytes(st, bytes) || !qd_step_from_bytes(bytes, *copy)) {
        copy->rel_ref(qd_job_query_reference);
        return nullptr;
    }
    if (favored_.count(e.row.owner)) show_favored(*copy);
    return copy;
}

// Checks the sender's claims, fills in class limits, numbers and admits the steps, commits the
// job, and only then enters it in the maps. Until the commit succeeds next_ and jobs_ are
// untouched, so a refused or failed submission uses up no number. On success *queued is a copy
// that the caller releases under label.
int JobQueue::submit(Job& job, const PeerIdentity& who, const string& program, const string& arg,
                     string& text, Job** queued, const char* label, bool moved) {
    *queued = nullptr;
    string why;
    // A moved job is checked against this machine's users, since its sender is another schedd and
    // not its owner.
    if (moved ? !owner_known(job, why) : !claims_hold(job, who, why)) {
        text = string("Quend_schedd: The job was refused: ") + why + ".\n";
        return QD_SUBMIT_REFUSED;
    }
    if (job.stepCount() == 0) {
        text = "Quend_schedd: The job was refused: it has no step.\n";
        return QD_SUBMIT_REFUSED;
    }
    string owner = moved ? job.credential()->uname : who.user;
    bool admin = administrator(owner);
    {
        // What the job command file leaves out its class gives.
        SemaphoreConfig::readLock("JobQueue::submit classes");
        // The classes are read out while the semaphore is held, and it is released before lock_ is
        // taken further down.
        QdConfig* cfg = QdNetProcess::theConfig;
        std::vector<std::string> errors;
        QdClassList classes = cfg ? qd_configured_classes(cfg->cluster(), errors) : QdClassList();
        SemaphoreConfig::unlock("JobQueue::submit classes");
        qd_apply_class_limits(job, classes);
    }
    long t = now();
    std::lock_guard<std::mutex> g(lock_);
    job.number = next_;
    job.scheddHost = host_;
    job.queued = t;
    job.completed = 0;
    bool admitted = true;
    int number = 0;
    each_step(job, [&](Step& st) {
        // Steps are known by their place in the job, whatever a request says.
        st.number = number++;
        // A moved step keeps the holds it had where it came from.
        unsigned held = moved ? st.stepFlags & (Step::USER_HOLD | Step::SYSTEM_HOLD) : 0;
        admitted = admitted && StepStates::admit(st, t, admin, why);
        for (unsigned flag : {(unsigned)Step::USER_HOLD, (unsigned)Step::SYSTEM_HOLD})
            if (admitted && (held & flag)) StepStates::hold(st, flag, t);
    });
    std::string faulty;
    if (admitted && !StepStates::resolve(job, t, faulty)) {
        admitted = false;
        why = faulty.c_str();
    }
    if (!admitted) {
        text = string("Quend_schedd: The job was refused: ") + why + ".\n";
        return QD_SUBMIT_REFUSED;
    }
    Entry e;
    e.row.number = job.number;
    e.row.owner = owner.data();
    e.row.monitorProgram = program.data();
    e.row.monitorArg = arg.data();
    std::string err;
    JobStore::Change c;
    c.put.push_back(&e.row);
    // The next number is stored in the same commit as the job, so a queue loaded later does not
    // give this number out again.
    c.nextNumber = next_ + 1;
    std::vector<Step*> all;
    each_step(job, [&](Step& st) { all.push_back(&st); });
    std::vector<JobStore::StepRow> rows;
    rows.reserve(all.size());
    bool encoded = qd_job_head_to_bytes(job, e.row.job) && step_rows(all, job.number, rows);
    // Pointers to the rows are collected once step_rows has finished, since adding rows could move
    // them.
    for (const JobStore::StepRow& r : rows)
        c.steps.push_back(&r);
    if (!encoded || !store_->commit(c, err)) {
        dprintfx(1, "%s: Job %s of %s could not be kept: %s\n", dprintf_command(), job.id().data(),
                 owner.data(), encoded ? err.c_str() : "it cannot be written");
        text = "Quend_schedd: The job could not be kept in the job queue.\n";
        return QD_SUBMIT_FAILED;
    }
    next_++;
    // The queue keeps a copy of its own, as the store holds it.
    bool whole = false;
    e.job = rebuild(e.row, rows.data(), rows.size(), whole);
    std::string().swap(e.row.job);
    if (!e.job) e.job = qd_job_copy(job, KEPT);
    Entry& kept = jobs_[job.number] = std::move(e);
    index(kept);
    *queued = copyOf(kept, label);
    dprintfx(1, "%s: Job %s of %s queued with %d step(s)%s.\n", dprintf_command(),
             kept.job->id().data(), owner.data(), kept.job->stepCount(),
             moved ? ", moved from another cluster" : "");
    // Wakes runDeferrals, which may have to wait for an earlier start date now.
    changed_.notify_all();
    return QD_SUBMIT_QUEUED;
}

// Called by apply with lock_ held. The store is changed first, so when the commit fails the set in
// memory still agrees with it.
int JobQueue::favorUsers(int type, CmdParms& parms, std::string& why) {
    JobStore::Change c;
    for (const string& u : static_cast<QdFavoruserParms&>(parms).user_list)
        (type == QD_FAVOR_USER ? c.favor : c.unfavor).push_back(u.data());
    if (!store_->commit(c, why)) return 0;
    for (const std::string& u : c.favor)
        favored_.insert(u);
    for (const std::string& u : c.unfavor)
        favored_.erase(u);
    // Their jobs are shown anew.
    std::set<std::string> owners(c.favor.begin(), c.favor.end());
    // Favor is kept by user and no step changes, so there is nothing to persist. index gives the
    // users' jobs a new change number, which makes listings encode them again and views receive
    // them whole.
    owners.insert(c.unfavor.begin(), c.unfavor.end());
    for (auto& [n, e] : jobs_)
        if (owners.count(e.row.owner)) index(e);
    return 1;
}

// Runs a command in two passes: the first gathers the steps and makes every check, the second
// changes them and persists. A refusal therefore leaves the queue as it was. Returns 1 when done,
// 0 when it cannot be done and -1 when a job belongs to another user.
int JobQueue::apply(int code, CmdParms& parms, const PeerIdentity& who, std::string& why) {
    bool admin = administrator(who.user);
    JobCommandLists lists = qd_job_command_lists(code, parms);
    // Leaves before lock_ is taken: move locks it itself, and the mutex is not recursive.
    if (code == QD_MOVE_JOB_TX) return move(static_cast<QdMoveJobParms&>(parms), who, why);
    long t = now();
    std::lock_guard<std::mutex> g(lock_);
    if (code == QD_FAVOR_USERS_TX)
        return favorUsers(static_cast<QdFavoruserParms&>(parms).favor_type, parms, why);

    std::vector<Target> targets;
    JobQueryRequest r = selection(lists);
    std::unordered_set<std::string> down =
        code == QD_FORCE_HOSTS_DOWN_TX ? host_keys(lists.hosts) : std::unordered_set<std::string>();
    for (auto& [n, e] : jobs_) {
        Target tg{&e, {}};
        each_step(*e.job, [&](Step& st) {
            bool named =
                code == QD_FORCE_HOSTS_DOWN_TX ? ran_on(st, down) : r.selects(*e.job, st) != 0;
            if (named) tg.steps.push_back(&st);
        });
        if (tg.steps.empty()) continue;
        // One job of another owner refuses the whole request, with the exception below for
        // preemption by host.
        if (!admin && who.user != e.row.owner.c_str()) {
            // By hosts an ordinary user preempts or resumes his own jobs
            // there only.
            if (code == QD_PREEMPT_JOBS_TX && given(lists.hosts)) continue;
            why = "job " + std::string(e.job->id().data()) + " is not " + who.user.data() + "'s";
            return -1;
        }
        targets.push_back(std::move(tg));
    }
    if (code == QD_HOLD_JOBS_TX && !admin &&
        static_cast<QdHoldParms&>(parms).hold_type == QD_RELEASE_HOLD) {
        // The owner's release takes away a user hold only: a step held by
        // the system alone is not released, and the request says so.
        for (Target& tg : targets)
            for (Step* st : tg.steps)
                if ((st->stepFlags & Step::SYSTEM_HOLDS) && !(st->stepFlags & Step::USER_HOLD)) {
                    why = "step " + std::string(st->id().data()) +
                          " is on a system hold, which only a Quendar administrator may release";
                    return 0;
                }
    }
    // Other commands that match no step succeed, because persist returns true for an empty list.
    if ((code == QD_MODIFY_JOBS_TX || code == QD_BIND_JOBS_TX) && targets.empty()) {
        why = "no step of this queue is named";
        return 0;
    }
    if (code == QD_MODIFY_JOBS_TX) {
        // A change that one step cannot take is made to none.
        for (Target& tg : targets)
            for (Step* st : tg.steps)
                if (!StepModify::check(*st, static_cast<QdModifyParms&>(parms), why)) return 0;
    }
    for (Target& tg : targets) {
        tg.snapshot();
        for (Step* st : tg.steps)
            act(code, parms, *st, admin, t, who.user.data());
    }
    return persist(targets, why) ? 1 : 0;
}

// Commits what the targets changed and brings the memory into line with it. Callers hold lock_ and
// have taken a snapshot before changing any step. On success the entries of finished jobs are
// gone, so pointers to them must not be used afterwards; on failure every target is restored.
bool JobQueue::persist(std::vector<Target>& targets, std::string& why) {
    if (targets.empty()) return true;
    JobStore::Change c;
    bool ok = true;
    long t = now();
    size_t touched = 0;
    for (Target& tg : targets) {
        // Only the end of a step can settle those that wait on it. This may add steps to the
        // target, so the rows are counted after it.
        if (tg.ended()) tg.resolveEnded(t);
        touched += tg.steps.size();
    }
    // Only the steps the change touched are written; a job whose steps have
    // all ended leaves, its rows with it.
    std::vector<bool> leaves(targets.size());
    std::vector<JobStore::StepRow> rows;
    rows.reserve(touched);
    for (size_t i = 0; i < targets.size(); i++) {
        Entry& e = *targets[i].entry;
        // The count is a quick test that spares most calls the walk through the job; all_done then
        // confirms it before the rows are removed.
        leaves[i] = targets[i].liveAfter() <= 0 && all_done(*e.job);
        if (leaves[i])
            c.remove.push_back(e.row.number);
        else
            ok = ok && step_rows(targets[i].steps, e.row.number, rows);
    }
    // rows is complete by now, so the pointers handed to the change stay valid through the commit.
    for (const JobStore::StepRow& r : rows)
        c.steps.push_back(&r);
    // History is gathered before the commit so that it is stored together with the change that
    // ended the steps, or not at all.
    if (history_hook_)
        for (Target& tg : targets)
            for (size_t i = 0; i < tg.steps.size() && i < tg.before.size(); i++)
                if (tg.before[i] != tg.steps[i]->state && StepStates::terminal(tg.steps[i]->state))
                    c.history += history_hook_(*tg.entry->job, *tg.steps[i]);
    if (!ok) why = "a step cannot be written";
    if (!ok || !store_->commit(c, why)) {
        // The steps go back to what the store holds.
        for (Target& tg : targets)
            restore(tg);
        return false;
    }
    // The hooks below run only after the commit and with lock_ still held. One that called back
    // into a method that locks the queue would deadlock.
    if (hook_)
        for (Target& tg : targets)
            for (size_t i = 0; i < tg.steps.size() && i < tg.before.size(); i++)
                if (tg.before[i] != tg.steps[i]->state)
                    hook_(*tg.entry->job, *tg.steps[i], tg.before[i], tg.entry->row);
    if (change_hook_) change_hook_(c.history);
    for (size_t i = 0; i < targets.size(); i++) {
        Entry& e = *targets[i].entry;
        // Copied out because the row goes away with its entry when the job is erased, and left
        // still needs the number.
        int number = e.row.number;
        if (leaves[i]) {
            dprintfx(1, "%s: Job %s has left the queue.\n", dprintf_command(), e.job->id().data());
            if (e.due) deferred_.erase({e.due, number});
            e.job->rel_ref(KEPT);
            by_change_.erase({e.change, number});
            jobs_.erase(number);
            left(number);
            continue;
        }
        indexChange(e, targets[i]);
    }
    changed_.notify_all();
    return true;
}

JobQueue::Entry* JobQueue::named(const JobQueryRequest& r) {
    for (auto& [n, e] : jobs_)
        if (r.selectsAny(*e.job)) return &e;
    return nullptr;
}

// Hands a job to another cluster in three stages: hold all its steps under lock_, send a copy with
// the lock released, then lock again and remove the job or lift the hold. The hold is persisted
// before sending, so a restart in between finds the job still held. Returns follow those of apply.
int JobQueue::move(QdMoveJobParms& parms, const PeerIdentity& who, std::string& why) {
    bool admin = administrator(who.user);
    JobQueryRequest r = selection(qd_job_command_lists(QD_MOVE_JOB_TX, parms));
    Job* copy = nullptr;
    int number = 0;
    string program, arg;
    {
        // The job waits on a move hold while it travels: it cannot start
        // here meanwhile.
        std::lock_guard<std::mutex> g(lock_);
        Entry* e = named(r);
        if (!e) {
            why = "no job of this queue is named";
            return 0;
        }
        if (!admin && who.user != e->row.owner.c_str()) {
            why = "job " + std::string(e->job->id().data()) + " is not " + who.user.data() + "'s";
            return -1;
        }
        Target tg{e, {}};
        bool idle = true;
        each_step(*e->job, [&](Step& st) {
            // A step already on a move hold fails this test, so a job cannot be sent a second time
            // while it travels.
            idle = idle && StepStates::waiting(st.state) && !(st.stepFlags & Step::MOVE_HOLD);
            tg.steps.push_back(&st);
        });
        if (!idle) {
            why = "job " + std::string(e->job->id().data()) +
                  " has a step that is not waiting in the queue";
            return 0;
        }
        long t = now();
        tg.snapshot();
        for (Step* st : tg.steps)
            StepStates::hold(*st, Step::MOVE_HOLD, t);
        std::vector<Target> targets{tg};
        if (!persist(targets, why)) return 0;
        number = e->row.number;
        program = e->row.monitorProgram.c_str();
        arg = e->row.monitorArg.c_str();
        // The sending works on this copy, as the held job may change or leave once the lock is
        // dropped.
        copy = qd_job_copy(*e->job, MOVING);
    }
    if (!copy) {
        why = "the job cannot be read";
        return 0;
    }
    SubmitJobOut t(copy, program, arg, QD_MOVED_JOB_TX);
    copy->rel_ref(MOVING);
    string err;
    bool ran = qd_submit_to_cluster(t, parms.cluster, err) != 0;
    bool moved = ran && t.result() == QD_SUBMIT_QUEUED;
    std::lock_guard<std::mutex> g(lock_);
    // Looked up again by number, because the earlier Entry pointer may be stale after the time
    // without the lock.
    auto found = jobs_.find(number);
    if (found == jobs_.end()) return moved ? 1 : 0;
    Entry& e = found->second;
    if (moved) {
        JobStore::Change c;
        c.remove.push_back(number);
        // Should this commit fail, the job stays here on its move hold, so it does not also start
        // in this cluster.
        if (!store_->commit(c, why)) {
            dprintfx(1, "%s: Job %s went to cluster %s but cannot leave the queue: %s\n",
                     dprintf_command(), e.job->id().data(), parms.cluster.data(), why.c_str());
            return 0;
        }
        dprintfx(1, "%s: Job %s has moved to cluster %s.\n", dprintf_command(), e.job->id().data(),
                 parms.cluster.data());
        if (e.due) deferred_.erase({e.due, number});
        e.job->rel_ref(KEPT);
        by_change_.erase({e.change, number});
        jobs_.erase(found);
        left(number);
        changed_.notify_all();
        return 1;
    }
    why =
        ran ? std::string("cluster ") + parms.cluster.data() +
                  " did not queue it: " + t.text().data()
            : std::string("cluster ") + parms.cluster.data() + " cannot be reached: " + err.data();
    // A request that reached a schedd unanswered may have queued the job
    // there: it stays held here for an administrator to look at.
    if (!ran && t.requestSent()) return 0;
    // The other cluster did not take the job, so the hold is lifted from every step and persisted
    // as an ordinary change.
    Target tg{&e, e.steps};
    tg.snapshot();
    long now_t = now();
    for (Step* st : tg.steps)
        StepStates::unhold(*st, Step::MOVE_HOLD, now_t);
    std::vector<Target> targets{tg};
    std::string err2;
    if (!persist(targets, err2))
        dprintfx(1, "%s: Job %s stays on its move hold: %s\n", dprintf_command(),
                 e.job->id().data(), err2.c_str());
    return 0;
}

namespace {

// Calls f on each entry of jobs (by number) that r selects: only the jobs
// that r names, when it names them.
template <class Jobs, class F> void each_selected(Jobs& jobs, const JobQueryRequest& r, F f) {
    std::vector<int> named;
    if (!r.namedJobs(named)) {
        for (auto& [n, e] : jobs)
            if (r.selectsAny(*e.job)) f(e);
        return;
    }
    for (int n : named) {
        auto it = jobs.find(n);
        // A number only finds the job; selectsAny still applies whatever else the request asks
        // for, and a number not in the queue is passed over.
        if (it != jobs.end() && r.selectsAny(*it->second.job)) f(it->second);
    }
}

// The flags that the steps of a favored user's job are shown with.
unsigned favored_flags(const Step& st) {
    // Has to agree with show_favored, since one marks copied jobs and the other marks jobs encoded
    // straight from the queue.
    return StepStates::terminal(st.state) ? 0u : (unsigned)Step::FAVORED;
}

} // namespace

void JobQueue::select(const JobQueryRequest& r, std::vector<Job*>& out, const char* label) {
    std::lock_guard<std::mutex> g(lock_);
    each_selected(jobs_, r, [&](Entry& e) {
        if (Job* j = copyOf(e, label)) out.push_back(j);
    });
}

// Returns a function giving the extra flags for a step, or null when the owner is not favored.
// With it a favored job can be encoded without first being copied.
unsigned (*JobQueue::listedFlags(const Entry& e))(const Step&) {
    return favored_.count(e.row.owner) ? favored_flags : nullptr;
}

// Rebuilds the encoded listing of all jobs, carrying over the bytes of jobs that have not changed
// since the last one. Needs lock_ held. Nothing is done when last_ has not moved, as each change
// and each departure raises it.
void JobQueue::relist() {
    if (every_ && every_at_ == last_) return;
    static const JobQueryRequest every = [] {
        JobQueryRequest r;
        r.flags = QF_ALL;
        return r;
    }();
    auto all = std::make_unique<JobRecords>();
    for (auto& [n, e] : jobs_) {
        size_t at = all->bytes();
        // Decided before listed is reset. The reset to -1 leaves a job that cannot be encoded
        // without a match for its change number, which the select methods test before they read a
        // record.
        bool kept = e.listed == e.change && every_;
        e.listed = -1;
        if (!every.selectsAny(*e.job)) continue;
        if (kept) {
            size_t len = 0;
            // listingAt still refers to the old listing here; it is set to the place in the new
            // one after the bytes are copied.
            const char* rec = every_->recordAt(e.listingAt, len);
            all->append(rec, len);
        } else if (!all->add(*e.job, listedFlags(e))) {
            dprintfx(1, "%s: Job %s cannot be listed.\n", dprintf_command(), e.job->id().data());
            continue;
        }
        e.listingAt = at;
        e.listed = e.change;
    }
    every_ = std::move(all);
    every_at_ = last_;
}

void JobQueue::select(const JobQueryRequest& r, JobRecords& out) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<int> named;
    if (r.namedJobs(named)) {
        // A few jobs: a changed one is encoded for this answer alone.
        each_selected(jobs_, r, [&](Entry& e) {
            size_t len = 0;
            if (e.listed == e.change && every_) {
                const char* rec = every_->recordAt(e.listingAt, len);
                out.append(rec, len);
            } else if (!out.add(*e.job, listedFlags(e))) {
                dprintfx(1, "%s: Job %s cannot be listed.\n", dprintf_command(),
                         e.job->id().data());
            }
        });
        return;
    }
    // Encoded from the jobs as held, as copyOf shows them, and kept until
    // the job's next change (a change of its owner's favor is one too).
    relist();
    if (r.flags & QF_ALL) {
        out.append(*every_);
        return;
    }
    each_selected(jobs_, r, [&](Entry& e) {
        if (e.listed != e.change) return; // it cannot be listed
        size_t len = 0;
        const char* rec = every_->recordAt(e.listingAt, len);
        out.append(rec, len);
    });
}

// Notes a departure under a change number of its own, so that changes can tell a view to drop the
// job. The caller has already erased the entry.
void JobQueue::left(int number) {
    left_.push_back({++last_, number});
    // The oldest departures are forgotten: a view older than them is sent
    // whole.
    if (left_.size() > 100000) {
        // If the departure dropped has change 7, a view at 7 already knows of it and can still be
        // brought up to date, while one at 6 cannot and is sent whole.
        floor_ = left_.front().first;
        left_.pop_front();
    }
}

void JobQueue::changes(long epoch, long since, QueueChanges& out) {
    std::lock_guard<std::mutex> g(lock_);
    out.epoch = epoch_;
    out.last = last_;
    // A view from another run of the queue, one older than the remembered departures, or one ahead
    // of last_ cannot be updated by differences. since then becomes 0, which makes every shown job
    // count as fresh.
    out.whole = epoch != epoch_ || since < floor_ || since > last_;
    if (out.whole) since = 0;
    auto add = [&](int n, Entry& e) {
        // A job without a shown step is reported gone, but not in a whole answer, which has no
        // earlier view to correct.
        if (e.shown == 0) {
            if (!out.whole) out.gone.push_back(n);
            return;
        }
        QueueChanges::JobChange c;
        if (e.fresh > since) {
            // Whole, with only the steps the view holds.
            c.job = copyOf(e, qd_job_query_reference);
            if (!c.job) return;
            std::vector<Step*> shown;
            each_step(*c.job, [&](Step& st) {
                if (qd_step_in_view(st)) {
                    // This reference keeps the step through the clearing of the list below; it is
                    // dropped once the step has been appended again.
                    st.get_ref(qd_job_query_reference);
                    shown.push_back(&st);
                }
            });
            c.job->stepList()->steps.clear();
            for (Step* st : shown) {
                c.job->stepList()->steps.append(st);
                st->rel_ref(qd_job_query_reference);
            }
        } else {
            c.whole = 0;
            c.job = new Job;
            c.job->get_ref(qd_job_query_reference);
            c.job->number = n;
            // INT_MAX passes over every step stamped with since itself. With since 10 and recent
            // holding (8, 0), (12, 1) and (15, 2), steps 1 and 2 are sent.
            for (auto it = e.recent.upper_bound({since, INT_MAX}); it != e.recent.end(); ++it) {
                const StepMark& m = e.marks[(size_t)it->second];
                if (!m.shown) {
                    c.stepsGone.push_back(it->second);
                } else if (Step* st = shownCopy(e, *m.step)) {
                    c.job->stepList()->steps.append(st);
                    st->rel_ref(qd_job_query_reference);
                }
            }
        }
        out.jobs.push_back(std::move(c));
    };
    if (out.whole) {
        for (auto& [n, e] : jobs_)
            add(n, e);
    } else {
        // Only the jobs changed since, in the order of their numbers.
        std::vector<int> numbers;
        for (auto it = by_change_.upper_bound({since, INT_MAX}); it != by_change_.end(); ++it)
            numbers.push_back(it->second);
        std::sort(numbers.begin(), numbers.end());
        for (int n : numbers)
            add(n, jobs_.at(n));
    }
    // Departures are in rising order of change, so the walk from the newest can stop at the first
    // one the view already knows.
    if (!out.whole)
        for (auto it = left_.rbegin(); it != left_.rend() && it->first > since; ++it)
            out.gone.push_back(it->second);
}

// The loop of the thread that releases deferred steps once their start date has come. It holds
// lock_ except while it waits, and checks stopped_ after each wake.
void JobQueue::runDeferrals() {
    std::unique_lock<std::mutex> g(lock_);
    while (!stopped_) {
        long t = now();
        std::vector<Target> due;
        std::vector<Entry*> none;
        // The set is ordered by date, so the walk ends at the first one still ahead. Jobs are only
        // collected here, because index and persist alter deferred_ and would upset the iteration.
        for (auto it = deferred_.begin(); it != deferred_.end() && it->first <= t; ++it) {
            auto found = jobs_.find(it->second);
            if (found == jobs_.end()) continue;
            Entry& e = found->second;
            Target tg{&e, {}};
            for (Step* st : e.steps) {
                StepVars* v = st->stepVars();
                if (st->state == STEP_DEFERRED && (!v || v->startdate <= t)) tg.steps.push_back(st);
            }
            if (tg.steps.empty())
                none.push_back(&e);
            else
                due.push_back(std::move(tg));
        }
        // A date that no step waits for any more is not waited for again.
        for (Entry* e : none)
            index(*e);
        for (Target& tg : due) {
            tg.snapshot();
            for (Step* st : tg.steps)
                StepStates::settle(*st, t);
        }
        std::string why;
        // With nothing due the list is empty and persist returns true at once.
        if (!persist(due, why)) {
            dprintfx(1, "%s: Deferred steps could not be released: %s\n", dprintf_command(),
                     why.c_str());
            // Tried again a little later rather than at once.
            changed_.wait_for(g, std::chrono::seconds(10), [&] { return stopped_; });
            continue;
        }
        // Woken by the next start date, by a change of the queue, or after
        // an hour at most.
        long next = deferred_.empty() ? t + 3600 : deferred_.begin()->first;
        // With t at 1000 and the next date at 9000 the wait ends at 4600, and the loop then looks
        // at the clock again.
        if (next > t + 3600) next = t + 3600;
        auto until = std::chrono::system_clock::from_time_t((time_t)next);
        changed_.wait_until(g, until);
    }
}

void JobQueue::stop() {
    std::lock_guard<std::mutex> g(lock_);
    // Set under the lock, so the deferral thread cannot miss it between its test and its wait.
    stopped_ = true;
    changed_.notify_all();
}

// Finds where a running step can be checkpointed and changes nothing. The machine given back is
// the first of the step's list, the one that checkpointed later expects to hear from.
int JobQueue::checkpointTarget(const std::string& step, const PeerIdentity& who,
                               std::string& machine, std::string& why) {
    bool admin = administrator(who.user);
    JobQueryRequest r;
    char* ids[2] = {const_cast<char*>(step.c_str()), nullptr};
    r.set(QF_STEP_IDS, ids);
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = named(r);
    Step* found = nullptr;
    if (e)
        each_step(*e->job, [&](Step& st) {
            if (!found && r.selects(*e->job, st)) found = &st;
        });
    if (!found) {
        why = "There is no job step " + step + " in the queue.";
        return 0;
    }
    if (!admin && who.user != e->row.owner.c_str()) {
        why =
            "Only the owner of job step " + step + " or a Quendar administrator may checkpoint it.";
        return 0;
    }
    if (found->state != STEP_RUNNING || found->machines.size() == 0) {
        why = "Job step " + step + " is not running.";
        return 0;
    }
    machine = found->machines[0].name.data();
    return 1;
}

// Records the outcome of a checkpoint and carries out what was to follow it. Returns 1 when kept,
// 0 when the step is not found or cannot be saved, and -1 when the reporting machine is not the
// step's first.
int JobQueue::checkpointed(const std::string& step, const std::string& machine, int action, bool ok,
                           long start, long end, std::string& why) {
    JobQueryRequest r;
    char* ids[2] = {const_cast<char*>(step.c_str()), nullptr};
    r.set(QF_STEP_IDS, ids);
    std::lock_guard<std::mutex> g(lock_);
    Entry* e = named(r);
    Target tg{e, {}};
    if (e)
        each_step(*e->job, [&](Step& st) {
            if (tg.steps.empty() && r.selects(*e->job, st)) tg.steps.push_back(&st);
        });
    if (tg.steps.empty()) {
        why = "the step is not in the queue";
        return 0;
    }
    Step& st = *tg.steps[0];
    if (st.machines.size() == 0 ||
        Machine::nameCompare(st.machines[0].name.data(), machine.c_str()) != 0) {
        why = "the step does not run on " + machine;
        return -1;
    }
    std::vector<Target> targets;
    targets.push_back(std::move(tg));
    // Taken before the step is touched, so that persist sees the transition. It goes through
    // targets[0] because tg has been moved from; st refers to the Step itself and is not affected.
    targets[0].snapshot();
    st.checkpointing = 0;
    st.ckptStartTime = (int)start;
    // A start of 100 and an end of 160 give 60 seconds; an end at or before the start gives 0, so
    // the accumulated time never shrinks here.
    st.ckptElapseTime = (int)(end > start ? end - start : 0);
    st.ckptAccumTime += st.ckptElapseTime;
    if (ok)
        st.goodCkptTime = (int)end;
    else
        st.failCkptTime = (int)end;
    // Both follow-ups need a good checkpoint; after a failed one the step keeps its state and only
    // the times are recorded.
    if (ok && action == 1) {
        StepStates::cancel(st, end);
    } else if (ok && action == 2 && st.state == STEP_RUNNING) {
        // Back to the queue on its user's hold, once its processes have
        // ended there.
        StepStates::hold(st, Step::USER_HOLD, end);
        StepStates::change(st, STEP_VACATE_PENDING, end, StepStates::COMMAND);
    }
    return persist(targets, why) ? 1 : 0;
}
