#include "startd/StartdSteps.h"

#include <signal.h>
#include <sys/wait.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "common/CycleNotice.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "core/ScheddMachines.h"
#include "model/Job.h"
#include "model/Step.h"
#include "startd/HostData.h"
#include "startd/StepCgroup.h"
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
// taken. The start of an attempt the schedd no longer gives to this
// machine is not taken: the step is ended here.
void answered(StartdSteps* owner, const StepUpdate& u, int answer) {
    if (answer != 1)
        dprintfx(1, "%s: Quend_schedd %s the report that step %s %s.\n", dprintf_command(),
                 answer < 0 ? "refused" : "did not take", u.step.data(),
                 StepUpdate::kindName(u.kind));
    if (u.kind == StepUpdate::STARTED && answer == 0) owner->terminate(u.step.data());
    // An end that was answered at all is settled: taken, or not the queue's
    // to take (it is in the log).
    if (u.kind == StepUpdate::ENDED || u.kind == StepUpdate::VACATED)
        owner->reported(std::string(u.step.data()));
}

class ReportOut : public StepUpdateOut {
  public:
    ReportOut(const StepUpdate& u, StartdSteps* owner) : StepUpdateOut(u), owner_(owner) {}
    void do_command() override {
        StepUpdateOut::do_command();
        if (status) answered(owner_, update(), answer());
    }

  private:
    StartdSteps* owner_;
};

// The reports waiting for one schedd, sent together: those made while one
// set is on its way go in the next. Taken at the first attempt, then sent
// again as they are until the schedd answers.
class ReportsOut : public StepUpdatesOut {
  public:
    ReportsOut(StartdSteps* owner, const std::string& schedd) : owner_(owner), schedd_(schedd) {}
    void do_command() override {
        if (!taken_) updates_ = owner_->takeReports(schedd_);
        taken_ = true;
        StepUpdatesOut::do_command();
        if (status)
            for (size_t i = 0; i < updates_.size(); i++)
                answered(owner_, updates_[i], answers()[i]);
    }

  private:
    StartdSteps* owner_;
    std::string schedd_;
    bool taken_ = false;
};

// "host.job.step@attempt": a step's record and control group.
std::string attempt_name(const std::string& id, int attempt) {
    return id + "@" + std::to_string(attempt);
}

bool parse_attempt(const std::string& name, std::string& id, int& attempt) {
    size_t at = name.rfind('@');
    if (at == std::string::npos || at == 0) return false;
    char* end = nullptr;
    long n = std::strtol(name.c_str() + at + 1, &end, 10);
    if (*end || n < 0 || n > 2147483647L) return false;
    id = name.substr(0, at);
    attempt = (int)n;
    return true;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The values after "key " on the lines of a record, in order.
std::vector<std::string> fields(const std::string& record, const char* key) {
    std::istringstream in(record);
    std::string line, k = std::string(key) + " ";
    std::vector<std::string> found;
    while (std::getline(in, line))
        if (line.compare(0, k.size(), k) == 0) found.push_back(line.substr(k.size()));
    return found;
}

// The last value after "key " on a line of a record; "" when absent.
std::string field(const std::string& record, const char* key) {
    std::vector<std::string> all = fields(record, key);
    return all.empty() ? std::string() : all.back();
}

} // namespace

struct StartdSteps::Running {
    StartdSteps* owner = nullptr;
    std::string id;
    int attempt = 0;
    std::string record; // "" when none is kept
    std::unique_ptr<StepCgroup> group;
    Job* job = nullptr;
    std::string schedd;
    std::string ckptDir; // the step's checkpoint directory ("" none given)
    long ckptSoft = -1, ckptHard = -1;
    StepLaunch launch;
    // One per task that runs here (the step's program alone for a step
    // without placed tasks).
    std::vector<StepLaunch> tasks;
    QdStepEnforcement limits;
    std::vector<std::unique_ptr<StepProcess>> procs;
    pid_t pid = 0; // the first task's process
    int live = 0;  // tasks started and not yet ended
    // Ended: every task has, or one failed (the others are ended then).
    bool ended = false;
    bool failed = false;
    int status = 0;            // the first failing task's, else the last one's
    rusage64 usage;            // of all tasks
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

void StartdSteps::note(const std::string& record, const std::string& line) const {
    if (record.empty()) return;
    std::ofstream out(record, std::ios::app);
    out << line << "\n";
    out.flush();
    if (!out)
        dprintfx(1, "%s: Cannot write the step record %s.\n", dprintf_command(), record.c_str());
}

void StartdSteps::recover(const std::string& base, const std::string& records) {
    {
        std::lock_guard<std::mutex> g(m_);
        base_ = base;
        records_ = records;
    }
    // The steps a startd before this one left: by their records, and by
    // their groups (a record may not have been written yet).
    std::map<std::string, std::string> left; // name -> record text
    if (DIR* d = records.empty() ? nullptr : opendir(records.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') left[e->d_name] = slurp(records + "/" + e->d_name);
        closedir(d);
    }
    for (const std::string& name : StepCgroup::survivors(base))
        left.emplace(name, "");
    for (const auto& [name, text] : left) {
        std::string id;
        int attempt = 0;
        if (!parse_attempt(name, id, attempt)) continue;
        auto group = std::make_unique<StepCgroup>(base, name);
        // One session per task of the step.
        for (const std::string& sid : fields(text, "session"))
            group->setSession((pid_t)std::atol(sid.c_str()));
        if (!base.empty()) group->create();
        bool had = group->populated();
        group->kill();
        bool empty = group->waitEmpty(KILL_GRACE_MS);
        std::string ended = field(text, "ended"), vacated = field(text, "vacated");
        dprintfx(1, "%s: Step %s (attempt %d) outlived the startd before this one%s.\n",
                 dprintf_command(), id.c_str(), attempt,
                 had ? (empty ? "; its processes were ended" : "; its processes do not end") : "");
        std::lock_guard<std::mutex> g(m_);
        attempts_[id] = std::max(attempts_[id], attempt);
        if (!empty) {
            stuck_[id] = std::move(group);
            continue;
        }
        group->remove();
        std::string schedd = field(text, "schedd");
        if (schedd.empty()) schedd = qd_id_host(id.c_str(), 2);
        StepUpdate u;
        u.kind = ended.empty() ? StepUpdate::VACATED : StepUpdate::ENDED;
        u.step = id.c_str();
        u.machine = machine_;
        u.attempt = attempt;
        u.status = std::atoi((ended.empty() ? vacated : ended).c_str());
        u.time = (long)std::time(nullptr);
        reporting_[id] = records.empty() ? std::string() : records + "/" + name;
        if (!records.empty() && text.empty()) note(records + "/" + name, "schedd " + schedd);
        queueReport(u, schedd);
    }
    std::lock_guard<std::mutex> g(m_);
    noteState();
}

void StartdSteps::queueReport(const StepUpdate& u, const std::string& schedd) {
    QdMachine* m = Machine::find_machine(schedd.c_str());
    if (!m) {
        dprintfx(1, "%s: Step %s: its schedd host %s is no machine of the cluster; not reported.\n",
                 dprintf_command(), u.step.data(), schedd.c_str());
        return;
    }
    bool send = false;
    {
        std::lock_guard<std::mutex> g(reports_m_);
        Outbox& box = outboxes_[schedd];
        box.pending.push_back(u);
        send = !box.queued;
        box.queued = true;
    }
    // Tried until the schedd answers: its queue keeps the step meanwhile.
    if (send && !m->queueTransaction(QD_SCHEDD_PORT, new ReportsOut(this, schedd))) {
        std::lock_guard<std::mutex> g(reports_m_);
        outboxes_[schedd].queued = false;
    }
}

std::vector<StepUpdate> StartdSteps::takeReports(const std::string& schedd) {
    std::lock_guard<std::mutex> g(reports_m_);
    Outbox& box = outboxes_[schedd];
    std::vector<StepUpdate> out;
    out.swap(box.pending);
    box.queued = false;
    return out;
}

void StartdSteps::reported(const std::string& id) {
    std::string record;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = reporting_.find(id);
        if (it == reporting_.end()) return;
        record = it->second;
        reporting_.erase(it);
        cv_.notify_all();
    }
    if (!record.empty()) unlink(record.c_str());
}

void StartdSteps::setDrained(bool drained) {
    {
        std::lock_guard<std::mutex> g(m_);
        drained_ = drained;
        noteState();
    }
    if (!drained) qd_want_cycle();
}

void StartdSteps::noteState() {
    int used = (int)(steps_.size() + stuck_.size());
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
        // Groups that would not empty hold their slots.
        for (const auto& [id, r] : steps_)
            s.steps.insert(string(id.c_str()));
        for (const auto& [id, grp] : stuck_)
            s.steps.insert(string(id.c_str()));
        for (const auto& [id, rec] : reporting_)
            s.reporting.insert(string(id.c_str()));
        s.since = (int)since_;
        s.configured = (int)configured_;
        dir = execute_;
    }
    s.measures = startd_measures_of_this_host(dir.empty() ? nullptr : dir.c_str());
    return s;
}

int StartdSteps::take(Job* job, Step* st, int attempt, std::string& why) {
    std::string id = text(st->id());
    StepLaunch launch;
    if (!StepLaunch::of(*job, *st, launch, why)) return QD_START_STEP_FAILED;
    std::string here;
    {
        std::lock_guard<std::mutex> g(m_);
        here = text(machine_);
    }
    std::vector<StepLaunch> tasks;
    if (!StepLaunch::tasksOf(*st, here, launch, tasks, why)) return QD_START_STEP_FAILED;
    auto r = std::make_unique<Running>();
    r->tasks = std::move(tasks);
    {
        // The consumables the cluster enforces bound the step (run()).
        SemaphoreConfig::readLock("StartdSteps::take");
        QdConfig* c = QdNetProcess::theConfig;
        r->limits = qd_step_enforcement(c ? c->cluster() : nullptr, *st);
        SemaphoreConfig::unlock("StartdSteps::take");
    }
    r->owner = this;
    r->id = id;
    r->attempt = attempt;
    r->schedd = text(job->scheddHost);
    if (StepVars* v = st->stepVars()) {
        r->ckptDir = text(v->ckptDir);
        r->ckptSoft = v->ckptTimeLimit.soft;
        r->ckptHard = v->ckptTimeLimit.hard;
    }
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
    if (steps_.count(id) || reporting_.count(id) || stuck_.count(id)) {
        why = "the step runs here already";
        return QD_START_STEP_BUSY;
    }
    auto seen = attempts_.find(id);
    if (seen != attempts_.end() && attempt <= seen->second) {
        why = "attempt " + std::to_string(attempt) + " of the step was started here already";
        return QD_START_STEP_FAILED;
    }
    if ((int)(steps_.size() + stuck_.size()) >= slots_) {
        why = "no slot is free";
        return QD_START_STEP_BUSY;
    }
    attempts_[id] = attempt;
    // Steps that ended long ago are forgotten; their attempts were numbered
    // by the schedd, which does not give an old one out again.
    if (attempts_.size() > 4 * (size_t)std::max(slots_, 1024))
        for (auto it = attempts_.begin(); it != attempts_.end();)
            it = steps_.count(it->first) ? std::next(it) : attempts_.erase(it);
    std::string name = attempt_name(id, attempt);
    r->group = std::make_unique<StepCgroup>(base_, name);
    if (!records_.empty()) r->record = records_ + "/" + name;
    job->get_ref(HELD);
    r->job = job;
    Running* run = r.get();
    steps_[id] = std::move(r);
    noteState();
    g.unlock();
    // The record first: a startd after this one must find the step.
    note(run->record, "schedd " + run->schedd);
    string thread = string("step ") + id.c_str();
    int rc = Thread::origin_thread->start(Thread::default_attrs, body, run, 0, thread.data());
    if (rc < 0) {
        why = std::string("no thread can run it: ") + thread_start_error(rc);
        if (!run->record.empty()) unlink(run->record.c_str());
        std::unique_ptr<Running> gone;
        g.lock();
        gone = std::move(steps_[id]);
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
    if (it == steps_.end() || it->second->pid <= 0 || !it->second->group) return 0;
    it->second->group->freeze(stop);
    dprintfx(1, "%s: Step %s %s.\n", dprintf_command(), step, stop ? "suspended" : "continued");
    return 1;
}

int StartdSteps::suspendAll(bool stop) {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    // As one step's suspend: the whole group, so no process of it escapes.
    for (auto& [id, r] : steps_)
        if (r->pid > 0 && !r->ended && r->group) {
            r->group->freeze(stop);
            n++;
        }
    return n;
}

void StartdSteps::drainClasses(const std::vector<std::string>& classes, bool drain) {
    {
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
    if (!drain) qd_want_cycle();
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

bool StartdSteps::checkpointTarget(const char* step, CkptTarget& out) {
    std::lock_guard<std::mutex> g(m_);
    auto it = steps_.find(step);
    if (it == steps_.end() || it->second->ended || it->second->pid <= 0) return false;
    const Running& r = *it->second;
    out.pid = r.pid;
    out.user = r.launch.owner.name;
    out.uid = r.launch.owner.uid;
    out.gid = r.launch.owner.gid;
    // Without a directory of its own, the checkpoint goes to the step's
    // initial directory.
    out.directory = r.ckptDir.empty()     ? r.launch.directory
                    : r.ckptDir[0] == '/' ? r.ckptDir
                                          : r.launch.directory + "/" + r.ckptDir;
    out.schedd = r.schedd;
    out.limitSoft = r.ckptSoft;
    out.limitHard = r.ckptHard;
    return true;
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
    // The groups' directory goes with the last group; a startd after this
    // one makes it again.
    if (steps_.empty() && stuck_.empty() && !base_.empty()) rmdir(base_.c_str());
}

void StartdSteps::body(void* arg) {
    Running* r = static_cast<Running*>(arg);
    r->owner->run(r);
}

void StartdSteps::run(Running* r) {
    const char* id = r->id.c_str();
    StepCgroup& group = *r->group;
    bool contained = group.create();
    if (!contained && !base_.empty())
        dprintfx(1, "%s: Step %s has no control group of its own; it is its session only.\n",
                 dprintf_command(), id);
    // The group takes the step's limits where its controllers are there;
    // elsewhere its memory bounds its address space.
    bool in_group = contained && qd_write_cgroup_limits(group.dir(), r->limits);
    for (StepLaunch& l : r->tasks) {
        if (!in_group) qd_add_rlimits(l, r->limits);
        l.cgroupProcs = group.procsFile();
    }
    int pid = 0;
    for (StepLaunch& l : r->tasks) {
        auto proc = std::make_unique<StepProcess>(l);
        StepProcess* p = proc.get();
        p->setOnEnd([this, r, p](int status) {
            std::lock_guard<std::mutex> g(m_);
            r->live--;
            r->usage.add(rusage64::of(p->usage()));
            bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
            if (!r->failed) r->status = status;
            if (!ok) r->failed = true;
            // A task that fails ends the step: the others are ended with it.
            if (r->live <= 0 || !ok) r->ended = true;
            cv_.notify_all();
        });
        {
            std::lock_guard<std::mutex> g(m_);
            r->live++;
        }
        int started = p->start(nullptr);
        if (started < 0) {
            std::lock_guard<std::mutex> g(m_);
            r->live--;
            pid = pid > 0 ? pid : started;
            break;
        }
        group.setSession(started);
        note(r->record, "session " + std::to_string(started));
        if (pid <= 0) pid = started;
        std::lock_guard<std::mutex> g(m_);
        r->procs.push_back(std::move(proc));
    }
    if (pid < 0 || r->procs.size() < r->tasks.size()) {
        // The machine's trouble, not the step's: it goes back to the queue.
        dprintfx(1, "%s: Step %s cannot be started: %s\n", dprintf_command(), id,
                 std::strerror(pid < 0 ? -pid : EAGAIN));
        group.kill();
        group.waitEmpty(KILL_GRACE_MS);
        awaitTasks(r);
        group.remove();
        report(r, StepUpdate::VACATED, false);
        finish(r);
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        r->pid = pid;
    }
    StepProcess* proc = r->procs[0].get();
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
        group.kill();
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
            // A frozen step must run to take it.
            group.freeze(false);
            group.signal(SIGTERM);
            group.signal(SIGCONT);
            term_sent = true;
            kill_at = now + std::chrono::milliseconds(KILL_GRACE_MS);
        }
        if (l.wallClockSoft >= 0 && !soft_sent &&
            now >= begun + std::chrono::seconds(l.wallClockSoft)) {
            dprintfx(1, "%s: Step %s reached its soft wall-clock limit.\n", dprintf_command(), id);
            group.signal(SIGXCPU);
            soft_sent = true;
        }
        if (!kill_sent &&
            ((term_sent && now >= kill_at) ||
             (l.wallClockHard >= 0 && now >= begun + std::chrono::seconds(l.wallClockHard)))) {
            if (!term_sent)
                dprintfx(1, "%s: Step %s reached its wall-clock limit; it is ended.\n",
                         dprintf_command(), id);
            group.kill();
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
    // Ended as it was asked (cancel, vacate, the startd stops), or on its
    // own: the schedd tells a vacate from a step that completed first.
    bool vacated = r->endRequested && term_sent;
    bool stops = r->vacate && term_sent;
    bool now = stopping_;
    g.unlock();
    // What the program left behind ends with it, wherever it went: the
    // step has ended once its last process has.
    group.freeze(false);
    group.kill();
    bool empty = group.waitEmpty(KILL_GRACE_MS);
    awaitTasks(r);
    if (empty)
        group.remove();
    else
        dprintfx(1, "%s: Step %s left processes that do not end.\n", dprintf_command(), id);
    int st = r->status;
    if (stops)
        dprintfx(1, "%s: Step %s was ended as the startd stops.\n", dprintf_command(), id);
    else if (WIFSIGNALED(st))
        dprintfx(1, "%s: Step %s ended by signal %d.\n", dprintf_command(), id, WTERMSIG(st));
    else
        dprintfx(1, "%s: Step %s ended with exit status %d.\n", dprintf_command(), id,
                 WEXITSTATUS(st));
    // Seen ended: a startd after this one reports it so.
    note(r->record, std::string(vacated ? "vacated " : "ended ") + std::to_string(st));
    report(r, vacated ? StepUpdate::VACATED : StepUpdate::ENDED, now);
    finish(r);
}

void StartdSteps::awaitTasks(Running* r) {
    // Their ends are reported on the signal thread; the processes must not
    // go before.
    std::unique_lock<std::mutex> g(m_);
    if (!cv_.wait_for(g, std::chrono::milliseconds(KILL_GRACE_MS), [r] { return r->live <= 0; }))
        dprintfx(1, "%s: Step %s: %d task(s) were not seen to end.\n", dprintf_command(),
                 r->id.c_str(), r->live);
}

void StartdSteps::finish(Running* r) {
    Job* job = r->job;
    std::unique_ptr<Running> gone;
    {
        std::lock_guard<std::mutex> g(m_);
        auto it = steps_.find(r->id);
        if (it != steps_.end()) {
            gone = std::move(it->second);
            steps_.erase(it);
        }
        // A group that does not empty keeps its slot.
        if (gone && gone->group && gone->group->contained() && gone->group->populated())
            stuck_[r->id] = std::move(gone->group);
        noteState();
        cv_.notify_all();
    }
    // The process object goes outside the lock: its destructor takes the
    // process table's.
    gone.reset();
    if (job) job->rel_ref(HELD);
    // A slot is free.
    qd_want_cycle();
}

void StartdSteps::report(Running* r, int kind, bool now) {
    StepUpdate u;
    u.kind = kind;
    u.step = r->id.c_str();
    u.machine = machine_;
    u.attempt = r->attempt;
    u.status = r->status;
    u.usage = r->usage;
    u.time = (long)std::time(nullptr);
    bool end = kind == StepUpdate::ENDED || kind == StepUpdate::VACATED;
    if (end) {
        std::lock_guard<std::mutex> g(m_);
        reporting_[r->id] = r->record;
    }
    if (!now) {
        queueReport(u, r->schedd);
        return;
    }
    QdMachine* m = Machine::find_machine(r->schedd.c_str());
    if (!m) return;
    ReportOut* t = new ReportOut(u, this);
    t->get_ref(HELD);
    string err;
    if (!m->sendTransaction(QD_SCHEDD_PORT, t, err))
        dprintfx(1, "%s: Step %s could not be reported %s: %s\n", dprintf_command(), r->id.c_str(),
                 StepUpdate::kindName(kind), err.data());
    t->rel_ref(HELD);
}
