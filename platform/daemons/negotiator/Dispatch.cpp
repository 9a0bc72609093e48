#include "negotiator/Dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <queue>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/JobQueryTx.h"
#include "api/StepTx.h"
#include "common/StartdMachines.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "negotiator/JobView.h"
#include "support/Dprintf.h"
#include "support/IntervalTimer.h"
#include "support/Semaphore.h"

namespace {

const char* const HELD = "Dispatch";

struct Offer {
    QdMachine* machine;
    int free;
};

struct Candidate {
    Job* job;
    Step* step;
};

// Earlier is given out first.
bool before(const Candidate& a, const Candidate& b) {
    bool fa = a.step->stepFlags & Step::FAVORED, fb = b.step->stepFlags & Step::FAVORED;
    if (fa != fb) return fa;
    if (a.step->prio != b.step->prio) return a.step->prio > b.step->prio;
    if (a.job->queued != b.job->queued) return a.job->queued < b.job->queued;
    if (a.job->number != b.job->number) return a.job->number < b.job->number;
    return a.step->number < b.step->number;
}

// What the startds offer, and the steps they hold already.
std::vector<Offer> ask_startds(std::unordered_set<std::string>& held) {
    std::vector<FanoutItem> items;
    for (QdMachine* m : qd_startd_machines()) {
        FanoutItem it;
        it.machine = m;
        it.port = QD_STARTD_PORT;
        it.t = new StartdStateOut;
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    qd_send_all(items);
    std::vector<Offer> offers;
    for (FanoutItem& it : items) {
        if (it.sent) {
            const StartdState& s = static_cast<StartdStateOut*>(it.t)->state();
            for (const string& id : s.steps)
                held.insert(std::string(id.data()));
            int free = s.slots - s.steps.size();
            if (!s.drained && free > 0) offers.push_back(Offer{it.machine, free});
        }
        it.t->rel_ref(HELD);
    }
    return offers;
}

// Sends t to the daemon behind port of m now; 1 when it ran.
int send(QdMachine* m, QD_PortKind port, OutboundTransAction* t, string& err) {
    return m->sendTransaction(port, t, err);
}

// The schedd of the step is told; 1 when it marked the step.
int tell_schedd(QdMachine* schedd, int kind, Step& st, QdMachine* startd) {
    StepUpdate u;
    u.kind = kind;
    u.step = st.id();
    u.machine = startd->getName();
    StepUpdateOut t(u);
    string err;
    if (!send(schedd, QD_SCHEDD_PORT, &t, err)) {
        dprintfx(1, "%s: Quend_schedd on %s was not told that step %s %s: %s\n", dprintf_command(),
                 schedd->getName().data(), st.id().data(), StepUpdate::kindName(kind), err.data());
        return 0;
    }
    return t.answer();
}

// 1 given out, 0 not (-1: the startd takes no more).
int give(Candidate& c, Offer& o) {
    Step& st = *c.step;
    QdMachine* schedd = Machine::find_machine(c.job->scheddHost.data());
    if (!schedd) return 0;
    if (tell_schedd(schedd, StepUpdate::DISPATCHED, st, o.machine) != 1) return 0;
    StartStepOut t(c.job, st.number);
    string err;
    int sent = send(o.machine, QD_STARTD_PORT, &t, err);
    if (sent && t.result() == QD_START_STEP_TAKEN) {
        dprintfx(1, "%s: Step %s given to %s.\n", dprintf_command(), st.id().data(),
                 o.machine->getName().data());
        return 1;
    }
    dprintfx(1, "%s: Quend_startd on %s did not take step %s: %s\n", dprintf_command(),
             o.machine->getName().data(), st.id().data(), sent ? t.text().data() : err.data());
    tell_schedd(schedd, StepUpdate::RETURNED, st, o.machine);
    return sent && t.result() == QD_START_STEP_BUSY ? -1 : 0;
}

class Dispatcher : public IntervalTimer {
  public:
    explicit Dispatcher(int ms) : IntervalTimer(ms) {}
    ~Dispatcher() override { stop(); }
    void IntervalAction() override { qd_dispatch_cycle(); }
};

std::mutex cycle_lock;
std::mutex timer_lock;
std::unique_ptr<Dispatcher> timer;

int interval_ms() {
    SemaphoreConfig::readLock("qd_dispatch interval");
    QdConfig* c = QdNetProcess::theConfig;
    int s = qd_negotiator_interval(c ? c->cluster() : nullptr);
    SemaphoreConfig::unlock("qd_dispatch interval");
    return s * 1000;
}

} // namespace

int qd_negotiator_interval(const QdCluster* c) {
    const char* v = c ? c->value("NEGOTIATOR_INTERVAL") : nullptr;
    if (!v || !*v) return 10;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n <= 0) return 10;
    return n > 86400 ? 86400 : (int)n;
}

int qd_dispatch_cycle() {
    std::lock_guard<std::mutex> g(cycle_lock);
    std::unordered_set<std::string> held;
    std::vector<Offer> offers = ask_startds(held);
    if (offers.empty()) return 0;
    std::vector<Job*> jobs = qd_schedd_jobs();
    std::vector<Candidate> idle;
    for (Job* j : jobs) {
        ContextList<Step>::Link* c;
        StepList* l = j->stepList();
        for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c))
            if ((st->state == STEP_IDLE || st->state == STEP_IDLE2) &&
                (st->dependency.empty() || (st->stepFlags & Step::DEPENDENCY_MET)) &&
                !held.count(std::string(st->id().data())))
                idle.push_back(Candidate{j, st});
    }
    std::stable_sort(idle.begin(), idle.end(), before);
    // The startd with the most free slots first.
    auto fewer = [&](size_t a, size_t b) { return offers[a].free < offers[b].free; };
    std::priority_queue<size_t, std::vector<size_t>, decltype(fewer)> free(fewer);
    for (size_t i = 0; i < offers.size(); i++)
        free.push(i);
    int given = 0;
    for (Candidate& c : idle) {
        if (free.empty()) break;
        size_t i = free.top();
        free.pop();
        int r = give(c, offers[i]);
        if (r > 0) {
            given++;
            offers[i].free--;
        }
        if (r >= 0 && offers[i].free > 0) free.push(i);
    }
    for (Job* j : jobs)
        j->rel_ref(qd_job_query_reference);
    return given;
}

void qd_start_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (!timer) timer = std::make_unique<Dispatcher>(interval_ms());
}

void qd_dispatch_now() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (timer) timer->wakeup();
}

void qd_stop_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    timer.reset();
}

void qd_reconfigure_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (timer) timer->update_interval(interval_ms());
}
