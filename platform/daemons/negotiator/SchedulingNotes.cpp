/*
 * Holds what the scheduler last said of each step, under one mutex, in two forms: a map of
 * finished notes keyed "host.job.step", and the two latest cycles, which make a note on request. A
 * new cycle's result, in either form, empties the map, so entries put in by note last only until
 * then. Lookups try the map first and the last cycle second. The older cycle only supplies the
 * previous queue system priority. Queries reach the notes through apply, which copies them onto a
 * job's steps.
 */
#include "negotiator/SchedulingNotes.h"

#include <cstdlib>

#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"

// The mask apply uses: a bit left out here is neither cleared on a step nor copied to it from a
// note.
const unsigned SchedulingNotes::REASONS =
    Step::REASON_USER_MAX_QUEUED | Step::REASON_GROUP_MAX_QUEUED |
    Step::REASON_USER_CLASS_MAX_QUEUED | Step::REASON_USER_MAX_TASKS |
    Step::REASON_GROUP_MAX_TASKS | Step::REASON_CLASS_MAX_TASKS |
    Step::REASON_USER_CLASS_MAX_TASKS | Step::REASON_USER_CLASS_MAX_RUNNING |
    Step::REASON_SCHEDD_DOWN | Step::REASON_CLASS_MAX_RUNNING | Step::REASON_USER_MAX_RUNNING |
    Step::REASON_GROUP_MAX_RUNNING | Step::REASON_USER_GROUP_MAX_QUEUED | Step::REASON_DEPENDENCY |
    Step::REASON_MAX_JOBS_SCHEDULED;

std::string SchedulingNotes::key(const Step& step) {
    Job* j = step.job();
    std::string host = j ? JobQueryRequest::hostKey(j->scheddHost.data()) : std::string();
    return host + "." + std::to_string(j ? j->number : 0) + "." + std::to_string(step.number);
}

void SchedulingNotes::replace(std::unordered_map<std::string, SchedulingNote> notes) {
    // Declared before the guard, so it is destroyed after the unlock; the old notes are freed
    // without holding up other threads.
    Cycles gone;
    std::lock_guard<std::mutex> g(lock_);
    notes_.swap(notes);
    std::swap(gone, cycles_);
}

void SchedulingNotes::replaceCycle(std::shared_ptr<const CycleNotes> cycle) {
    std::unordered_map<std::string, SchedulingNote> notes;
    std::shared_ptr<const CycleNotes> gone;
    std::lock_guard<std::mutex> g(lock_);
    notes_.swap(notes);
    // The order matters: after cycles A, B and C, last is C, before is B, and A is released once
    // the lock is gone.
    gone = std::move(cycles_.before);
    cycles_.before = std::move(cycles_.last);
    cycles_.last = std::move(cycle);
}

void SchedulingNotes::note(const Step& step, const SchedulingNote& n) {
    std::string k = key(step);
    std::lock_guard<std::mutex> g(lock_);
    notes_[k] = n;
}

// Takes no lock itself; callers hold lock_, which is not recursive.
bool SchedulingNotes::find(const std::unordered_map<std::string, SchedulingNote>& notes,
                           const Cycles& c, const std::string& host, int job, int step,
                           SchedulingNote& out) {
    if (!notes.empty()) {
        auto it = notes.find(host + "." + std::to_string(job) + "." + std::to_string(step));
        if (it != notes.end()) {
            out = it->second;
            return true;
        }
    }
    if (!c.last || !c.last->find(host, job, step, out)) return false;
    int before = 0;
    // A note from the map keeps the prevQSysprio stored in it; only a cycle's note has it worked
    // out here.
    out.prevQSysprio = c.before && c.before->qSysprio(host, job, step, before) ? before : 0;
    return true;
}

void SchedulingNotes::apply(Job& job) const {
    std::lock_guard<std::mutex> g(lock_);
    if (notes_.empty() && !cycles_.last) return;
    ContextList<Step>::Link* c;
    StepList* list = job.stepList();
    SchedulingNote n;
    // The host key once for the steps of a job.
    const Job* named = nullptr;
    std::string host;
    for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c)) {
        const Job* j = st->job();
        if (j != named || !j) {
            named = j;
            host = j ? JobQueryRequest::hostKey(j->scheddHost.data()) : std::string();
        }
        if (!find(notes_, cycles_, host, j ? j->number : 0, st->number, n)) continue;
        st->setSchedulingInfo(n.messages.c_str(), n.consideredAt, n.estimatedStart,
                              n.estimateValid);
        // Flag bits outside REASONS survive, while a note without reasons clears every waiting
        // reason the step carried.
        st->stepFlags = (st->stepFlags & ~REASONS) | (n.reasons & REASONS);
        if (n.hasPriorities) {
            st->sysprio = n.sysprio;
            st->userSysprio = n.userSysprio;
            st->groupSysprio = n.groupSysprio;
            st->classSysprio = n.classSysprio;
            st->qSysprio = n.qSysprio;
            st->prevQSysprio = n.prevQSysprio;
        }
    }
}

std::unordered_set<std::string> SchedulingNotes::jobKeys() const {
    Cycles c;
    std::unordered_set<std::string> out;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Copying the shared pointers keeps the cycle alive, so its jobs can be listed after the
        // unlock even if a new cycle replaces it.
        c = cycles_;
        for (const auto& [k, n] : notes_)
            out.insert(k.substr(0, k.rfind('.')));
    }
    if (c.last) c.last->jobKeys(out);
    return out;
}

bool SchedulingNotes::find(const std::string& k, SchedulingNote& out) const {
    // "host.job.step"
    size_t s = k.rfind('.');
    // Splits from the right, so dots in the host do no harm: "node1.12.3" gives node1, 12 and 3.
    // The test for s == 0 keeps s - 1 from wrapping round to a search of the whole string.
    size_t j = s == std::string::npos || s == 0 ? std::string::npos : k.rfind('.', s - 1);
    if (j == std::string::npos) return false;
    std::lock_guard<std::mutex> g(lock_);
    return find(notes_, cycles_, k.substr(0, j), std::atoi(k.c_str() + j + 1),
                std::atoi(k.c_str() + s + 1), out);
}

size_t SchedulingNotes::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return notes_.size() + (cycles_.last ? cycles_.last->size() : 0);
}

SchedulingNotes& qd_scheduling_notes() {
    static SchedulingNotes* notes = new SchedulingNotes; // outlives the listener threads
    return *notes;
}
