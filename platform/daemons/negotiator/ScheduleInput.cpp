/*
 * Turns the configuration, the startds' reports and the steps of the jobs into the tables that one
 * scheduling cycle works on, and turns the cycle's outcome back into answers for queries. Usage is
 * counted from the running steps first and priorities are set last, because these depend on the
 * counts. After the plan is made, input and plan are moved into an object that looks notes up by
 * host, job and step number and words the unreached ones on demand. Status queries reuse the same
 * configuration and machine builders, so they show limits and resources as the scheduler reads
 * them.
 */
#include "negotiator/ScheduleInput.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "api/ClassConfig.h"
#include "api/JobQueryTx.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "jcf/JcfValues.h"
#include "model/Credential.h"
#include "model/Job.h"
#include "model/MachineQueryRequest.h"
#include "model/QdClass.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "negotiator/JobView.h"
#include "negotiator/Reservations.h"
#include "negotiator/SchedulingNotes.h"
#include "negotiator/TaskLayout.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/Semaphore.h"

namespace {

// "Name(amount) ..." of a keyword into out; what cannot be read is logged.
void amounts(const char* where, const char* v, QdAmounts& out) {
    // A missing or empty keyword leaves out as it was, so defaults already in it stay.
    if (!v || !*v) return;
    SimpleVector<QdResourceReq> reqs;
    std::string err;
    // The value is parsed into a list of its own first: when any part cannot be read, none of it
    // reaches out.
    if (!jcf::parseResources(v, reqs, err)) {
        dprintfx(1, "%s: The configuration of %s cannot be read: %s\n", dprintf_command(), where,
                 err.c_str());
        return;
    }
    // An amount replaces the entry of the same name, it is not added. This is how a configured
    // ConsumableCpus overrides the measured one; of a name given twice the later holds.
    for (QdResourceReq& r : reqs)
        out[r.name.data()] = r.amount;
}

// A missing keyword and one that does not start with a number both give 0, which is also the
// priority the scheduler takes for a name without an entry.
int number(const Stanza& s, const char* keyword) {
    const char* v = s.value(keyword);
    return v ? std::atoi(v) : 0;
}

// The ids every step is looked up by are hashed however few they are: a
// look through a few, each compared, costs more.
struct IdHash {
    size_t operator()(const std::string& id) const { return std::hash<std::string>()(id); }
};

// A step the central manager may give out.
bool waiting(int state) {
    return StepStates::may(state, STEP_PENDING, StepStates::CENTRAL_MANAGER);
}

} // namespace

// Adds to c and does not clear it first, so callers pass a fresh SchedCluster. Without a cluster c
// keeps its defaults. No lock is taken here: the caller must keep the configuration in place
// during the call.
void qd_configure_schedule(const QdCluster* cluster, SchedCluster& c) {
    if (!cluster) return;
    if (const char* v = cluster->value("SCHEDULE_BY_RESOURCES")) {
        std::string words(v);
        size_t p = 0;
        // Words are split at blanks, tabs and commas, runs of them counting as one. In "A1, B2"
        // the first word ends at 2 and the next starts at 4; there e is npos, substr takes the
        // rest, and the next search from npos ends the loop.
        while ((p = words.find_first_not_of(" \t,", p)) != std::string::npos) {
            size_t e = words.find_first_of(" \t,", p);
            c.scheduleBy[words.substr(p, e - p)] = 1;
            p = e;
        }
    }
    amounts("FLOATING_RESOURCES", cluster->value("FLOATING_RESOURCES"), c.floating);
    std::vector<std::string> errors;
    for (auto& k : qd_configured_classes(cluster, errors)) {
        SchedClass& sc = c.classes[k->name.data()];
        sc.maxjobs = k->maxjobs;
        for (int i = 0; i < k->users.size(); i++)
            sc.userMaxjobs[k->users[i].name.data()] = k->users[i].maxjobs;
        c.classPriority[k->name.data()] = k->priority;
    }
    for (const std::string& e : errors)
        dprintfx(1, "%s: The configuration of %s cannot be read.\n", dprintf_command(), e.c_str());
    for (const Stanza& s : cluster->stanzas()) {
        if (!strcasecmp(s.type().c_str(), "user")) {
            c.userPriority[s.name()] = number(s, "priority");
            // Stored only when the keyword is there: the scheduler reads a missing entry, like a
            // negative one, as no limit, while a stored 0 would let no step of the user start.
            if (const char* v = s.value("maxjobs")) c.userMaxjobs[s.name()] = std::atol(v);
        } else if (!strcasecmp(s.type().c_str(), "group"))
            c.groupPriority[s.name()] = number(s, "priority");
    }
}

// The measured defaults go in before the configured resources, which may replace them. The usage
// counts are left for the caller to fill from the steps the machine holds.
SchedMachine qd_schedule_machine(const QdCluster* cluster, const char* host,
                                 const StartdState& state) {
    SchedMachine m;
    m.name = host;
    m.slots = state.slots;
    const StartdMeasures& ms = state.measures;
    m.cpus = ms.cpus;
    m.loadAvg = ms.loadAvg;
    m.realMemoryMb = ms.realMemoryMb;
    m.freeMemoryMb = ms.freeMemoryMb;
    m.resources["ConsumableCpus"] = ms.cpus > 0 ? ms.cpus : 0;
    // Memory is counted in bytes while the startd measures megabytes: 512 becomes 512 << 20 =
    // 536870912. A measure below zero counts as 0, since the amounts are unsigned.
    m.resources["ConsumableMemory"] = (unsigned long)(ms.realMemoryMb > 0 ? ms.realMemoryMb : 0)
                                      << 20;
    if (!cluster) return m;
    const Stanza* st = cluster->stanza("machine", host);
    // The stanza's keyword replaces the global one as a whole; the two lists are not merged. CLASS
    // below follows the same rule.
    const char* res =
        st && st->value("resources") ? st->value("resources") : cluster->value("RESOURCES");
    amounts((std::string("machine ") + host).c_str(), res, m.resources);
    if (st) {
        if (const char* v = st->value("speed")) m.speed = std::atof(v);
        m.customMetric = number(*st, "custom_metric");
    }
    const char* cls = st && st->value("class") ? st->value("class") : cluster->value("CLASS");
    if (cls) {
        std::vector<std::string> errors;
        // Set even when the slots turn out empty. The scheduler then refuses each class that has
        // no entry in classSlots, whereas a machine without any CLASS keyword is limited by its
        // slots alone.
        m.classesConfigured = true;
        m.classSlots = qd_class_slots_of_host(cluster, host, errors);
        for (const std::string& e : errors)
            dprintfx(1, "%s: The configuration of %s cannot be read.\n", dprintf_command(),
                     e.c_str());
    }
    return m;
}

// Flattens the jobs into pairs, the steps of one job next to each other. The overload below makes
// the job's identifier once per such run, and the kept notes build their index from the same runs.
ScheduleInput qd_schedule_input(const std::vector<StartdReport>& startds,
                                const std::vector<Job*>& jobs, long now) {
    std::vector<std::pair<Job*, Step*>> steps;
    for (Job* j : jobs) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
            steps.push_back({j, st});
    }
    return qd_schedule_input(startds, steps, now);
}

ScheduleInput qd_schedule_input(const std::vector<StartdReport>& startds,
                                const std::vector<std::pair<Job*, Step*>>& steps, long now) {
    ScheduleInput in;
    in.cluster.now = now;
    // step id -> the machines that hold it (several for a parallel step)
    std::unordered_map<std::string, std::vector<size_t>, IdHash> held;
    // Ended on a machine that has not yet told its schedd: given out to no
    // other machine meanwhile.
    std::unordered_set<std::string, IdHash> reporting;
    // Held while anything is read through cluster: limits, expressions and each machine's stanza.
    // Nothing after the unlock goes through that pointer.
    SemaphoreConfig::readLock("qd_schedule_input");
    QdConfig* config = QdNetProcess::theConfig;
    const QdCluster* cluster = config ? config->cluster() : nullptr;
    qd_configure_schedule(cluster, in.cluster);
    std::string err;
    QdExpression sysprio, machprio;
    if (cluster && cluster->value("SYSPRIO")) {
        sysprio = QdExpression::parse(cluster->value("SYSPRIO"), err);
        // An empty expression is a valid input further on: steps are then ranked by minus their
        // queue time, the oldest first, and machines by their free slots.
        if (sysprio.empty())
            dprintfx(1, "%s: SYSPRIO cannot be read: %s\n", dprintf_command(), err.c_str());
    }
    if (cluster && cluster->value("MACHPRIO")) {
        machprio = QdExpression::parse(cluster->value("MACHPRIO"), err);
        if (machprio.empty())
            dprintfx(1, "%s: MACHPRIO cannot be read: %s\n", dprintf_command(), err.c_str());
    }
    for (const StartdReport& r : startds) {
        // A machine skipped here gets no entry in held or reporting. A step it runs can still
        // count toward the limits through its state, but is charged to no machine.
        if (!r.answered || r.state.drained) continue;
        // The size is the index the machine is about to get, so this must come before the
        // push_back below.
        for (const string& id : r.state.steps)
            held[id.data()].push_back(in.machines.size());
        for (const string& id : r.state.reporting)
            reporting.insert(id.data());
        in.machines.push_back(qd_schedule_machine(cluster, r.machine->getName().data(), r.state));
        // Every step held fills a slot, listed by a schedd or not.
        in.machines.back().used = r.state.steps.size();
        in.hosts.push_back(r.machine);
    }
    SemaphoreConfig::unlock("qd_schedule_input");

    // Reservations hold their machines while an occurrence of theirs is
    // active; a shared one leaves what its steps do not use to the others.
    // A step bound to a reservation that has not ended waits for it; one
    // bound to a reservation that is gone is an ordinary step again.
    struct Held {
        const QdReservation* r;
        bool active;
        // A series: the first occurrence of each bound step.
        std::unordered_map<std::string, int> first;
    };
    // The Held entries point into this vector, so it must neither change nor go away before the
    // steps are done.
    std::vector<QdReservation> reservations = qd_current_reservations(now);
    std::unordered_map<std::string, Held> by_reservation; // qd_reservation_key
    std::unordered_map<std::string, size_t> by_key;
    for (size_t i = 0; i < in.machines.size(); i++)
        by_key[JobQueryRequest::hostKey(in.machines[i].name.c_str())] = i;
    for (const QdReservation& r : reservations) {
        int s = r.stateAt(now);
        bool active = s == QD_RES_ACTIVE || s == QD_RES_ACTIVE_SHARED;
        Held& h = by_reservation[qd_reservation_key(r.id.data())];
        // Inactive reservations are entered too. That lets a bound step tell a reservation it must
        // wait for from one that is gone, which has no entry.
        h = {&r, active, {}};
        // Names and first occurrences are paired by position, so the loop stops at the shorter
        // list.
        if (r.recurring())
            for (int i = 0; i < r.steps.size() && i < (int)r.stepFirstOids.size(); i++)
                h.first[const_cast<Vector<string>&>(r.steps)[i].data()] =
                    r.stepFirstOids[(size_t)i];
        if (!active) continue;
        // Names that match no machine of this cycle, such as one whose startd did not answer, are
        // passed over.
        for (const string& n : r.nodesOf(r.currentOid)) {
            auto m = by_key.find(JobQueryRequest::hostKey(n.data()));
            if (m == by_key.end()) continue;
            in.machines[m->second].reservedFor = r.id.data();
            in.machines[m->second].reservedShared = s == QD_RES_ACTIVE_SHARED;
        }
    }
    // Whether the step belongs to the current occurrence of its series.
    auto in_occurrence = [](const Held& h, const Step& st) {
        // A step without a recorded first occurrence belongs to whichever is current. One bound
        // from occurrence 3 on still waits while 2 is current and may run from 3 on.
        auto f = h.first.find(st.id().data());
        return f == h.first.end() || f->second <= h.r->currentOid;
    };

    in.steps.reserve(steps.size());
    in.refs.reserve(steps.size());
    // The job's identifier once for its steps.
    const Job* named = nullptr;
    std::string job_id;
    for (const auto& [j, st] : steps) {
        if (j != named) {
            named = j;
            job_id = std::string(j->id().data()) + ".";
        }
        std::string id = job_id + std::to_string(st->number);
        auto h = held.find(id);
        // The state alone is not enough: a step that a machine still holds, or has yet to report
        // the end of, must not start a second time.
        bool idle = waiting(st->state) && h == held.end() && !reporting.count(id);
        // Steps that neither wait nor hold anything drop out here. One that a startd still lists
        // stays whatever its state, because it fills a slot there.
        if (!idle && !StepStates::active(st->state) && h == held.end()) continue;
        Credential* cr = j->credential();
        SchedStep s;
        // The id is moved away here, so later code uses s.id; the iterator h found by it stays
        // valid, as held no longer changes.
        s.id = std::move(id);
        s.user = cr ? cr->uname.data() : "";
        StepVars* v = st->stepVars();
        s.group = v ? v->group.data() : "";
        s.cls = v ? v->jobClass.data() : "";
        s.queued = j->queued;
        s.userPrio = st->prio;
        s.favored = st->stepFlags & Step::FAVORED;
        // What a waiting step asks counts only for the resources scheduled by.
        if (!idle || !in.cluster.scheduleBy.empty()) s.needs = qd_step_resources(*st);
        qd_step_machines(*st, s);
        s.idle = idle;
        s.dependencyWaits = !st->dependency.empty() && !(st->stepFlags & Step::DEPENDENCY_MET);
        // Three outcomes: no entry for the reservation leaves an ordinary step; an active one in
        // the right occurrence ties the step to the reserved machines; otherwise the scheduler
        // holds the step back until the reservation is active.
        if (st->reservationId.length()) {
            auto b = by_reservation.find(qd_reservation_key(st->reservationId.data()));
            if (b != by_reservation.end()) {
                if (b->second.active && in_occurrence(b->second, *st))
                    s.reservation = b->second.r->id.data();
                else
                    s.waitsForReservation = b->second.r->id.data();
                // A firm binding holds a step to its reservation's
                // time; a soft one lets it run on. At the end of a
                // one-time reservation (or of a series) it is gone
                // from here and its steps run on either way.
                if (!idle && st->state == STEP_RUNNING && !b->second.active &&
                    b->second.r->recurring() && !(st->reservationFlags & Step::RESERVATION_SOFT))
                    in.vacate.push_back(s.id);
            }
        }
        // Dispatched at 1000 with a hard limit of 3600, a step ends by 4600. The scheduler takes
        // the soonest such time as the start estimate of the first step that finds no machine.
        // Without a limit endsBy keeps its default.
        if (!idle && v && v->wallClockLimit.hard > 0 && st->dispatchTime > 0)
            s.endsBy = st->dispatchTime + v->wallClockLimit.hard;
        if (!idle) {
            SchedClass& k = in.cluster.classes[s.cls];
            k.running++;
            k.userRunning[s.user]++;
            in.cluster.userRunning[s.user]++;
            in.cluster.groupRunning[s.group]++;
            // Floating resources belong to the cluster, so a step is charged once however many
            // machines it holds.
            for (const auto& [name, need] : s.needs)
                if (in.cluster.scheduleBy.count(name) && in.cluster.floating.count(name))
                    in.cluster.floatingUsed[name] += need;
            if (h != held.end())
                for (size_t k : h->second) {
                    // Class slots and machine resources are charged on each machine: a parallel
                    // step asking 2 ConsumableCpus on two machines uses 2 on both. The slots in
                    // used are not touched, since they were already counted from the startd's
                    // list.
                    SchedMachine& m = in.machines[k];
                    m.classUsed[s.cls]++;
                    for (const auto& [name, need] : s.needs)
                        if (!in.cluster.floating.count(name)) m.resourcesUsed[name] += need;
                }
        }
        // Both lists grow together, after the last continue, so that index i names the same step
        // in each.
        in.steps.push_back(std::move(s));
        in.refs.push_back({j, st});
    }
    // Must follow the loop above: the expressions may use counts of queued and running steps, free
    // slots and free resources, which are complete only now.
    qd_set_system_priorities(in.steps, in.cluster, sysprio);
    qd_set_machine_priorities(in.machines, machprio);
    return in;
}

namespace {

// A cycle's notes as it left them, found by host key, job and step number
// (the steps of a job come one after the other, as the view holds them).
class KeptCycle : public CycleNotes {
  public:
    // The refs are read only while constructing and their pointers are not kept, so the notes do
    // not depend on the jobs living on. What a lookup needs is copied: step numbers, job numbers
    // and host keys.
    KeptCycle(ScheduleInput&& in, SchedPlan&& plan, long now)
        : steps_(std::move(in.steps)), notes_(std::move(plan.notes)),
          unreached_(std::move(plan.unreached)), cluster_(std::move(in.cluster)), now_(now) {
        numbers_.reserve(in.refs.size());
        const Job* last = nullptr;
        const char* raw = nullptr; // the schedd's name the last host key was made of
        Host* host = nullptr;
        for (size_t i = 0; i < in.refs.size(); i++) {
            const Step* st = in.refs[i].second;
            numbers_.push_back(st->number);
            const Job* j = st->job();
            // A step of the same job extends the last run. Steps without a job each get a run of
            // their own, under job number 0.
            if (j == last && j && i) {
                host->runs.back().end = i + 1;
                continue;
            }
            last = j;
            const char* name = j ? j->scheddHost.data() : "";
            // The host key is made anew only when the schedd's name changes. Adding a host may
            // move the others in memory, which is harmless as host is set again from each hostOf
            // call.
            if (!host || std::strcmp(name, raw) != 0) {
                raw = name;
                host = &hostOf(JobQueryRequest::hostKey(name));
            }
            host->runs.push_back({j ? j->number : 0, i, i + 1});
        }
        for (Host& h : hosts_) {
            // Sorted by job for the binary search in locate. The sort is stable so that of two
            // runs of one job the later recorded stays behind, where locate looks first.
            std::stable_sort(h.runs.begin(), h.runs.end(),
                             [](const Run& a, const Run& b) { return a.job < b.job; });
            // A job's steps in another order than their numbers are looked up
            // through an order of their own.
            for (const Run& r : h.runs) {
                auto b = numbers_.begin() + (long)r.begin, e = numbers_.begin() + (long)r.end;
                if (std::is_sorted(b, e)) continue;
                if (order_.empty()) {
                    order_.resize(numbers_.size());
                    std::iota(order_.begin(), order_.end(), 0);
                }
                // Only the run's own stretch is sorted, so its begin and end hold for order_ as
                // well. Numbers 2, 0, 1 at positions 4 to 6 give order_ 5, 6, 4 there.
                std::stable_sort(order_.begin() + (long)r.begin, order_.begin() + (long)r.end,
                                 [&](size_t x, size_t y) { return numbers_[x] < numbers_[y]; });
            }
        }
    }

    bool find(const std::string& host, int job, int step, SchedulingNote& out) const override {
        size_t i = 0;
        if (!locate(host, job, step, i)) return false;
        fill(i, out);
        return true;
    }

    // Reads the one value straight from the step, without wording a note as find may have to.
    bool qSysprio(const std::string& host, int job, int step, int& out) const override {
        size_t i = 0;
        if (!locate(host, job, step, i)) return false;
        out = (int)steps_[i].qSysprio;
        return true;
    }

    void jobKeys(std::unordered_set<std::string>& out) const override {
        for (const Host& h : hosts_)
            for (const Run& r : h.runs)
                out.insert(h.key + "." + std::to_string(r.job));
    }

    size_t size() const override { return steps_.size(); }

  private:
    // The steps of one job: [begin, end) of the cycle's.
    struct Run {
        int job;
        size_t begin, end;
    };
    struct Host {
        std::string key;
        std::vector<Run> runs; // by job number
    };

    size_t at(size_t k) const { return order_.empty() ? k : order_[k]; }

    // Where the step of job of host is; of a step named twice the later.
    bool locate(const std::string& host, int job, int step, size_t& where) const {
        for (const Host& h : hosts_) {
            if (h.key != host) continue;
            // Points one past the last run of the job; the loop then walks back over runs of the
            // same job, the latest first, until one holds the step.
            auto r = std::upper_bound(h.runs.begin(), h.runs.end(), job,
                                      [](int n, const Run& x) { return n < x.job; });
            for (; r != h.runs.begin() && (r - 1)->job == job; --r) {
                // With numbers 0, 1, 1, 2 and step 1 the search ends at lo = 3, the first number
                // above 1. The one before it, at 2, is the later of the two equal steps.
                size_t lo = (r - 1)->begin, hi = (r - 1)->end;
                // The first past step, then the one before it.
                while (lo < hi) {
                    size_t mid = lo + (hi - lo) / 2;
                    if (numbers_[at(mid)] <= step)
                        lo = mid + 1;
                    else
                        hi = mid;
                }
                if (lo > (r - 1)->begin && numbers_[at(lo - 1)] == step) {
                    where = at(lo - 1);
                    return true;
                }
            }
        }
        return false;
    }

    Host& hostOf(const std::string& key) {
        for (Host& h : hosts_)
            if (h.key == key) return h;
        hosts_.push_back({key, {}});
        return hosts_.back();
    }

    void fill(size_t i, SchedulingNote& n) const {
        const SchedStep& s = steps_[i];
        SchedNote later;
        const SchedNote* p = &notes_[i];
        // The list is empty when the plan already worded every note. Otherwise the message is made
        // now from the cluster as the plan left it; the steps not reached could no longer change
        // that, so the answer is the same as at the cycle's end.
        if (!unreached_.empty() && unreached_[i]) {
            later = qd_unreached_note(s, cluster_);
            p = &later;
        }
        // Priorities are given for each step, but reasons, time and estimate only for a waiting
        // step with a message; a step that was started has none.
        bool noted = s.idle && !p->message.empty();
        n.hasPriorities = 1;
        n.sysprio = (int)s.sysprio;
        n.qSysprio = (int)s.qSysprio;
        n.prevQSysprio = 0;
        n.userSysprio = s.userSysprio;
        n.groupSysprio = s.groupSysprio;
        n.classSysprio = s.classSysprio;
        n.messages = noted ? p->message : std::string();
        n.consideredAt = noted ? now_ : 0;
        n.reasons = noted ? p->reasons : 0;
        n.estimatedStart = noted ? p->estimate : 0;
        n.estimateValid = noted ? p->estimateValid : 0;
    }

    std::vector<SchedStep> steps_;
    std::vector<SchedNote> notes_;
    std::vector<char> unreached_;
    SchedCluster cluster_; // as the plan left it
    long now_;
    std::vector<int> numbers_;  // each step's number
    std::vector<size_t> order_; // empty when each job's steps come by number
    std::vector<Host> hosts_;
};

} // namespace

std::shared_ptr<const CycleNotes> qd_cycle_notes(ScheduleInput in, SchedPlan plan, long now) {
    return std::make_shared<KeptCycle>(std::move(in), std::move(plan), now);
}

void qd_record_schedule(ScheduleInput in, SchedPlan plan, long now) {
    qd_scheduling_notes().replaceCycle(qd_cycle_notes(std::move(in), std::move(plan), now));
}

namespace {

// Memory amounts are in bytes and are shortened with a unit; other amounts are printed as plain
// numbers.
std::string amount(const std::string& name, unsigned long v) {
    if (!isMemoryResource(name.c_str())) return std::to_string(v);
    string out;
    return AbbreviatedByteFormat2(out, (long)v).data();
}

bool down(const string& state) {
    return state == "Down" || state == "None" || state == "Drain";
}

} // namespace

// Builds each machine as a cycle would, then charges it with the running steps found in asked.
// Only the status fields are written. The caller keeps the configuration in place, as no lock is
// taken here.
void qd_scheduling_status(const QdCluster* cluster, std::vector<QdMachineReport>& machines,
                          const QdHoldingSteps& asked, long now) {
    SchedCluster c;
    qd_configure_schedule(cluster, c);
    std::vector<QdReservation> reservations = qd_current_reservations(now);
    for (QdMachineReport& r : machines) {
        QdMachineStatus& st = r.status;
        st.reservationPermitted = 1;
        // Reservations are listed whether active yet or not, by the nodes of their current
        // occurrence.
        for (const QdReservation& res : reservations)
            for (const string& n : res.nodesOf(res.currentOid))
                if (Machine::nameCompare(n.data(), r.name.data()) == 0)
                    st.reservations.insert(res.id);
        if (st.startdState == "None") continue;
        StartdState state;
        state.slots = st.maxStarters;
        state.measures = st.measures;
        SchedMachine m = qd_schedule_machine(cluster, r.name.data(), state);
        for (const string& id : st.runningSteps) {
            auto a = asked.find(id.data());
            // A step that no schedd counted adds nothing to the class or resource usage, though it
            // may still be part of runningTasks.
            if (a == asked.end()) continue;
            m.classUsed[a->second.first]++;
            for (const auto& [name, need] : a->second.second)
                m.resourcesUsed[name] += need;
        }
        // With 8 starters and 5 running tasks 3 are free. A machine that is down or drained offers
        // none, and more tasks than starters give 0, not a negative count.
        int free = down(st.startdState) ? 0 : std::max(0, st.maxStarters - st.runningTasks);
        std::string conf, avail;
        if (m.classesConfigured) {
            for (const auto& [name, n] : m.classSlots) {
                auto u = m.classUsed.find(name);
                // The free slots of a class are also bounded by those of the machine: 4
                // configured, 1 used and 2 free on the machine shows 2, not 3.
                long left = n - (u == m.classUsed.end() ? 0 : u->second);
                conf += name + "(" + std::to_string(n) + ") ";
                avail += name + "(" + std::to_string(std::clamp<long>(left, 0, free)) + ") ";
            }
        } else if (st.maxStarters > 0) {
            conf = "No_Class(" + std::to_string(st.maxStarters) + ") ";
            if (free > 0) avail = "No_Class(" + std::to_string(free) + ") ";
        }
        st.configuredClasses = conf.c_str();
        st.availableClasses = avail.c_str();
        if (st.startdState == "Down") continue;
        std::string res;
        for (const auto& [name, total] : m.resources) {
            auto u = m.resourcesUsed.find(name);
            unsigned long used = u == m.resourcesUsed.end() ? 0 : u->second;
            // A resource the scheduler does not count is marked with a star and sets the flag. Of
            // 8 CPUs with 2 used the text is "ConsumableCpus(6,8) " when counted and
            // "ConsumableCpus*(6,8) " when not.
            bool counted = c.scheduleBy.count(name) != 0;
            if (!counted) st.consumableFlags |= 1;
            res += name + (counted ? "" : "*") + "(" +
                   amount(name, used >= total ? 0 : total - used) + "," + amount(name, total) +
                   ") ";
        }
        st.consumables = res.c_str();
    }
}

// Replaces total but adds to used, so the caller passes used empty. Without floating resources it
// returns before looking at any step.
void qd_floating_resources(const QdCluster* cluster, QdAmounts& total, QdAmounts& used) {
    SchedCluster c;
    qd_configure_schedule(cluster, c);
    total = c.floating;
    if (total.empty()) return;
    // The steps that hold a machine are all in the cycles' view.
    qd_view_steps(qd_query_deadline(), [&](Job&, Step& st) {
        // Each step is added once, not per machine, under the same two conditions as in a cycle:
        // the resource is floating and is one the scheduler counts.
        if (StepStates::active(st.state))
            for (const auto& [name, need] : qd_step_resources(st))
                if (total.count(name) && c.scheduleBy.count(name)) used[name] += need;
    });
}
