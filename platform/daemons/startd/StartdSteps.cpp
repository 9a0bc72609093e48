#include "startd/StartdSteps.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/Step.h"
#include "startd/StepEnforcement.h"
#include "startd/StepProcess.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

namespace {

const char* const HELD = "StartdSteps";

typedef std::chrono::steady_clock Clock;

std::string text(const string& s) {
    return std::string(s.data(), (size_t)s.length());
}

// A report to the schedd that keeps the step, which says when it is not
// taken.
class ReportOut : public StepUpdateOut {
  public:
    explicit ReportOut(const StepUpdate& u) : StepUpdateOut(u) {}
    void do_command() override {
        StepUpdateOut::do_command();
        if (status && answer() != 1)
            dprintfx(1, "%s: Quend_schedd %s the report that step %s %s.\n", dprintf_command(),
                     answer() < 0 ? "refused" : "did not take", update().step.data(),
                     StepUpdate::kindName(update().kind));
    }
};

// The whole process group of a step: its session leader's id.
void signal_step(pid_t pid, int sig) {
    if (pid > 0) ::kill(-pid, sig);
}

} // namespace

struct StartdSteps::Running {
    StartdSteps* owner = nullptr;
    std::string id;
    Job* job = nullptr;
    std::string schedd;
    StepLaunch launch;
    std::unique_ptr<StepProcess> proc;
    pid_t pid = 0;
    bool ended = false;
    int status = 0;
    rusage64 usage;
    bool endRequested = false; // terminate or stop asked for it
    bool vacate = false;       // ended because the startd stops
};

StartdSteps::StartdSteps() = default;
StartdSteps::~StartdSteps() = default;

void StartdSteps::configure(const string& machine, int slots, const std::string& execute) {
    std::lock_guard<std::mutex> g(m_);
    machine_ = machine;
    slots_ = slots;
    execute_ = execute;
    configured_ = (long)time(nullptr);
    noteState();
}

void StartdSteps::setDrained(bool drained) {
    std::lock_guard<std::mutex> g(m_);
    drained_ = drained;
    noteState();
}

void StartdSteps::noteState() {
    int used = (int)steps_.size();
    int kind = drained_ || stopping_ ? 0 : used == 0 ? 1 : used >= slots_ ? 3 : 2;
    if (kind != state_kind_) {
        state_kind_ = kind;
        since_ = (long)time(nullptr);
    }
}

StartdState StartdSteps::state() {
    std::string dir;
    StartdState s;
    {
        std::lock_guard<std::mutex> g(m_);
        s.slots = slots_;
        s.drained = drained_ || stopping_ ? 1 : 0;
        for (const auto& [id, r] : steps_)
            s.steps.insert(string(id.c_str()));
        s.since = (int)since_;
        s.configured = (int)configured_;
        dir = execute_;
    }
    s.measures = StartdMeasures::ofThisHost(dir.empty() ? nullptr : dir.c_str());
    return s;
}

int StartdSteps::take(Job* job, Step* st, std::string& why) {
    std::string id = text(st->id());
    StepLaunch launch;
    if (!StepLaunch::of(*job, *st, launch, why)) return QD_START_STEP_FAILED;
    {
        // The consumables the cluster enforces bound the step's memory.
        SemaphoreConfig::readLock("StartdSteps::take");
        QdConfig* c = QdNetProcess::theConfig;
        QdStepEnforcement e = qd_step_enforcement(c ? c->cluster() : nullptr, *st);
        SemaphoreConfig::unlock("StartdSteps::take");
        qd_add_rlimits(launch, e);
    }
    auto r = std::make_unique<Running>();
    r->owner = this;
    r->id = id;
    r->schedd = text(job->scheddHost);
    r->launch = std::move(launch);
    std::unique_lock<std::mutex> g(m_);
    if (stopping_ || drained_) {
        why = stopping_ ? "the startd is ending" : "the startd is drained";
        return QD_START_STEP_BUSY;
    }
    std::string cls = st->stepVars() ? text(st->stepVars()->jobClass) : std::string();
    if (cls.empty()) cls = "No_Class";
    if (all_classes_drained_ || drained_classes_.count(cls)) {
        why = "its class " + cls + " is drained here";
        return QD_START_STEP_BUSY;
    }
    if (steps_.count(id)) {
        why = "the step runs here already";
        return QD_START_STEP_BUSY;
    }
    if ((int)steps_.size() >= slots_) {
        why = "no slot is free";
        return QD_START_STEP_BUSY;
    }
    job->get_ref(HELD);
    r->job = job;
    Running* run = r.get();
    steps_[id] = std::move(r);
    noteState();
    string name = string("step ") + id.c_str();
    int rc = Thread::origin_thread->start(Thread::default_attrs, body, run, 0, name.data());
    if (rc < 0) {
        why = std::string("no thread can run it: ") + thread_start_error(rc);
        steps_.erase(id);
        noteState();
        g.unlock();
        job->rel_ref(HELD);
        return QD_START_STEP_FAILED;
    }
    return QD_START_STEP_TAKEN;
}

int StartdSteps::terminate(const char* step) {
    std::lock_guard<std::mutex> g(m_);
    auto it = steps_.find(step);
    if (it == steps_.end()) return 0;
    it->second->endRequested = true;
    cv_.notify_all();
    return 1;
}

int StartdSteps::suspend(const char* step, bool stop) {
    std::lock_guard<std::mutex> g(m_);
    auto it = steps_.find(step);
    if (it == steps_.end() || it->second->pid <= 0) return 0;
    signal_step(it->second->pid, stop ? SIGSTOP : SIGCONT);
    dprintfx(1, "%s: Step %s %s.\n", dprintf_command(), step, stop ? "suspended" : "continued");
    return 1;
}

int StartdSteps::suspendAll(bool stop) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [id, r] : steps_)
        if (r->pid > 0 && !r->ended) {
            signal_step(r->pid, stop ? SIGSTOP : SIGCONT);
            n++;
        }
    return n;
}

void StartdSteps::drainClasses(const std::vector<std::string>& classes, bool drain) {
    std::lock_guard<std::mutex> g(m_);
    for (const std::string& c : classes) {
        if (c == "allclasses") {
            all_classes_drained_ = drain;
            if (!drain) drained_classes_.clear();
        } else if (drain)
            drained_classes_.insert(c);
        else
            drained_classes_.erase(c);
    }
}

std::string StartdSteps::scheddOf(const char* step) {
    std::lock_guard<std::mutex> g(m_);
    auto it = steps_.find(step);
    return it == steps_.end() ? std::string() : it->second->schedd;
}

pid_t StartdSteps::processOf(const char* step) {
    std::lock_guard<std::mutex> g(m_);
    auto it = steps_.find(step);
    return it == steps_.end() || it->second->ended ? 0 : it->second->pid;
}

void StartdSteps::stop(int grace_ms) {
    std::unique_lock<std::mutex> g(m_);
    stopping_ = true;
    noteState();
    for (auto& [id, r] : steps_) {
        r->endRequested = true;
        r->vacate = true;
    }
    cv_.notify_all();
    // The reports of the vacated steps go out before the program ends.
    if (!cv_.wait_for(g, std::chrono::milliseconds(grace_ms + 10000),
                      [this] { return steps_.empty(); }))
        dprintfx(1, "%s: %d step(s) did not end in time.\n", dprintf_command(), (int)steps_.size());
}

void StartdSteps::body(void* arg) {
    Running* r = static_cast<Running*>(arg);
    r->owner->run(r);
}

void StartdSteps::run(Running* r) {
    const char* id = r->id.c_str();
    r->proc = std::make_unique<StepProcess>(r->launch);
    StepProcess* proc = r->proc.get();
    proc->setOnEnd([this, r, proc](int status) {
        std::lock_guard<std::mutex> g(m_);
        r->ended = true;
        r->status = status;
        r->usage = rusage64::of(proc->usage());
        cv_.notify_all();
    });
    int pid = proc->start(nullptr);
    if (pid < 0) {
        // The machine's trouble, not the step's: it goes back to the queue.
        dprintfx(1, "%s: Step %s cannot be started: %s\n", dprintf_command(), id,
                 std::strerror(-pid));
        report(r, StepUpdate::VACATED, false);
        finish(r);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        r->pid = pid;
    }
    std::string why;
    int exec = proc->awaitExec(EXEC_TIMEOUT_MS, why);
    if (exec > 0) {
        dprintfx(1, "%s: Step %s of %s started: %s, process %d.\n", dprintf_command(), id,
                 r->launch.owner.name.c_str(), r->launch.path.c_str(), pid);
        report(r, StepUpdate::STARTED, false);
    } else if (exec == 0) {
        dprintfx(1, "%s: Step %s of %s could not be started: %s.\n", dprintf_command(), id,
                 r->launch.owner.name.c_str(), why.c_str());
    } else {
        dprintfx(1, "%s: Step %s did not start its program in %d s; it is ended.\n",
                 dprintf_command(), id, EXEC_TIMEOUT_MS / 1000);
        signal_step(pid, SIGKILL);
    }

    // Until the program ends: the wall-clock limits, and the end that was
    // asked for (SIGTERM, then SIGKILL after the grace time).
    std::unique_lock<std::mutex> g(m_);
    Clock::time_point begun = Clock::now();
    const StepLaunch& l = r->launch;
    bool soft_sent = false, term_sent = false, kill_sent = exec < 0;
    Clock::time_point kill_at{};
    while (!r->ended) {
        Clock::time_point now = Clock::now();
        if (r->endRequested && !term_sent) {
            signal_step(pid, SIGTERM);
            // A suspended step must run to take it.
            signal_step(pid, SIGCONT);
            term_sent = true;
            kill_at = now + std::chrono::milliseconds(KILL_GRACE_MS);
        }
        if (l.wallClockSoft >= 0 && !soft_sent &&
            now >= begun + std::chrono::seconds(l.wallClockSoft)) {
            dprintfx(1, "%s: Step %s reached its soft wall-clock limit.\n", dprintf_command(), id);
            signal_step(pid, SIGXCPU);
            soft_sent = true;
        }
        if (!kill_sent &&
            ((term_sent && now >= kill_at) ||
             (l.wallClockHard >= 0 && now >= begun + std::chrono::seconds(l.wallClockHard)))) {
            if (!term_sent)
                dprintfx(1, "%s: Step %s reached its wall-clock limit; it is ended.\n",
                         dprintf_command(), id);
            signal_step(pid, SIGKILL);
            kill_sent = true;
        }
        Clock::time_point next = Clock::time_point::max();
        if (l.wallClockSoft >= 0 && !soft_sent)
            next = std::min(next, begun + std::chrono::seconds(l.wallClockSoft));
        if (l.wallClockHard >= 0 && !kill_sent)
            next = std::min(next, begun + std::chrono::seconds(l.wallClockHard));
        if (term_sent && !kill_sent) next = std::min(next, kill_at);
        auto woken = [r, term_sent] { return r->ended || (r->endRequested && !term_sent); };
        if (next == Clock::time_point::max())
            cv_.wait(g, woken);
        else
            cv_.wait_until(g, next, woken);
    }
    // What the program left behind in its group ends with it.
    signal_step(pid, SIGKILL);
    bool vacated = r->vacate && term_sent;
    bool now = stopping_;
    g.unlock();
    int st = r->status;
    if (vacated)
        dprintfx(1, "%s: Step %s was ended as the startd stops.\n", dprintf_command(), id);
    else if (WIFSIGNALED(st))
        dprintfx(1, "%s: Step %s ended by signal %d.\n", dprintf_command(), id, WTERMSIG(st));
    else
        dprintfx(1, "%s: Step %s ended with exit status %d.\n", dprintf_command(), id,
                 WEXITSTATUS(st));
    report(r, vacated ? StepUpdate::VACATED : StepUpdate::ENDED, now);
    finish(r);
}

void StartdSteps::finish(Running* r) {
    Job* job = r->job;
    {
        std::lock_guard<std::mutex> g(m_);
        // The process object goes with the entry; its child has been reaped.
        steps_.erase(r->id);
        noteState();
        cv_.notify_all();
    }
    if (job) job->rel_ref(HELD);
}

void StartdSteps::report(Running* r, int kind, bool now) {
    StepUpdate u;
    u.kind = kind;
    u.step = r->id.c_str();
    u.machine = machine_;
    u.status = r->status;
    u.usage = r->usage;
    u.time = (long)std::time(nullptr);
    QdMachine* m = Machine::find_machine(r->schedd.c_str());
    if (!m) {
        dprintfx(1, "%s: Step %s: its schedd host %s is no machine of the cluster; not reported.\n",
                 dprintf_command(), r->id.c_str(), r->schedd.c_str());
        return;
    }
    ReportOut* t = new ReportOut(u);
    if (!now) {
        m->queueTransaction(QD_SCHEDD_PORT, t);
        return;
    }
    t->get_ref(HELD);
    string err;
    if (!m->sendTransaction(QD_SCHEDD_PORT, t, err))
        dprintfx(1, "%s: Step %s could not be reported %s: %s\n", dprintf_command(), r->id.c_str(),
                 StepUpdate::kindName(kind), err.data());
    t->rel_ref(HELD);
}
