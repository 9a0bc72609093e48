#include "common/StepStates.h"

#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <unordered_map>

#include "api/CmdParms.h"
#include "common/StepPlacement.h"
#include "core/Machine.h"
#include "jcf/JcfValues.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "model/Task.h"
#include "support/Dprintf.h"

namespace StepStates {

bool terminal(int s) {
    switch (s) {
    case STEP_COMPLETED:
    case STEP_REMOVED:
    case STEP_CANCELED:
    case STEP_NOT_RUN:
    case STEP_TERMINATED:
    case STEP_SUBMISSION_ERROR:
    case STEP_VACATED:
        return true;
    default:
        return false;
    }
}

bool waiting(int s) {
    switch (s) {
    case STEP_IDLE:
    case STEP_IDLE2:
    case STEP_HOLD:
    case STEP_DEFERRED:
    case STEP_NOT_QUEUED:
        return true;
    default:
        return false;
    }
}

namespace {

typedef unsigned long Set; // of states, bit per state
constexpr Set of(std::initializer_list<int> states) {
    Set s = 0;
    for (int x : states)
        s |= 1ul << x;
    return s;
}
const Set WAITING = of({STEP_IDLE, STEP_IDLE2, STEP_HOLD, STEP_DEFERRED, STEP_NOT_QUEUED});
const Set GIVEN = of({STEP_PENDING, STEP_STARTING});
const Set RUNS = of({STEP_RUNNING, STEP_PREEMPTED});
const Set VACATING = of({STEP_VACATE_PENDING});

struct Move {
    Set from, to;
    unsigned who;
};

// Every move a queued step may make, and who may make it.
const Move MOVES[] = {
    // Holds, dependencies and start dates settle a waiting step.
    {WAITING, WAITING, COMMAND | SCHEDD},
    {WAITING, of({STEP_REMOVED}), COMMAND},
    {WAITING, of({STEP_NOT_RUN}), SCHEDD},
    {of({STEP_IDLE, STEP_IDLE2}), of({STEP_PENDING}), CENTRAL_MANAGER},
    {GIVEN, of({STEP_RUNNING}), STARTD},
    // Not taken, or not held by its machine any more.
    {GIVEN, WAITING, CENTRAL_MANAGER | STARTD | SCHEDD},
    {GIVEN | RUNS | VACATING, of({STEP_REMOVE_PENDING}), COMMAND},
    {of({STEP_RUNNING}), of({STEP_PREEMPTED}), COMMAND},
    {of({STEP_PREEMPTED}), of({STEP_RUNNING}), COMMAND},
    {GIVEN | RUNS, VACATING, COMMAND | SCHEDD},
    // Its processes have ended: requeued, or ended.
    {RUNS | VACATING, WAITING | of({STEP_VACATED}), STARTD | SCHEDD},
    {GIVEN | RUNS | VACATING, of({STEP_COMPLETED}), STARTD},
    {of({STEP_REMOVE_PENDING}), of({STEP_REMOVED}), STARTD | SCHEDD},
};

const char* actor_name(Actor who) {
    switch (who) {
    case COMMAND:
        return "a job command";
    case SCHEDD:
        return "the schedd";
    case CENTRAL_MANAGER:
        return "the central manager";
    default:
        return "the startd";
    }
}

} // namespace

bool may(int from, int to, Actor who) {
    if (from < 0 || to < 0 || from >= STEP_STATE_COUNT || to >= STEP_STATE_COUNT) return false;
    for (const Move& m : MOVES)
        if ((m.from >> from & 1) && (m.to >> to & 1) && (m.who & who)) return true;
    return false;
}

bool change(Step& st, int state, long now, Actor who) {
    if (st.state == state) return true;
    if (!may(st.state, state, who)) {
        dprintfx(1, "%s: Step %s: %s may not move it from %s to %s.\n", dprintf_command(),
                 st.id().data(), actor_name(who), StepStateName(st.state, 1),
                 StepStateName(state, 1));
        return false;
    }
    dprintfx(1, "%s: Step %s: %s -> %s.\n", dprintf_command(), st.id().data(),
             StepStateName(st.state, 1), StepStateName(state, 1));
    st.state = state;
    if (terminal(state)) st.completionDate = now;
    return true;
}

// The state a waiting step is in: held, waiting on its dependency, deferred
// or idle.
static int waiting_state(const Step& st, long now) {
    StepVars* v = st.stepVars();
    if (st.stepFlags & (Step::USER_HOLD | Step::SYSTEM_HOLDS)) return STEP_HOLD;
    if (!st.dependency.empty() && !(st.stepFlags & Step::DEPENDENCY_MET)) return STEP_NOT_QUEUED;
    if (v && v->startdate > now) return STEP_DEFERRED;
    return STEP_IDLE;
}

void settle(Step& st, long now) {
    if (waiting(st.state)) change(st, waiting_state(st, now), now, SCHEDD);
}

// A waiting step whose dependency has the value (jcf::DependencyValue).
static void depend(Step& st, int value, long now) {
    if (value == jcf::DEPENDENCY_UNDECIDED) {
        // What the diagnosis of a waiting step reads.
        st.stepFlags |= Step::REASON_DEPENDENCY;
        settle(st, now);
        return;
    }
    st.stepFlags &= ~(unsigned)Step::REASON_DEPENDENCY;
    if (value == jcf::DEPENDENCY_TRUE) {
        st.stepFlags |= Step::DEPENDENCY_MET;
        settle(st, now);
    } else {
        change(st, STEP_NOT_RUN, now, SCHEDD);
    }
}

bool resolveStep(Step& st, const EarlierStep& earlier, long now, std::string& why) {
    if (st.dependency.empty() || !waiting(st.state) || (st.stepFlags & Step::DEPENDENCY_MET))
        return true;
    jcf::DependencyLookup lookup = [&](const std::string& name, jcf::DependencyStep& out) {
        const Step* named = earlier(name);
        if (!named) return false;
        out.ended = terminal(named->state);
        out.exited = named->state == STEP_COMPLETED && WIFEXITED(named->completionCode);
        out.status = WEXITSTATUS(named->completionCode);
        return true;
    };
    int value = jcf::DEPENDENCY_FALSE;
    std::string err;
    bool ok = jcf::evalDependency(st.dependency.data(), lookup, value, err);
    if (!ok) {
        why = std::string("the dependency of step ") + st.id().data() + ": " + err;
        value = jcf::DEPENDENCY_FALSE;
    }
    depend(st, value, now);
    return ok;
}

bool resolve(Job& job, long now, std::string& why) {
    // The steps before the one evaluated, by name: a dependency names only those.
    std::unordered_map<std::string, const Step*> earlier;
    EarlierStep before = [&](const std::string& name) -> const Step* {
        auto it = earlier.find(name);
        return it == earlier.end() ? nullptr : it->second;
    };
    bool ok = true;
    ContextList<Step>::Link* c;
    StepList* l = job.stepList();
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c)) {
        std::string err;
        if (!resolveStep(*st, before, now, err)) {
            if (ok) why = err;
            ok = false;
        }
        earlier[st->name.data()] = st;
    }
    return ok;
}

// What a submission may ask of the flags; the rest is the daemons'.
static const unsigned USER_FLAGS =
    Step::BULKXFER | Step::IMMEDIATE | Step::NO_ALLOCATE | Step::STRIPE_MIN_NETWORKS;

bool admit(Step& st, long now, bool admin, string& why) {
    StepVars* v = st.stepVars();
    int hold = v ? v->hold : StepVars::NO_HOLD;
    if ((hold == StepVars::SYSTEM_HOLD || hold == StepVars::USERSYS_HOLD) && !admin) {
        why = "only a Quendar administrator may submit a step in system hold";
        return false;
    }
    st.stepFlags &= USER_FLAGS;
    st.userSysprio = st.groupSysprio = st.classSysprio = st.sysprio = 0;
    st.qSysprio = st.prevQSysprio = 0;
    st.dispatchTime = st.eligibilityTime = st.completionDate = 0;
    st.completionCode = 0;
    st.attempt = 0;
    st.userHoldTime = st.holdStartTime = 0;
    st.checkpointing = 0;
    st.ckptStartTime = st.goodCkptTime = st.ckptElapseTime = st.failCkptTime = 0;
    st.ckptAccumTime = 0;
    st.reservationId = "";
    st.preemptWaitList.clear();
    st.preemptInitiator = "";
    st.preemptHistory = "";
    StepPlacement::clear(st);
    st.clusterMachines.clear();
    st.starterUsage = rusage64{};
    st.stepUsage = rusage64{};
    st.setSchedulingInfo("", 0, 0, 0);
    if (hold == StepVars::USER_HOLD || hold == StepVars::USERSYS_HOLD) {
        st.stepFlags |= Step::USER_HOLD;
        st.holdStartTime = now;
    }
    if (hold == StepVars::SYSTEM_HOLD || hold == StepVars::USERSYS_HOLD)
        st.stepFlags |= Step::SYSTEM_HOLD;
    // The state a step enters the queue with; changes come later.
    st.state = waiting_state(st, now);
    return true;
}

void cancel(Step& st, long now) {
    if (terminal(st.state) || st.state == STEP_REMOVE_PENDING) return;
    // A step that runs somewhere ends there first.
    change(st, waiting(st.state) ? STEP_REMOVED : STEP_REMOVE_PENDING, now, COMMAND);
}

void hold(Step& st, unsigned flag, long now) {
    if (terminal(st.state)) return;
    if (flag == Step::USER_HOLD && !(st.stepFlags & Step::USER_HOLD)) st.holdStartTime = now;
    st.stepFlags |= flag;
    settle(st, now);
}

void unhold(Step& st, unsigned flag, long now) {
    if (terminal(st.state)) return;
    st.stepFlags &= ~flag;
    settle(st, now);
}

void release(Step& st, bool admin, long now) {
    if (terminal(st.state)) return;
    if (admin && (st.stepFlags & Step::SYSTEM_HOLDS)) {
        st.stepFlags &= ~(unsigned)Step::SYSTEM_HOLDS;
    } else if (st.stepFlags & Step::USER_HOLD) {
        st.stepFlags &= ~(unsigned)Step::USER_HOLD;
        if (st.holdStartTime > 0 && now > st.holdStartTime)
            st.userHoldTime += now - st.holdStartTime;
        st.holdStartTime = 0;
    }
    settle(st, now);
}

void prioritize(Step& st, int type, int value) {
    if (terminal(st.state)) return;
    long p = type == QD_PRIO_RELATIVE ? (long)st.prio + value : (long)value;
    st.prio = (int)(p < 0 ? 0 : p > 100 ? 100 : p);
}

void favor(Step& st, bool on) {
    if (terminal(st.state)) return;
    if (on)
        st.stepFlags |= Step::FAVORED;
    else
        st.stepFlags &= ~(unsigned)Step::FAVORED;
}

namespace {

std::string short_time(long t) {
    char buf[32];
    time_t tt = (time_t)t;
    struct tm tm;
    localtime_r(&tt, &tm);
    strftime(buf, sizeof buf, "%m/%d %H:%M", &tm);
    return buf;
}

} // namespace

void record_preemption(Step& st, const char* event, long now, const char* by) {
    std::string h = st.preemptHistory.data();
    std::string when = short_time(now);
    if (!std::strcmp(event, "Rsum")) {
        // The last preemption without an end ends now.
        size_t start = h.rfind('\n', h.size() >= 2 ? h.size() - 2 : 0);
        start = start == std::string::npos ? 0 : start + 1;
        std::string last = h.substr(start);
        size_t f[4], p = 0;
        int n = 0;
        for (; n < 4 && (p = last.find('#', p)) != std::string::npos; p++)
            f[n++] = p;
        if (n == 4 && last.compare(0, 5, "Pmpt#") == 0 && f[3] == f[2] + 1)
            h.insert(start + f[2] + 1, when);
    }
    h += std::string(event) + "#" + when + "#" + (by && *by ? by : "-") + "##" +
         StepStateName(st.state, 0) + "\n";
    st.preemptHistory = h.c_str();
}

void vacate(Step& st, long now, const char* by) {
    if (st.state == STEP_PENDING || st.state == STEP_STARTING || st.state == STEP_RUNNING ||
        st.state == STEP_PREEMPTED) {
        change(st, STEP_VACATE_PENDING, now, COMMAND);
        record_preemption(st, "Vac", now, by);
    }
}

// A step whose processes have ended without completing: back to the queue
// when it may restart, else it ends Vacated. One that never ran waits again
// whatever its setting.
static void requeue(Step& st, bool ran, long now, Actor who) {
    StepVars* v = st.stepVars();
    if (ran && v && !v->restart()) {
        change(st, STEP_VACATED, now, who);
        return;
    }
    if (!change(st, STEP_IDLE, now, who)) return;
    StepPlacement::clear(st);
    st.dispatchTime = 0;
    settle(st, now);
}

void preempt(Step& st, int method, long now, const char* by) {
    if (st.state != STEP_RUNNING) return;
    switch (method) {
    case QD_PREEMPT_SUSPEND:
        change(st, STEP_PREEMPTED, now, COMMAND);
        record_preemption(st, "Pmpt", now, by);
        return;
    case QD_PREEMPT_REMOVE:
        cancel(st, now);
        record_preemption(st, "Pmpt", now, by);
        return;
    case QD_PREEMPT_SYSTEM_HOLD:
        st.stepFlags |= Step::SYSTEM_HOLD;
        break;
    case QD_PREEMPT_USER_HOLD:
        if (!(st.stepFlags & Step::USER_HOLD)) st.holdStartTime = now;
        st.stepFlags |= Step::USER_HOLD;
        break;
    default:
        break;
    }
    // Its end on the machine brings it back to the queue.
    change(st, STEP_VACATE_PENDING, now, COMMAND);
    record_preemption(st, "Pmpt", now, by);
}

void resume(Step& st, long now, const char* by) {
    if (st.state != STEP_PREEMPTED) return;
    change(st, STEP_RUNNING, now, COMMAND);
    record_preemption(st, "Rsum", now, by);
}

bool active(int s) {
    return s == STEP_PENDING || s == STEP_STARTING || s == STEP_RUNNING || s == STEP_PREEMPTED ||
           s == STEP_VACATE_PENDING;
}

// The step's machine of that name, NULL when it is none of the step's.
static StepMachine* part(Step& st, const string& machine) {
    for (StepMachine& m : st.machines)
        if (Machine::nameCompare(m.name.data(), machine.data()) == 0) return &m;
    return nullptr;
}

static bool on(Step& st, const string& machine) {
    return part(st, machine) != nullptr;
}

static bool part_is(const StepMachine& m, const char* state) {
    return std::strcmp(m.state.data(), state) == 0;
}

// A step whose tasks run on several machines ends part by part.
static bool in_parts(const Step& st) {
    return st.machines.size() > 1;
}

// The instances of the step's tasks on machine take state.
static void tasks_on(Step& st, const string& machine, int state) {
    Task* par = StepPlacement::parallelTask(st);
    if (!par) return;
    ContextList<TaskInstance>::Link* c = nullptr;
    for (TaskInstance* ti = par->instances.first(c); ti; ti = par->instances.next(c))
        if (Machine::nameCompare(ti->machineName.data(), machine.data()) == 0) ti->state = state;
}

// A report of attempt is of the step's latest dispatch.
static bool latest(const Step& st, int attempt) {
    return attempt == 0 || attempt == st.attempt;
}

bool dispatch(Step& st, const string& machine, int attempt, long now,
              const std::vector<std::string>& taskHosts) {
    if (attempt != 0 && attempt != st.attempt + 1) return false;
    if (!may(st.state, STEP_PENDING, CENTRAL_MANAGER)) return false;
    change(st, STEP_PENDING, now, CENTRAL_MANAGER);
    st.attempt++;
    if (!taskHosts.empty()) {
        // The parts add up what they used; the first failing one sets the code.
        st.stepUsage = rusage64{};
        st.completionCode = 0;
        StepPlacement::place(st, taskHosts);
    } else {
        StepPlacement::clear(st);
        StepMachine m;
        m.name = machine;
        m.state = "RUNNING";
        st.machines.insert(m);
    }
    st.dispatchTime = now;
    return true;
}

bool start(Step& st, const string& machine, int attempt, long now) {
    if (!on(st, machine) || !latest(st, attempt)) return false;
    // A part that has ended (or was given up) does not start again.
    if (in_parts(st) && !part_is(*part(st, machine), StepPlacement::PART_RUNS)) return false;
    if (st.state == STEP_RUNNING || st.state == STEP_REMOVE_PENDING || st.state == STEP_PREEMPTED ||
        st.state == STEP_VACATE_PENDING) {
        tasks_on(st, machine, STEP_RUNNING);
        return true;
    }
    if (st.state != STEP_PENDING && st.state != STEP_STARTING) return false;
    if (!change(st, STEP_RUNNING, now, STARTD)) return false;
    tasks_on(st, machine, STEP_RUNNING);
    return true;
}

// The end of the part of a step on machine (outcome the part's state now):
// the first that did not end well (a task that failed, a part lost or not
// taken) has the others ended (partsToEnd); the last decides the step's
// end: back to the queue when a machine did not take its part (the step
// did not run); completed when a task failed or nothing was lost; else
// back to the queue as a vacated step.
static bool endPart(Step& st, const string& machine, const char* outcome, int status,
                    const rusage64* usage, long now, Actor who) {
    StepMachine* p = part(st, machine);
    // Each part ends once.
    if (!p || !part_is(*p, StepPlacement::PART_RUNS)) return false;
    bool failed_before = false;
    for (const StepMachine& m : st.machines)
        failed_before = failed_before || part_is(m, StepPlacement::PART_FAILED);
    p->state = outcome;
    bool vacated = outcome != StepPlacement::PART_ENDED && outcome != StepPlacement::PART_FAILED;
    tasks_on(st, machine, vacated ? STEP_VACATED : STEP_COMPLETED);
    if (usage) st.stepUsage.add(*usage);
    if (!failed_before) st.completionCode = status;
    bool failed = false, lost = false, rejected = false;
    for (const StepMachine& m : st.machines) {
        if (part_is(m, StepPlacement::PART_RUNS)) return true;
        failed = failed || part_is(m, StepPlacement::PART_FAILED);
        lost = lost || part_is(m, StepPlacement::PART_VACATED);
        rejected = rejected || part_is(m, StepPlacement::PART_REJECTED);
    }
    // The central manager's word that a machine did not take its part is
    // the schedd's to apply to a step that may be running elsewhere.
    Actor by = who == CENTRAL_MANAGER ? SCHEDD : who;
    if (st.state == STEP_REMOVE_PENDING) return change(st, STEP_REMOVED, now, by);
    if (!rejected && (failed || !lost)) return change(st, STEP_COMPLETED, now, STARTD);
    bool ran = !rejected && st.state != STEP_PENDING && st.state != STEP_STARTING;
    requeue(st, ran, now, by);
    return true;
}

std::vector<std::string> partsToEnd(const Step& st) {
    std::vector<std::string> out;
    // A step being removed or vacated had every part ordered to end.
    if (!in_parts(st) || !active(st.state) || st.state == STEP_VACATE_PENDING) return out;
    bool ending = false;
    for (const StepMachine& m : st.machines)
        ending = ending || part_is(m, StepPlacement::PART_FAILED) ||
                 part_is(m, StepPlacement::PART_VACATED) ||
                 part_is(m, StepPlacement::PART_REJECTED);
    if (!ending) return out;
    for (const StepMachine& m : st.machines)
        if (part_is(m, StepPlacement::PART_RUNS)) out.push_back(m.name.data());
    return out;
}

bool end(Step& st, const string& machine, int attempt, int status, const rusage64& usage, long now,
         bool vacated) {
    if (!on(st, machine) || !latest(st, attempt) ||
        !(active(st.state) || st.state == STEP_REMOVE_PENDING))
        return false;
    if (in_parts(st)) {
        const char* outcome = vacated       ? StepPlacement::PART_VACATED
                              : status != 0 ? StepPlacement::PART_FAILED
                                            : StepPlacement::PART_ENDED;
        return endPart(st, machine, outcome, status, &usage, now, STARTD);
    }
    st.stepUsage = usage;
    st.completionCode = status;
    if (st.state == STEP_REMOVE_PENDING) return change(st, STEP_REMOVED, now, STARTD);
    // A step that ended on its own before its vacate reached it has
    // completed: it does not run again.
    if (vacated) {
        requeue(st, st.state != STEP_PENDING && st.state != STEP_STARTING, now, STARTD);
        return true;
    }
    return change(st, STEP_COMPLETED, now, STARTD);
}

bool giveBack(Step& st, const string& machine, int attempt, long now, Actor who) {
    if (!on(st, machine) || !latest(st, attempt)) return false;
    // A machine that did not take its part, or lost it: the step ends with
    // its other parts.
    if (in_parts(st) && (active(st.state) || st.state == STEP_REMOVE_PENDING) &&
        (who == CENTRAL_MANAGER || (st.state != STEP_PENDING && st.state != STEP_STARTING)))
        return endPart(st, machine,
                       who == CENTRAL_MANAGER ? StepPlacement::PART_REJECTED
                                              : StepPlacement::PART_VACATED,
                       st.completionCode, nullptr, now, who);
    if (st.state == STEP_REMOVE_PENDING) return change(st, STEP_REMOVED, now, who);
    if (!active(st.state)) return false;
    bool ran = st.state != STEP_PENDING && st.state != STEP_STARTING;
    requeue(st, ran, now, who);
    return true;
}

} // namespace StepStates
