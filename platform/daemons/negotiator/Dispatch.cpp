#include "negotiator/Dispatch.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/JobQueryTx.h"
#include "api/StepTx.h"
#include "common/StartdMachines.h"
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
#include "support/Dprintf.h"
#include "support/IntervalTimer.h"
#include "support/Semaphore.h"

namespace {

const char* const HELD = "Dispatch";

} // namespace

namespace {

// Sends t to the daemon behind port of m now; 1 when it ran.
int send(QdMachine* m, QD_PortKind port, OutboundTransAction* t, string& err) {
    return m->sendTransaction(port, t, err);
}

// The schedd of the step is told of attempt; 1 when it marked the step.
int tell_schedd(QdMachine* schedd, int kind, Step& st, int attempt, QdMachine* startd) {
    StepUpdate u;
    u.kind = kind;
    u.step = st.id();
    u.machine = startd->getName();
    u.attempt = attempt;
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
int give(Job* job, Step& st, QdMachine* startd) {
    QdMachine* schedd = Machine::find_machine(job->scheddHost.data());
    if (!schedd) return 0;
    // The next attempt: the schedd takes it only if its step is still as
    // this view of the queue shows it.
    int attempt = st.attempt + 1;
    if (tell_schedd(schedd, StepUpdate::DISPATCHED, st, attempt, startd) != 1) return 0;
    StartStepOut t(job, st.number, attempt);
    string err;
    int sent = send(startd, QD_STARTD_PORT, &t, err);
    if (sent && t.result() == QD_START_STEP_TAKEN) {
        dprintfx(1, "%s: Step %s given to %s.\n", dprintf_command(), st.id().data(),
                 startd->getName().data());
        return 1;
    }
    dprintfx(1, "%s: Quend_startd on %s did not take step %s: %s\n", dprintf_command(),
             startd->getName().data(), st.id().data(), sent ? t.text().data() : err.data());
    tell_schedd(schedd, StepUpdate::RETURNED, st, attempt, startd);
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
    // An interval of 0 disables the timed cycles: a cycle runs only when one
    // is asked for (qd_dispatch_now).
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

int qd_dispatch_cycle() {
    std::lock_guard<std::mutex> g(cycle_lock);
    long now = std::time(nullptr);
    std::vector<StartdReport> startds = qd_startd_reports();
    int missing = 0;
    std::vector<Job*> jobs = qd_schedd_jobs(&missing);
    ScheduleInput in = qd_schedule_input(startds, jobs, now);
    std::unordered_set<std::string> live;
    for (const SchedStep& st : in.steps)
        live.insert(st.id);
    qd_reservation_cycle(now, live, missing == 0);
    PeerIdentity admin;
    if (!in.vacate.empty() && qd_first_administrator(admin))
        qd_vacate_steps(in.vacate, admin, "vacating of steps at the end of an occurrence");
    SchedPlan plan = qd_schedule(in.machines, in.steps, in.cluster);
    int given = 0;
    std::unordered_set<QdMachine*> full;
    for (auto [s, m] : plan.starts) {
        QdMachine* startd = in.hosts[m];
        int r = full.count(startd) ? -1 : give(in.refs[s].first, *in.refs[s].second, startd);
        if (r > 0) {
            given++;
            continue;
        }
        if (r < 0) full.insert(startd);
        plan.notes[s].message =
            "Quend_startd on " + std::string(startd->getName().data()) + " did not take the step.";
    }
    qd_record_schedule(in, plan, now);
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
