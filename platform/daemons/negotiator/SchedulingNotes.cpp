#include "negotiator/SchedulingNotes.h"

#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"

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
    std::unordered_map<std::string, Kept> kept;
    kept.reserve(notes.size());
    for (auto& [k, n] : notes)
        kept[k].note = std::move(n);
    std::lock_guard<std::mutex> g(lock_);
    notes_.swap(kept);
}

void SchedulingNotes::replaceCycle(size_t count, const std::function<std::string(size_t)>& key,
                                   const std::function<void(size_t, SchedulingNote&)>& fill) {
    std::lock_guard<std::mutex> g(lock_);
    unsigned long cycle = ++cycle_;
    for (size_t i = 0; i < count; i++) {
        auto [it, fresh] = notes_.try_emplace(key(i));
        Kept& k = it->second;
        // A step named twice keeps what it had before the cycle.
        int prev = fresh ? 0 : k.cycle == cycle ? k.note.prevQSysprio : k.note.qSysprio;
        fill(i, k.note);
        k.note.prevQSysprio = prev;
        k.cycle = cycle;
    }
    for (auto it = notes_.begin(); it != notes_.end();)
        it = it->second.cycle == cycle ? std::next(it) : notes_.erase(it);
}

void SchedulingNotes::note(const Step& step, const SchedulingNote& n) {
    std::string k = key(step);
    std::lock_guard<std::mutex> g(lock_);
    notes_[k].note = n;
}

void SchedulingNotes::apply(Job& job) const {
    std::lock_guard<std::mutex> g(lock_);
    if (notes_.empty()) return;
    ContextList<Step>::Link* c;
    StepList* list = job.stepList();
    for (Step* st = list->getFirstJobStep(c); st; st = list->getNextJobStep(c)) {
        auto it = notes_.find(key(*st));
        if (it == notes_.end()) continue;
        const SchedulingNote& n = it->second.note;
        st->setSchedulingInfo(n.messages.c_str(), n.consideredAt, n.estimatedStart,
                              n.estimateValid);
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

bool SchedulingNotes::find(const std::string& k, SchedulingNote& out) const {
    std::lock_guard<std::mutex> g(lock_);
    auto it = notes_.find(k);
    if (it == notes_.end()) return false;
    out = it->second.note;
    return true;
}

size_t SchedulingNotes::size() const {
    std::lock_guard<std::mutex> g(lock_);
    return notes_.size();
}

SchedulingNotes& qd_scheduling_notes() {
    static SchedulingNotes* notes = new SchedulingNotes; // outlives the listener threads
    return *notes;
}
