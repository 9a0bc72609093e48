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
#include "common/StepPlacement.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "negotiator/JobView.h"
#include "negotiator/ScheduleInput.h"
#include "negotiator/TaskLayout.h"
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
int tell_schedd(QdMachine* schedd, int kind, Step& st, int attempt, QdMachine* startd,
                const std::vector<std::string>& taskHosts = {}) {
    StepUpdate u;
    u.kind = kind;
    u.step = st.id();
    u.machine = startd->getName();
    u.attempt = attempt;
    for (const std::string& h : taskHosts)
        u.taskHosts.insert(string(h.c_str()));
    StepUpdateOut t(u);
    string err;
    if (!send(schedd, QD_SCHEDD_PORT, &t, err)) {
        dprintfx(1, "%s: Quend_schedd on %s was not told that step %s %s: %s\n", dprintf_command(),
                 schedd->getName().data(), st.id().data(), StepUpdate::kindName(kind), err.data());
        return 0;
    }
    return t.answer();
}

// Gives the step to its startds (one, or one for each machine of a
// parallel step, whose tasks are laid out over them first): 1 given out,
// 0 not, -1 not and refused takes no more. The schedd is told of each
// startd that did not take it; it has those that did end it again.
int give(Job* job, Step& st, const std::vector<QdMachine*>& startds, const std::vector<int>& cpus,
         QdMachine*& refused) {
    refused = startds[0];
    QdMachine* schedd = Machine::find_machine(job->scheddHost.data());
    if (!schedd) return 0;
    std::vector<std::string> names;
    for (QdMachine* m : startds)
        names.push_back(m->getName().data());
    std::vector<std::string> hosts = qd_task_layout(st, names, cpus);
    if (hosts.empty() && startds.size() > 1) {
        dprintfx(1, "%s: The tasks of step %s cannot be laid out on %d machines.\n",
                 dprintf_command(), st.id().data(), (int)startds.size());
        return 0;
    }
    // The next attempt: the schedd takes it only if its step is still as
    // this view of the queue shows it.
    int attempt = st.attempt + 1;
    if (tell_schedd(schedd, StepUpdate::DISPATCHED, st, attempt, startds[0], hosts) != 1) return 0;
    // Each startd finds the tasks of its machine in the step it is given.
    if (!hosts.empty()) StepPlacement::place(st, hosts);
    size_t took = 0;
    int busy = 0;
    for (; took < startds.size(); took++) {
        QdMachine* startd = startds[took];
        StartStepOut t(job, st.number, attempt);
        string err;
        int sent = send(startd, QD_STARTD_PORT, &t, err);
        if (sent && t.result() == QD_START_STEP_TAKEN) continue;
        dprintfx(1, "%s: Quend_startd on %s did not take step %s: %s\n", dprintf_command(),
                 startd->getName().data(), st.id().data(), sent ? t.text().data() : err.data());
        refused = startd;
        busy = sent && t.result() == QD_START_STEP_BUSY;
        break;
    }
    if (took == startds.size()) {
        for (QdMachine* startd : startds)
            dprintfx(1, "%s: Step %s given to %s.\n", dprintf_command(), st.id().data(),
                     startd->getName().data());
        return 1;
    }
    // The machines not given the step did not take it either.
    for (size_t k = took; k < startds.size(); k++)
        tell_schedd(schedd, StepUpdate::RETURNED, st, attempt, startds[k]);
    return busy ? -1 : 0;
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
    std::vector<Job*> jobs = qd_schedd_jobs();
    ScheduleInput in = qd_schedule_input(startds, jobs, now);
    SchedPlan plan = qd_schedule(in.machines, in.steps, in.cluster);
    int given = 0;
    std::unordered_set<QdMachine*> full;
    for (size_t k = 0; k < plan.starts.size();) {
        // The starts of one step: one per machine it runs on.
        size_t s = plan.starts[k].first;
        std::vector<QdMachine*> startds;
        std::vector<int> cpus;
        QdMachine* refused = nullptr;
        for (; k < plan.starts.size() && plan.starts[k].first == s; k++) {
            QdMachine* m = in.hosts[plan.starts[k].second];
            if (full.count(m) && !refused) refused = m;
            startds.push_back(m);
            cpus.push_back(in.machines[plan.starts[k].second].cpus);
        }
        int r = refused ? -1 : give(in.refs[s].first, *in.refs[s].second, startds, cpus, refused);
        if (r > 0) {
            given++;
            continue;
        }
        if (r < 0) full.insert(refused);
        plan.notes[s].message =
            "Quend_startd on " + std::string(refused->getName().data()) + " did not take the step.";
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
