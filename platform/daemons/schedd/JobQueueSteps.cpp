// What the daemons that run steps report to the queue that keeps them.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <unordered_map>
#include <vector>

#include "api/StepTx.h"
#include "common/StepPlacement.h"
#include "common/StepStates.h"
#include "core/Machine.h"
#include "core/ScheddMachines.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"
#include "support/Dprintf.h"

namespace {

// The job and step numbers of "host.job.step"; false for another form.
bool numbers(const char* id, int& job, int& step) {
    // The host is cut off first because it may itself hold dots. For node1.12.3 the host is node1,
    // so p starts at 12.3 and the two strtol calls give job 12 and step 3.
    std::string host = qd_id_host(id, 2);
    if (host.empty()) return false;
    const char* p = id + host.size() + 1;
    char* end = nullptr;
    long j = std::strtol(p, &end, 10);
    if (end == p || *end != '.') return false;
    p = end + 1;
    long s = std::strtol(p, &end, 10);
    // The second number must reach the end of the text, so node1.12.3x fails. The bound of
    // 2147483647 keeps the casts below exact, and job and step are set only once everything has
    // passed.
    if (end == p || *end || j < 0 || s < 0 || j > 2147483647L || s > 2147483647L) return false;
    job = (int)j;
    step = (int)s;
    return true;
}

std::vector<std::string> hosts(const StepUpdate& u) {
    std::vector<std::string> out;
    for (const string& h : u.taskHosts)
        out.push_back(h.data());
    return out;
}

} // namespace

// One report goes through the batch form as a list of one, so it gets the same lock, checks and
// write. The list of parts is always collected and handed on only when the caller wants it.
int JobQueue::update(const StepUpdate& u, std::string& why, std::vector<std::string>* ending) {
    std::vector<int> answers;
    std::vector<std::string> whys;
    std::vector<std::vector<std::string>> parts;
    update({u}, answers, whys, &parts);
    why = whys[0];
    if (ending) *ending = parts[0];
    return answers[0];
}

// Applies all reports under one lock and writes them with one persist. A refused report does not
// stop those after it, but a failed write turns every accepted answer back to 0.
void JobQueue::update(const std::vector<StepUpdate>& updates, std::vector<int>& answers,
                      std::vector<std::string>& whys,
                      std::vector<std::vector<std::string>>* ending) {
    // The outputs run parallel to updates. An answer starts as 0, which stands for refused until
    // its report has been applied.
    answers.assign(updates.size(), 0);
    whys.assign(updates.size(), std::string());
    if (ending) ending->assign(updates.size(), {});
    long t = (long)std::time(nullptr);
    std::lock_guard<std::mutex> g(lock_);
    // One target per job, each step in it once with its state before the
    // first update: the hook sees each step's move once.
    std::vector<Target> targets;
    std::unordered_map<int, size_t> of_job;
    for (size_t i = 0; i < updates.size(); i++) {
        const StepUpdate& u = updates[i];
        Entry* e = nullptr;
        Step* st = find(u, e, whys[i]);
        if (!st) continue;
        // The state has to be read before applyUpdate, which may move the step on.
        int before = st->state;
        if (!applyUpdate(u, *st, t, whys[i])) continue;
        answers[i] = 1;
        // The parts are those left after this report. A later report of the same step in the batch
        // gets its own list.
        if (ending) (*ending)[i] = StepStates::partsToEnd(*st);
        // The index is used only when the job is new: reports for jobs 7, 9 and 7 go to targets 0,
        // 1 and 0. An index is kept and not a pointer, since push_back can move the targets.
        auto [it, fresh] = of_job.emplace(e->row.number, targets.size());
        if (fresh) targets.push_back(Target{e, {}, {}});
        Target& tg = targets[it->second];
        // A step reported twice keeps its first state in before, so a dispatch and a start in one
        // batch count as one move from the state before the dispatch.
        if (std::find(tg.steps.begin(), tg.steps.end(), st) == tg.steps.end()) {
            tg.steps.push_back(st);
            tg.before.push_back(before);
        }
    }
    std::string why;
    // With nothing accepted there is nothing to write. Otherwise the write covers all targets at
    // once, so its failure counts against each accepted report, while refused ones keep their own
    // reason.
    if (targets.empty() || persist(targets, why)) return;
    for (size_t i = 0; i < updates.size(); i++)
        if (answers[i] == 1) {
            answers[i] = 0;
            whys[i] = why;
            if (ending) (*ending)[i].clear();
        }
}

// Must be called with lock_ held, as the step and the entry it hands out belong to the queue. The
// entry is set only on success.
Step* JobQueue::find(const StepUpdate& u, Entry*& entry, std::string& why) {
    int job = 0, number = 0;
    // The host is compared too, because job numbers count per queue: job 12 of another schedd
    // would otherwise be taken for job 12 here.
    if (!numbers(u.step.data(), job, number) ||
        Machine::nameCompare(qd_id_host(u.step.data(), 2).c_str(), host_.data()) != 0) {
        why = std::string("step ") + u.step.data() + " is none of this queue's";
        return nullptr;
    }
    auto found = jobs_.find(job);
    Step* st = nullptr;
    if (found != jobs_.end()) {
        // Steps are numbered by their place in the job.
        const std::vector<Step*>& steps = found->second.steps;
        // A negative number was refused by numbers, so the cast is exact. The bound is tested
        // before the place is read, and the step there must also carry the number asked for.
        if ((size_t)number < steps.size() && steps[number]->number == number) st = steps[number];
    }
    if (!st) {
        why = std::string("step ") + u.step.data() + " is not in the queue";
        return nullptr;
    }
    entry = &found->second;
    return st;
}

// Turns a report into one StepStates transition, which decides from the machine and the attempt
// whether it still fits the step. On a refusal why tells where the step stands now.
bool JobQueue::applyUpdate(const StepUpdate& u, Step& step, long t, std::string& why) {
    Step* st = &step;
    bool ok = false;
    switch (u.kind) {
    case StepUpdate::DISPATCHED:
        ok = StepStates::dispatch(*st, u.machine, u.attempt, t, hosts(u));
        break;
    case StepUpdate::STARTED:
        ok = StepStates::start(*st, u.machine, u.attempt, t);
        break;
    case StepUpdate::ENDED:
        ok = StepStates::end(*st, u.machine, u.attempt, u.status, u.usage, t);
        break;
    case StepUpdate::RETURNED:
        ok = StepStates::giveBack(*st, u.machine, u.attempt, t, StepStates::CENTRAL_MANAGER);
        break;
    case StepUpdate::VACATED: {
        // The machine's startd ended the step: as asked, or on its own (it
        // stops), which is a vacate of the step.
        bool asked = st->state == STEP_VACATE_PENDING || st->state == STEP_REMOVE_PENDING;
        // The question whether this was asked for is settled before this call, since ending the
        // step can change the state it is read from.
        ok = StepStates::end(*st, u.machine, u.attempt, u.status, u.usage, t, true);
        if (ok && !asked) StepStates::record_preemption(*st, "Vac", t, u.machine.data());
        break;
    }
    // An unknown kind leaves ok false and is refused like a report that does not fit.
    default:
        break;
    }
    // Attempts are named only when the report carries one: a report of attempt 3 for a step at
    // attempt 4 reads "attempt 4 (the report is of 3)".
    if (!ok) {
        // A report that comes too late is kept here, in the log, never
        // applied to a later attempt.
        why = std::string("step ") + u.step.data() + " is " + StepStateName(st->state, 1) +
              (st->machines.size() ? std::string(" on ") + st->machines[0].name.data() : "") +
              (u.attempt != 0 ? ", attempt " + std::to_string(st->attempt) + " (the report is of " +
                                    std::to_string(u.attempt) + ")"
                              : std::string());
    }
    return ok;
}

// Compares both ways: steps the queue has on a machine that does not hold them are given back, and
// steps a machine runs without the queue placing them there become strays. Strays are added to the
// caller's list. The result is the number of jobs changed, or -1 when they could not be written.
int JobQueue::reconcile(const Holdings& held, const Holdings& running, long pendingBound,
                        std::vector<Stray>& strays) {
    long t = (long)std::time(nullptr);
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Target> targets;
    // Where the queue has each step that is on a machine.
    std::unordered_map<std::string, std::set<std::string>> placed;
    // Parts of steps on several machines lost where they ran: (step, machine).
    std::vector<std::pair<Step*, std::string>> lost;
    for (auto& [n, e] : jobs_) {
        Target tg{&e, {}};
        ContextList<Step>::Link* c;
        StepList* l = e.job->stepList();
        for (Step* s = l->getFirstJobStep(c); s; s = l->getNextJobStep(c)) {
            Step& st = *s;
            // A step waiting for its removal is included, so that what still runs of it on its
            // machine is not taken for a stray below.
            if (!(StepStates::active(st.state) || st.state == STEP_REMOVE_PENDING) ||
                st.machines.size() == 0)
                continue;
            std::string id = st.id().data();
            bool gone = false;
            for (const StepMachine& pm : st.machines) {
                std::string key = JobQueryRequest::hostKey(pm.name.data());
                // Noted before the tests below, so that a part that ended or was only just given
                // out still counts as placed here.
                placed[id].insert(key);
                // A part that ended has nothing left on its machine.
                if (st.machines.size() > 1 &&
                    std::strcmp(pm.state.data(), StepPlacement::PART_RUNS) != 0)
                    continue;
                auto m = held.find(key);
                // A machine without an entry in held has told nothing, so its steps stay as they
                // are. Only an entry that lacks the step counts against it, and with a
                // pendingBound of 60 a step given out 20 seconds ago is spared even then.
                if (m == held.end() || m->second.count(id)) continue;
                // Given out a moment ago (and perhaps cancelled since): the
                // startd may not have it yet.
                if (t - st.dispatchTime < pendingBound) continue;
                if (st.machines.size() > 1) lost.push_back({&st, pm.name.data()});
                gone = true;
            }
            if (gone) tg.steps.push_back(&st);
        }
        if (tg.steps.empty()) continue;
        // Taken before any giveBack, while the steps still have their old states.
        tg.snapshot();
        for (Step* st : tg.steps) {
            if (st->machines.size() > 1) continue;
            // Logged first, while the state and the first machine still describe the placement
            // that is given up.
            dprintfx(1, "%s: Step %s is %s on %s, which does not hold it.\n", dprintf_command(),
                     st->id().data(), StepStateName(st->state, 1), st->machines[0].name.data());
            StepStates::giveBack(*st, st->machines[0].name, 0, t, StepStates::SCHEDD);
        }
        // Each entry has its own copy of the machine's name, so giveBack may change the step's
        // machines during the loop.
        for (const auto& [st, machine] : lost) {
            dprintfx(1, "%s: Step %s is %s on %s, which does not hold its part.\n",
                     dprintf_command(), st->id().data(), StepStateName(st->state, 1),
                     machine.c_str());
            StepStates::giveBack(*st, string(machine.c_str()), 0, t, StepStates::SCHEDD);
            // When one part is lost, the parts still to be ended on other machines are handed out
            // as strays.
            for (const std::string& m : StepStates::partsToEnd(*st))
                strays.push_back(Stray{JobQueryRequest::hostKey(m.c_str()), st->id().data()});
        }
        // The list is shared by all jobs, so without this the next job would give the same parts
        // back again.
        lost.clear();
        targets.push_back(std::move(tg));
    }
    // What a startd runs of this queue's that the queue has elsewhere, or
    // not at all, is ended there.
    for (const auto& [key, ids] : running)
        for (const std::string& id : ids) {
            // A startd can run steps of several queues, and those of another host are not this
            // queue's to end.
            if (Machine::nameCompare(qd_id_host(id.c_str(), 2).c_str(), host_.data()) != 0)
                continue;
            // A step placed on node1 but running on node2 is a stray of node2 only.
            auto p = placed.find(id);
            if (p == placed.end() || !p->second.count(key)) strays.push_back(Stray{key, id});
        }
    std::string why;
    if (!persist(targets, why)) {
        dprintfx(1, "%s: What the startds hold could not be kept in the queue: %s\n",
                 dprintf_command(), why.c_str());
        return -1;
    }
    return (int)targets.size();
}
