/*
 * Pairs each checkpoint order with an outcome that arrives later in a transaction of its own. The
 * request side enters the step in pending, sends the order to the startd, and then answers at once
 * or sleeps on changed. The result side hands the outcome to the queue, then completes the entry
 * and wakes the sleeper. Both sides and the stop call share pending and stopping, under lock. The
 * entry has to exist before the order goes out, or a quick outcome would find no request.
 */
#include "schedd/ScheddCkpt.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

#include "core/Machine.h"
#include "schedd/JobQueue.h"
#include "schedd/Schedd.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

namespace {

typedef std::chrono::steady_clock Clock;

// How long a checkpoint may take before its request is given up.
const std::chrono::milliseconds BOUND(CkptRequestOut::WAIT_MS - 60 * 1000);

struct Pending {
    int action = 0;
    std::string machine;
    Clock::time_point until;
    // Decides who removes the entry once the outcome is in: the sleeping request when true, the
    // result side when false.
    bool waiting = false;
    bool done = false;
    CkptUpdateData outcome;
};

std::mutex lock;
std::condition_variable changed;
std::map<std::string, Pending> pending; // by step id
bool stopping = false;

std::string text(const string& s) {
    return std::string(s.data(), (size_t)s.length());
}

bool ending() {
    std::lock_guard<std::mutex> g(lock);
    return stopping;
}

bool failed(const CkptUpdateData& d) {
    return d.event == CkptUpdateData::FAILED || d.result != 0;
}

} // namespace

int schedd_answer_ckpt_request(const CkptRequest& r, const PeerIdentity& who, CkptAnswer& out) {
    std::string step = text(r.step), machine, why;
    out.result = -1;
    out.failed = 1;
    JobQueue* q = Schedd::queue();
    if (!who.valid) {
        why = "The request carries no credential.";
    } else if (ending()) {
        why = "The Quend_schedd is ending.";
    } else if (!q || !q->checkpointTarget(step, who, machine, why)) {
        if (!q) why = "The job queue is not open.";
    } else {
        std::lock_guard<std::mutex> g(lock);
        auto it = pending.find(step);
        if (it != pending.end() && !it->second.done && it->second.until > Clock::now())
            why = "A checkpoint of job step " + step + " is in progress.";
        else
            pending[step] =
                Pending{r.action, machine, Clock::now() + BOUND, r.wait != 0, false, {}};
    }
    QdMachine* m = why.empty() ? Machine::find_machine(machine.c_str()) : nullptr;
    if (why.empty() && !m)
        why = "Job step " + step + " runs on " + machine + ", which is no machine of the cluster.";
    if (why.empty()) {
        // The step goes on running: a checkpoint that ends it is the
        // follow-up's to do, once the outcome is known.
        CkptStepOrder o;
        o.step = r.step;
        o.type = 1;
        CkptStepOut* t = new CkptStepOut(o);
        // This reference keeps the transaction alive after it is sent, as its answer and text are
        // read below.
        t->get_ref(nullptr);
        string err;
        if (!m->sendTransaction(QD_STARTD_PORT, t, err))
            why = "The Quend_startd on " + machine + " could not be reached: " + text(err);
        else if (t->answer() != 0)
            why = text(t->text());
        t->rel_ref(nullptr);
        if (!why.empty()) {
            std::lock_guard<std::mutex> g(lock);
            // An order that was not taken brings no outcome. Left in place, the entry would turn
            // away new requests for the step until its deadline.
            pending.erase(step);
        }
    }
    if (!why.empty()) {
        dprintfx(1, "%s: Checkpoint of %s for %s not ordered: %s\n", dprintf_command(),
                 step.c_str(), who.user.data(), why.c_str());
        out.text = (why + "\n").c_str();
        return out.result;
    }
    dprintfx(1, "%s: Checkpoint of %s for %s ordered on %s.\n", dprintf_command(), step.c_str(),
             who.user.data(), machine.c_str());
    out.text = "";
    // The entry stays behind, because the result side reads the action for the queue from it.
    if (!r.wait) {
        out.result = 0;
        out.failed = 0;
        return 0;
    }
    // Other transactions run while this one waits.
    bool had = Thread::hasControl();
    // Control is given up before lock is taken and regained after lock is released. Otherwise this
    // thread could wait for control while the thread that has it waits for lock.
    Thread::loseControl();
    std::unique_lock<std::mutex> g(lock);
    auto mine = pending.find(step);
    Clock::time_point until = mine != pending.end() ? mine->second.until : Clock::now();
    // The condition is tested before the first sleep, so an outcome that is already in ends the
    // wait at once.
    changed.wait_until(g, until, [&] {
        auto it = pending.find(step);
        return stopping || it == pending.end() || it->second.done;
    });
    auto it = pending.find(step);
    // A known outcome wins even while the daemon is stopping. A result of 0 says only that there
    // is an outcome; failed tells whether the checkpoint worked.
    if (it != pending.end() && it->second.done) {
        const CkptUpdateData& d = it->second.outcome;
        out.result = 0;
        out.failed = failed(d) ? 1 : 0;
        out.text = d.errorText;
        pending.erase(it);
    } else if (stopping) {
        out.text = "The Quend_schedd ended before the outcome of the checkpoint was known.\n";
    } else {
        // Equal deadlines mean that the entry is still this request's own. After it expired, a
        // newer request may have put its entry under the same step, and that one must stay.
        if (it != pending.end() && it->second.until == until) pending.erase(it);
        out.text = ("No outcome of the checkpoint of job step " + step + " was reported in time.\n")
                       .c_str();
    }
    g.unlock();
    if (had) Thread::gainControl();
    return out.result;
}

int schedd_answer_ckpt_result(const CkptUpdateData& d, const PeerIdentity& who) {
    std::string step = text(d.step);
    QdMachine* from = who.valid && QdCredential::acceptableDaemon(who)
                          ? Machine::find_by_address(who.addr)
                          : nullptr;
    int action = 0;
    // True when an open entry was found, whether or not its request sleeps. Without one the
    // outcome still goes to the queue, with action 0.
    bool waited = false;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = pending.find(step);
        if (it != pending.end() && !it->second.done) {
            action = it->second.action;
            waited = true;
        }
    }
    JobQueue* q = Schedd::queue();
    std::string why;
    // Only the startd of the step's machine reports its checkpoint.
    int kept = from && q ? q->checkpointed(step, text(from->getName()), action, !failed(d),
                                           d.startTime, d.endTime, why)
                         : -1;
    // A negative value is a refusal and leaves pending as it was. With 0 the queue could not keep
    // the outcome, yet a waiting request still gets it.
    if (kept < 0) {
        dprintfx(1, "%s: Refused a checkpoint outcome of %s from %s: %s\n", dprintf_command(),
                 step.c_str(), from ? from->getName().data() : "no daemon",
                 why.empty() ? "its sender is no daemon" : why.c_str());
        return -1;
    }
    dprintfx(1, "%s: Checkpoint of %s %s (result %d)%s.\n", dprintf_command(), step.c_str(),
             failed(d) ? "failed" : "completed", d.result,
             kept ? "" : "; the queue could not keep it");
    std::lock_guard<std::mutex> g(lock);
    // Looked up again, since lock was free during the queue's work and the entry may be gone by
    // now.
    auto it = pending.find(step);
    if (waited && it != pending.end()) {
        // Nobody waits for the outcome of a request that did not: it goes.
        if (!it->second.waiting) {
            pending.erase(it);
            return 1;
        }
        it->second.done = true;
        it->second.outcome = d;
        changed.notify_all();
    }
    return 1;
}

void schedd_stop_ckpt() {
    std::lock_guard<std::mutex> g(lock);
    // Set under lock, so that a request between its test and its sleep cannot miss the wake-up.
    stopping = true;
    changed.notify_all();
}
