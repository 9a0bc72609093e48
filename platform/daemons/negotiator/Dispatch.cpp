#include "negotiator/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/JobQueryTx.h"
#include "api/StepTx.h"
#include "common/StartdMachines.h"
#include "common/StepPlacement.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "negotiator/JobView.h"
#include "negotiator/Reservations.h"
#include "negotiator/ScheduleInput.h"
#include "negotiator/TaskLayout.h"
#include "support/Dprintf.h"
#include "support/IntervalTimer.h"
#include "support/Semaphore.h"

namespace {

const char* const HELD = "Dispatch";

// A cycle's rounds go to the same daemons one after the other: each keeps
// its connection for the next. Only the central manager keeps them, one or
// two per daemon, so no daemon's connections fill with idle ones.
void keep_connections(std::vector<FanoutItem>& items) {
    for (FanoutItem& it : items)
        it.t->keepConnection();
}

} // namespace

namespace {

// One start of a cycle's plan, from the schedd's mark to the startd's word.
struct Start {
    size_t step = 0;    // in the cycle's input
    size_t machine = 0; // in the cycle's input
    // The first start of its step: the one the schedd marks, for every
    // machine of a parallel step, with the host of each task (empty for a
    // step of one machine and no tasks).
    bool first = true;
    std::vector<std::string> taskHosts;
    QdMachine* startd = nullptr;
    QdMachine* schedd = nullptr;
    int attempt = 0;
    bool taken = false;
    std::string why; // what the startd said when it did not take it
};

StepUpdate update_of(int kind, const Start& s, const ScheduleInput& in) {
    StepUpdate u;
    u.kind = kind;
    u.step = in.refs[s.step].second->id();
    u.machine = s.startd->getName();
    u.attempt = s.attempt;
    if (kind == StepUpdate::DISPATCHED)
        for (const std::string& h : s.taskHosts)
            u.taskHosts.insert(string(h.c_str()));
    return u;
}

// Lays the tasks of each parallel step out over the machines of its starts
// (consecutive in the plan), on its first start; a step whose tasks cannot
// be laid out loses its starts.
void lay_out(std::vector<Start>& starts, const ScheduleInput& in) {
    std::vector<Start> kept;
    for (size_t k = 0; k < starts.size();) {
        size_t end = k + 1;
        while (end < starts.size() && !starts[end].first)
            end++;
        std::vector<std::string> names;
        std::vector<int> cpus;
        for (size_t i = k; i < end; i++) {
            names.push_back(starts[i].startd->getName().data());
            cpus.push_back(in.machines[starts[i].machine].cpus);
        }
        const Step& st = *in.refs[starts[k].step].second;
        starts[k].taskHosts = qd_task_layout(st, names, cpus);
        if (starts[k].taskHosts.empty() && end - k > 1)
            dprintfx(1, "%s: The tasks of step %s cannot be laid out on %d machines.\n",
                     dprintf_command(), st.id().data(), (int)(end - k));
        else
            kept.insert(kept.end(), starts.begin() + (long)k, starts.begin() + (long)end);
        k = end;
    }
    starts.swap(kept);
}

// Tells each schedd of the starts that want (kind) at once, one request per
// schedd; answered[i] is what the schedd said of starts[want[i]].
void tell_schedds(int kind, std::vector<Start>& starts, const std::vector<size_t>& want,
                  const ScheduleInput& in, std::vector<int>& answered) {
    answered.assign(want.size(), 0);
    std::map<QdMachine*, std::vector<size_t>> by_schedd; // indexes into want
    for (size_t i = 0; i < want.size(); i++)
        by_schedd[starts[want[i]].schedd].push_back(i);
    std::vector<FanoutItem> items;
    for (auto& [m, which] : by_schedd) {
        std::vector<StepUpdate> u;
        for (size_t i : which)
            u.push_back(update_of(kind, starts[want[i]], in));
        FanoutItem it;
        it.machine = m;
        it.port = QD_SCHEDD_PORT;
        it.t = new StepUpdatesOut(std::move(u));
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    keep_connections(items);
    qd_send_all(items);
    size_t k = 0;
    for (auto& [m, which] : by_schedd) {
        FanoutItem& it = items[k++];
        StepUpdatesOut* t = static_cast<StepUpdatesOut*>(it.t);
        if (!it.sent || t->answers().size() != which.size())
            dprintfx(1, "%s: Quend_schedd on %s was not told that %zu step(s) %s: %s\n",
                     dprintf_command(), m->getName().data(), which.size(),
                     StepUpdate::kindName(kind), it.sent ? "it did not answer" : it.why.data());
        else
            for (size_t j = 0; j < which.size(); j++)
                answered[which[j]] = t->answers()[j];
        it.t->rel_ref(HELD);
    }
}

// Gives out the starts of a plan: first every schedd marks its steps
// pending on their machines, then the startds are given those it marked,
// all at once; what a startd said it did not take goes back to its schedd.
void give(std::vector<Start>& starts, const ScheduleInput& in) {
    // The schedd marks a step once, for all its machines.
    std::vector<size_t> firsts;
    for (size_t i = 0; i < starts.size(); i++)
        if (starts[i].first) firsts.push_back(i);
    std::vector<int> marks;
    tell_schedds(StepUpdate::DISPATCHED, starts, firsts, in, marks);
    std::vector<int> answered(starts.size(), 0);
    for (size_t f = 0, i = 0; i < starts.size(); i++) {
        if (starts[i].first) {
            answered[i] = marks[f++];
            // Each startd finds the tasks of its machine in the step.
            if (answered[i] == 1 && !starts[i].taskHosts.empty())
                StepPlacement::place(*in.refs[starts[i].step].second, starts[i].taskHosts);
        } else {
            answered[i] = answered[i - 1];
        }
    }
    // One request for each startd with the steps its schedds marked.
    std::map<QdMachine*, std::vector<size_t>> by_startd;
    for (size_t i = 0; i < starts.size(); i++)
        if (answered[i] == 1) by_startd[starts[i].startd].push_back(i);
    std::vector<FanoutItem> items;
    for (auto& [m, which] : by_startd) {
        StartStepsOut* t = new StartStepsOut;
        for (size_t i : which) {
            const auto& [job, st] = in.refs[starts[i].step];
            t->add(job, st, starts[i].attempt);
        }
        FanoutItem it;
        it.machine = m;
        it.port = QD_STARTD_PORT;
        it.t = t;
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    keep_connections(items);
    qd_send_all(items);
    std::vector<size_t> back;
    size_t k = 0;
    for (auto& [m, which] : by_startd) {
        FanoutItem& it = items[k++];
        StartStepsOut* t = static_cast<StartStepsOut*>(it.t);
        for (size_t j = 0; j < which.size(); j++) {
            Start& s = starts[which[j]];
            const string stepId = in.refs[s.step].second->id();
            const char* id = stepId.data();
            s.taken = it.sent && t->result(j) == QD_START_STEP_TAKEN;
            if (s.taken) {
                dprintfx(1, "%s: Step %s given to %s.\n", dprintf_command(), id,
                         m->getName().data());
                continue;
            }
            s.why = it.sent ? t->text(j).data() : it.why.data();
            dprintfx(1, "%s: Quend_startd on %s did not take step %s: %s\n", dprintf_command(),
                     m->getName().data(), id, s.why.c_str());
            // A startd that did not answer may have taken it all the same:
            // the step stays pending until its schedd finds that no startd
            // holds it.
            if (it.sent) back.push_back(which[j]);
        }
        it.t->rel_ref(HELD);
    }
    if (!back.empty()) tell_schedds(StepUpdate::RETURNED, starts, back, in, answered);
}

} // namespace

namespace {

// What woke the timer: a request, notices (else its interval).
std::atomic<bool> asked{false}, noticed{false};
std::atomic<int> interval_s{0};

class Dispatcher : public IntervalTimer {
  public:
    // The first whole cycle is due an interval after the start.
    explicit Dispatcher(int ms) : IntervalTimer(ms), last_whole_(std::time(nullptr)) {}
    ~Dispatcher() override { stop(); }
    void IntervalAction() override {
        bool request = asked.exchange(false), notice = noticed.exchange(false);
        long now = std::time(nullptr);
        // Notices alone run a whole cycle at the interval only.
        bool whole = request || !notice || now - last_whole_ >= interval_s;
        qd_dispatch_cycle(whole);
        if (whole) last_whole_ = now;
    }

  private:
    long last_whole_;
};

std::mutex cycle_lock;
std::mutex timer_lock;
std::unique_ptr<Dispatcher> timer;
// Whether notices run cycles: the interval is not 0.
bool on_notice = false;

int interval_ms() {
    SemaphoreConfig::readLock("qd_dispatch interval");
    QdConfig* c = QdNetProcess::theConfig;
    int s = qd_negotiator_interval(c ? c->cluster() : nullptr);
    SemaphoreConfig::unlock("qd_dispatch interval");
    // An interval of 0 disables the timed cycles and those of the notices: a
    // cycle runs only when one is asked for (qd_dispatch_now).
    on_notice = s > 0;
    interval_s = s;
    return s > 0 ? s * 1000 : INT_MAX;
}

} // namespace

int qd_negotiator_interval(const QdCluster* c) {
    const char* v = c ? c->value("NEGOTIATOR_INTERVAL") : nullptr;
    if (!v || !*v) return 10;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n < 0) return 10;
    return n > 86400 ? 86400 : (int)n;
}

int qd_dispatch_cycle(bool whole) {
    std::lock_guard<std::mutex> g(cycle_lock);
    long now = std::time(nullptr);
    // The startds and the schedds are asked at once.
    std::vector<FanoutItem> asks = qd_startd_report_asks();
    size_t startd_asks = asks.size();
    std::vector<FanoutItem> job_asks = qd_cycle_job_asks();
    asks.insert(asks.end(), job_asks.begin(), job_asks.end());
    keep_connections(asks);
    qd_send_all(asks);
    std::vector<FanoutItem> from_schedds(asks.begin() + (long)startd_asks, asks.end());
    asks.resize(startd_asks);
    std::vector<StartdReport> startds = qd_startd_report_answers(asks);
    int missing = 0;
    CycleSteps jobs = qd_cycle_job_answers(from_schedds, &missing);
    // Reservations that turn need the cycle even when no slot is free.
    if (!whole && !qd_reservations_due(now) &&
        !std::any_of(startds.begin(), startds.end(), [](const StartdReport& r) {
            return r.answered && !r.state.drained && (int)r.state.steps.size() < r.state.slots;
        }))
        return 0;
    ScheduleInput in = qd_schedule_input(startds, jobs.steps, now);
    // Reservations with nothing due are left as they are: which steps wait
    // or run is not gathered for them.
    if (qd_reservations_due(now)) {
        std::unordered_set<std::string> live;
        for (const SchedStep& st : in.steps)
            live.insert(st.id);
        qd_reservation_cycle(now, live, missing == 0);
    }
    PeerIdentity admin;
    if (!in.vacate.empty() && qd_first_administrator(admin))
        qd_vacate_steps(in.vacate, admin, "vacating of steps at the end of an occurrence");
    SchedPlan plan = qd_schedule_reached(in.machines, in.steps, in.cluster);
    std::vector<Start> starts, unknown;
    for (size_t k = 0; k < plan.starts.size(); k++) {
        auto [st, m] = plan.starts[k];
        Start s;
        s.step = st;
        s.machine = m;
        s.first = k == 0 || plan.starts[k - 1].first != st;
        s.startd = in.hosts[m];
        s.schedd = Machine::find_machine(in.refs[st].first->scheddHost.data());
        // The next attempt: the schedd takes it only if its step is still
        // as this view of the queue shows it.
        s.attempt = in.refs[st].second->attempt + 1;
        (s.schedd ? starts : unknown).push_back(s);
    }
    lay_out(starts, in);
    give(starts, in);
    starts.insert(starts.end(), unknown.begin(), unknown.end());
    int given = 0;
    for (const Start& s : starts) {
        if (s.taken) {
            given++;
            continue;
        }
        plan.notes[s.step].message = "Quend_startd on " + std::string(s.startd->getName().data()) +
                                     " did not take the step.";
    }
    qd_record_schedule(std::move(in), std::move(plan), now);
    return given;
}

void qd_start_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (!timer) timer = std::make_unique<Dispatcher>(interval_ms());
}

void qd_dispatch_now() {
    std::lock_guard<std::mutex> g(timer_lock);
    asked = true;
    if (timer) timer->wakeup();
}

void qd_dispatch_soon() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (!timer || !on_notice) return;
    noticed = true;
    timer->wakeup();
}

void qd_stop_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    timer.reset();
}

void qd_reconfigure_dispatching() {
    std::lock_guard<std::mutex> g(timer_lock);
    if (timer) timer->update_interval(interval_ms());
}
