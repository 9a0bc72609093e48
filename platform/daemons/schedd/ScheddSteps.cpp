#include "schedd/ScheddSteps.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "acct/History.h"
#include "api/FairShareTx.h"
#include "api/ScheddCommand.h"
#include "api/StepTx.h"
#include "common/CycleNotice.h"
#include "common/StartdMachines.h"
#include "common/StepPlacement.h"
#include "common/StepStates.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "model/Job.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"
#include "schedd/Schedd.h"
#include "schedd/StepNotifier.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

namespace {

// Has the startd end a cancelled step; tried a few times only, so that a
// machine that is gone for good does not hold the queue's retries.
class TerminateOut : public TerminateStepOut {
  public:
    explicit TerminateOut(const string& step) : TerminateStepOut(step) {}
    int reInit(int attempts) override { return attempts < 5; }
};

class SignalOut : public SignalStepOut {
  public:
    SignalOut(const string& step, QdStepSignal what) : SignalStepOut(step, what) {}
    int reInit(int attempts) override { return attempts < 5; }
};

struct Watch {
    std::string history;
    std::unique_ptr<StepNotifier> notifier;
    // The steps of one change that ended, written to the history together,
    // and then the notices of their ends (under the queue's lock).
    std::vector<HistoryRecord> ended;
    struct Notice {
        std::string owner;
        uid_t uid;
        gid_t gid;
        std::string address, step;
    };
    std::vector<Notice> notices;
};
Watch watch;

std::vector<std::string> notify_environment() {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    // The configuration the daemon runs with names the credential service.
    if (const char* c = std::getenv("QUEND_CONFIG"))
        env.push_back(std::string("QUEND_CONFIG=") + c);
    return env;
}

void changed(Job& job, Step& st, int before, const JobStore::Row& row) {
    // The central manager gives out what became idle and fills what was
    // freed; a step it gave back (pending, idle again) it knows of.
    bool returned = before == STEP_PENDING && StepStates::waiting(st.state);
    bool freed = StepStates::active(before) && !StepStates::active(st.state);
    bool idle = StepStates::may(st.state, STEP_PENDING, StepStates::CENTRAL_MANAGER);
    if (!returned && (freed || idle)) qd_want_cycle();
    if (StepStates::terminal(st.state)) {
        HistoryRecord record = HistoryRecord::of(job, st);
        watch.ended.push_back(record);
        // The central manager's fair share counts what the steps that ran used.
        if (record.dispatched != 0)
            qd_report_fair_share_usage(FairShareUsage::of(record, st.isCoreSpan() ? 1 : 0));
        Credential* c = job.credential();
        if (!row.monitorProgram.empty() && c && watch.notifier)
            watch.notices.push_back(
                {c->uname.data(), (uid_t)c->uid, (gid_t)c->gid, row.monitorArg, st.id().data()});
    } else if (StepStates::active(before) && st.machines.size() > 0) {
        std::function<OutboundTransAction*()> order;
        if (st.state == STEP_REMOVE_PENDING || st.state == STEP_VACATE_PENDING)
            order = [&st] { return new TerminateOut(st.id()); };
        else if (st.state == STEP_PREEMPTED)
            order = [&st] { return new SignalOut(st.id(), QD_SUSPEND_STEP); };
        else if (st.state == STEP_RUNNING && before == STEP_PREEMPTED)
            order = [&st] { return new SignalOut(st.id(), QD_CONTINUE_STEP); };
        if (!order) return;
        // Every machine that runs a part of the step takes the order.
        bool parts = st.machines.size() > 1;
        for (const StepMachine& pm : st.machines) {
            if (parts && std::strcmp(pm.state.data(), StepPlacement::PART_RUNS) != 0) continue;
            if (QdMachine* m = Machine::find_machine(pm.name.data()))
                m->queueTransaction(QD_STARTD_PORT, order());
            else
                dprintfx(1, "%s: Step %s runs on %s, which is no machine of the cluster.\n",
                         dprintf_command(), st.id().data(), pm.name.data());
        }
    }
}

std::string history_text(Job& job, Step& st) {
    return HistoryRecord::of(job, st).line() + "\n";
}

void settled(const std::string& history) {
    std::string why;
    // Exactly the text the change kept, so that a replay after a stop can
    // tell whether the file has it.
    if (!qd_append_history_text(watch.history, history, why))
        for (const HistoryRecord& r : watch.ended)
            dprintfx(1, "%s: Step %s is not in the history file: %s\n", dprintf_command(),
                     r.step.c_str(), why.c_str());
    watch.ended.clear();
    for (const Watch::Notice& n : watch.notices)
        watch.notifier->notify(n.owner, n.uid, n.gid, n.address, n.step);
    watch.notices.clear();
}

} // namespace

void qd_end_stray_step(QdMachine* m, const char* step) {
    dprintfx(1, "%s: Step %s runs on %s, where the queue does not have it; it is ended there.\n",
             dprintf_command(), step, m->getName().data());
    m->queueTransaction(QD_STARTD_PORT, new TerminateOut(string(step)));
}

bool qd_start_schedd_steps(JobQueue& queue, const char* spool) {
    watch.history = qd_history_file(spool);
    watch.notifier =
        std::make_unique<StepNotifier>(StepNotifier::besideSelf(), notify_environment());
    if (!watch.notifier->start()) {
        dprintfx(1, "%s: Cannot start the thread of the step notifications.\n", dprintf_command());
        return false;
    }
    // The last change's records reach the history file even when a stop
    // came between its commit and their write; before the queue loads, as
    // a change that loading makes keeps a text of its own.
    std::string text, why;
    if (!queue.pendingHistory(text, why) || !qd_replay_history(watch.history, text, why))
        dprintfx(1, "%s: The steps that ended last may not be in the history file: %s\n",
                 dprintf_command(), why.c_str());
    queue.setStepHook(changed);
    queue.setHistoryHook(history_text);
    queue.setChangeHook(settled);
    return true;
}

void qd_stop_schedd_steps() {
    if (watch.notifier) watch.notifier->stop();
}

namespace {

// Why who may not say u ("" when it may).
std::string refusal(const StepUpdate& u, const PeerIdentity& who) {
    bool from_manager = u.kind == StepUpdate::DISPATCHED || u.kind == StepUpdate::RETURNED;
    if (from_manager)
        return qd_sender_is_central_manager(who) ? "" : "its sender is no central manager";
    // A startd speaks for its own machine only.
    QdMachine* m = qd_sender_startd(who);
    if (!m) return "its sender is no startd";
    if (Machine::nameCompare(m->getName().data(), u.machine.data()) != 0)
        return std::string("its sender runs on ") + m->getName().data() + ", not on " +
               u.machine.data();
    return "";
}

// A part that did not end well ends the others.
void end_parts(const StepUpdate& u, const std::vector<std::string>& ending) {
    for (const std::string& host : ending)
        if (QdMachine* m = Machine::find_machine(host.c_str())) {
            dprintfx(1, "%s: Step %s ended on %s: its part on %s is ended.\n", dprintf_command(),
                     u.step.data(), u.machine.data(), host.c_str());
            m->queueTransaction(QD_STARTD_PORT, new TerminateOut(u.step));
        }
}

// What was recorded the queue logs as a change of the step's state.
void log_unkept(const StepUpdate& u, int answer, const std::string& why) {
    if (answer != 1)
        dprintfx(1, "%s: Step %s %s on %s %s: %s.\n", dprintf_command(), u.step.data(),
                 StepUpdate::kindName(u.kind), u.machine.data(),
                 answer == 0 ? "not recorded" : "refused", why.c_str());
}

} // namespace

StepUpdateIn::StepUpdateIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_STEP_UPDATE_TX, s, from) {}

void StepUpdateIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    StepUpdate u;
    if (!s || !u.route(*s)) {
        dprintfx(1, "%s: Cannot receive a step update from %s.\n", dprintf_command(),
                 sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    int answer = -1;
    std::string why = refusal(u, peer());
    std::vector<std::string> ending;
    if (why.empty()) {
        // The queue commits to its store: the other transactions go on.
        ControlReleased released;
        JobQueue* q = Schedd::queue();
        answer = q ? q->update(u, why, &ending) : 0;
    }
    end_parts(u, ending);
    log_unkept(u, answer, why);
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}

StepUpdatesIn::StepUpdatesIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_STEP_UPDATES_TX, s, from) {}

void StepUpdatesIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int n = -1;
    std::vector<StepUpdate> all;
    bool read = s && s->route(n) && n >= 0 && n <= QD_MAX_STEP_UPDATES;
    for (int i = 0; read && i < n; i++) {
        all.emplace_back();
        read = all.back().route(*s) != 0;
    }
    if (!read) {
        dprintfx(1, "%s: Cannot receive the step updates from %s.\n", dprintf_command(),
                 sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    // The updates the sender may say go to the queue together.
    std::vector<int> answers(all.size(), -1);
    std::vector<std::string> whys(all.size());
    std::vector<StepUpdate> taken;
    std::vector<size_t> at;
    for (size_t i = 0; i < all.size(); i++) {
        whys[i] = refusal(all[i], peer());
        if (!whys[i].empty()) continue;
        taken.push_back(all[i]);
        at.push_back(i);
    }
    std::vector<int> kept;
    std::vector<std::string> why_not;
    std::vector<std::vector<std::string>> ending;
    JobQueue* q = Schedd::queue();
    if (q && !taken.empty()) {
        ControlReleased released;
        q->update(taken, kept, why_not, &ending);
    }
    for (size_t k = 0; k < ending.size(); k++)
        end_parts(taken[k], ending[k]);
    for (size_t k = 0; k < at.size(); k++) {
        answers[at[k]] = q ? kept[k] : 0;
        if (q) whys[at[k]] = why_not[k];
    }
    int ok = s->encode();
    for (size_t i = 0; i < all.size(); i++) {
        log_unkept(all[i], answers[i], whys[i]);
        ok = ok && s->route(answers[i]);
    }
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}
