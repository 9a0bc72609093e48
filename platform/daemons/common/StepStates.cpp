#include "common/StepStates.h"

#include <sys/wait.h>

#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>

#include "api/CmdParms.h"
#include "core/Machine.h"
#include "jcf/JcfValues.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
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

void change(Step& st, int state, long now) {
    if (st.state == state) return;
    dprintfx(1, "%s: Step %s: %s -> %s.\n", dprintf_command(), st.id().data(),
             StepStateName(st.state, 1), StepStateName(state, 1));
    st.state = state;
    if (terminal(state)) st.completionDate = now;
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
    if (waiting(st.state)) change(st, waiting_state(st, now), now);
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
        change(st, STEP_NOT_RUN, now);
    }
}

bool resolve(Job& job, long now, std::string& why) {
    // The steps before the one evaluated, by name: a dependency names only those.
    std::unordered_map<std::string, const Step*> earlier;
    jcf::DependencyLookup lookup = [&](const std::string& name, jcf::DependencyStep& out) {
        auto it = earlier.find(name);
        if (it == earlier.end()) return false;
        const Step& named = *it->second;
        out.ended = terminal(named.state);
        out.exited = named.state == STEP_COMPLETED && WIFEXITED(named.completionCode);
        out.status = WEXITSTATUS(named.completionCode);
        return true;
    };
    bool ok = true;
    ContextList<Step>::Link* c;
    StepList* l = job.stepList();
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c)) {
        if (!st->dependency.empty() && waiting(st->state) &&
            !(st->stepFlags & Step::DEPENDENCY_MET)) {
            int value = jcf::DEPENDENCY_FALSE;
            std::string err;
            if (!jcf::evalDependency(st->dependency.data(), lookup, value, err)) {
                if (ok) why = std::string("the dependency of step ") + st->id().data() + ": " + err;
                ok = false;
                value = jcf::DEPENDENCY_FALSE;
            }
            depend(*st, value, now);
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
    st.userHoldTime = st.holdStartTime = 0;
    st.checkpointing = 0;
    st.ckptStartTime = st.goodCkptTime = st.ckptElapseTime = st.failCkptTime = 0;
    st.ckptAccumTime = 0;
    st.reservationId = "";
    st.preemptWaitList.clear();
    st.preemptInitiator = "";
    st.preemptHistory = "";
    st.machines.clear();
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
    change(st, waiting(st.state) ? STEP_REMOVED : STEP_REMOVE_PENDING, now);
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
    if (terminal(st.state) || waiting(st.state)) return;
    st.machines.clear();
    st.dispatchTime = 0;
    change(st, STEP_IDLE, now);
    settle(st, now);
    record_preemption(st, "Vac", now, by);
}

void preempt(Step& st, int method, long now, const char* by) {
    if (st.state != STEP_RUNNING) return;
    switch (method) {
    case QD_PREEMPT_SUSPEND:
        change(st, STEP_PREEMPTED, now);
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
    change(st, STEP_VACATE_PENDING, now);
    record_preemption(st, "Pmpt", now, by);
}

void resume(Step& st, long now, const char* by) {
    if (st.state != STEP_PREEMPTED) return;
    change(st, STEP_RUNNING, now);
    record_preemption(st, "Rsum", now, by);
}

bool active(int s) {
    return s == STEP_PENDING || s == STEP_STARTING || s == STEP_RUNNING || s == STEP_PREEMPTED ||
           s == STEP_VACATE_PENDING;
}

static bool on(const Step& st, const string& machine) {
    return st.machines.size() > 0 &&
           Machine::nameCompare(st.machines[0].name.data(), machine.data()) == 0;
}

bool dispatch(Step& st, const string& machine, long now) {
    if (st.state != STEP_IDLE && st.state != STEP_IDLE2) return false;
    st.machines.clear();
    StepMachine m;
    m.name = machine;
    m.state = "RUNNING";
    st.machines.insert(m);
    st.dispatchTime = now;
    change(st, STEP_PENDING, now);
    return true;
}

bool start(Step& st, const string& machine, long now) {
    if (!on(st, machine)) return false;
    if (st.state == STEP_RUNNING || st.state == STEP_REMOVE_PENDING || st.state == STEP_PREEMPTED ||
        st.state == STEP_VACATE_PENDING)
        return true;
    if (st.state != STEP_PENDING && st.state != STEP_STARTING) return false;
    change(st, STEP_RUNNING, now);
    return true;
}

bool end(Step& st, const string& machine, int status, const rusage64& usage, long now) {
    if (!on(st, machine) || !(active(st.state) || st.state == STEP_REMOVE_PENDING)) return false;
    if (st.state == STEP_VACATE_PENDING) {
        vacate(st, now);
        return true;
    }
    st.completionCode = status;
    st.stepUsage = usage;
    change(st, st.state == STEP_REMOVE_PENDING ? STEP_REMOVED : STEP_COMPLETED, now);
    return true;
}

bool giveBack(Step& st, const string& machine, long now) {
    if (!on(st, machine)) return false;
    if (st.state == STEP_REMOVE_PENDING) {
        change(st, STEP_REMOVED, now);
        return true;
    }
    if (!active(st.state)) return false;
    vacate(st, now);
    return true;
}

} // namespace StepStates
