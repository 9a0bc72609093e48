// What the daemons that run steps report to the queue that keeps them.
#include <cstdlib>
#include <ctime>

#include "api/StepTx.h"
#include "common/StepStates.h"
#include "core/Machine.h"
#include "core/ScheddMachines.h"
#include "model/Job.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"

namespace {

// The job and step numbers of "host.job.step"; false for another form.
bool numbers(const char* id, int& job, int& step) {
    std::string host = qd_id_host(id, 2);
    if (host.empty()) return false;
    const char* p = id + host.size() + 1;
    char* end = nullptr;
    long j = std::strtol(p, &end, 10);
    if (end == p || *end != '.') return false;
    p = end + 1;
    long s = std::strtol(p, &end, 10);
    if (end == p || *end || j < 0 || s < 0 || j > 2147483647L || s > 2147483647L) return false;
    job = (int)j;
    step = (int)s;
    return true;
}

} // namespace

int JobQueue::update(const StepUpdate& u, std::string& why) {
    int job = 0, number = 0;
    if (!numbers(u.step.data(), job, number) ||
        Machine::nameCompare(qd_id_host(u.step.data(), 2).c_str(), host_.data()) != 0) {
        why = std::string("step ") + u.step.data() + " is none of this queue's";
        return 0;
    }
    long t = (long)std::time(nullptr);
    std::lock_guard<std::mutex> g(lock_);
    auto found = jobs_.find(job);
    Step* st = nullptr;
    if (found != jobs_.end()) {
        ContextList<Step>::Link* c;
        StepList* l = found->second.job->stepList();
        for (Step* s = l->getFirstJobStep(c); s && !st; s = l->getNextJobStep(c))
            if (s->number == number) st = s;
    }
    if (!st) {
        why = std::string("step ") + u.step.data() + " is not in the queue";
        return 0;
    }
    Target tg{&found->second, {st}, {}};
    tg.snapshot();
    bool ok = false;
    switch (u.kind) {
    case StepUpdate::DISPATCHED:
        ok = StepStates::dispatch(*st, u.machine, t);
        break;
    case StepUpdate::STARTED:
        ok = StepStates::start(*st, u.machine, t);
        break;
    case StepUpdate::ENDED:
        ok = StepStates::end(*st, u.machine, u.status, u.usage, t);
        break;
    case StepUpdate::RETURNED:
        ok = StepStates::giveBack(*st, u.machine, t);
        break;
    case StepUpdate::VACATED:
        // The machine's startd ended a step it ran: a vacate of the step.
        ok = StepStates::giveBack(*st, u.machine, t);
        if (ok) StepStates::record_preemption(*st, "Vac", t, u.machine.data());
        break;
    default:
        break;
    }
    if (!ok) {
        why = std::string("step ") + u.step.data() + " is " + StepStateName(st->state, 1) +
              (st->machines.size() ? std::string(" on ") + st->machines[0].name.data() : "");
        return 0;
    }
    std::vector<Target> targets;
    targets.push_back(std::move(tg));
    return persist(targets, why) ? 1 : 0;
}
