/*
 * Passes a step's checkpoint order from its schedd to the master of this machine, and the outcome
 * back. The first function checks the sender against the running step, fills in what the master
 * needs and sends it at once; the second takes the master's reports and queues the final one to
 * the schedd. A map from step id to schedd, guarded by a mutex, links the two calls.
 */
#include "startd/StartdCkpt.h"

#include <map>
#include <mutex>
#include <string>

#include "core/Machine.h"
#include "startd/Startd.h"
#include "support/Dprintf.h"

namespace {

// The schedd of each step whose checkpoint was ordered, for its outcome.
std::mutex lock;
std::map<std::string, std::string> ordered;

} // namespace

int startd_answer_ckpt_step(const CkptStepOrder& o, const PeerIdentity& who, string& text) {
    StartdSteps* steps = Startd::steps();
    StartdSteps::CkptTarget target;
    QdMachine* here = Machine::local();
    // Fails too for a step that holds its slot but has ended or has no process yet.
    if (!steps || !here || !steps->checkpointTarget(o.step.data(), target)) {
        text =
            (std::string("Job step ") + o.step.data() + " does not run on this machine.\n").c_str();
        return -1;
    }
    if (!sent_by_schedd(who, target.schedd)) {
        text = "Only the Quend_schedd of the job step may ask for its checkpoint.\n";
        return -1;
    }
    HoldfastCkptParms p;
    p.step = o.step;
    p.machine = here->getName();
    p.type = o.type;
    p.jobId = std::to_string(target.pid).c_str();
    // Already resolved: a relative ckpt in a step whose initial directory is /home/u arrives as
    // /home/u/ckpt.
    p.ckptDir = target.directory.c_str();
    p.userName = target.user.c_str();
    p.uid = (int)target.uid;
    p.gid = (int)target.gid;
    p.ckptLimit.label = "ckpt_time";
    p.ckptLimit.soft = target.limitSoft;
    p.ckptLimit.hard = target.limitHard;
    {
        // Noted before the send, as the master's report may arrive before the send returns and
        // would be dropped without an entry.
        std::lock_guard<std::mutex> g(lock);
        ordered[o.step.data()] = target.schedd;
    }
    CkptOrderOut* t = new CkptOrderOut(p);
    t->get_ref(nullptr);
    string err;
    int sent = here->sendTransaction(QD_MASTER_STREAM_PORT, t, err);
    t->rel_ref(nullptr);
    if (!sent) {
        std::lock_guard<std::mutex> g(lock);
        ordered.erase(o.step.data());
        text = (std::string("The Quend_master of this machine could not be reached: ") +
                err.data() + "\n")
                   .c_str();
        return -1;
    }
    dprintfx(1, "%s: Checkpoint of step %s (process %d) ordered.\n", dprintf_command(),
             o.step.data(), (int)target.pid);
    text = "";
    return 0;
}

void startd_take_ckpt_update(const CkptUpdateData& d, const PeerIdentity& who) {
    if (!from_this_machine(who)) {
        dprintfx(1, "%s: Refused a checkpoint report of %s from uid %d.\n", dprintf_command(),
                 d.step.data(), (int)who.uid);
        return;
    }
    // Not an outcome, so the entry stays for the report that ends the checkpoint.
    if (d.event == CkptUpdateData::ACCEPTED) {
        dprintfx(1, "%s: Checkpoint of step %s started.\n", dprintf_command(), d.step.data());
        return;
    }
    std::string schedd;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = ordered.find(d.step.data());
        if (it == ordered.end()) {
            dprintfx(1, "%s: A checkpoint report of %s, which was not ordered here.\n",
                     dprintf_command(), d.step.data());
            return;
        }
        schedd = it->second;
        // Erased under the same lock as the lookup, so a repeated final report is dropped, not
        // forwarded twice.
        ordered.erase(it);
    }
    dprintfx(1, "%s: Checkpoint of step %s ended (%s, result %d).\n", dprintf_command(),
             d.step.data(), d.eventName(), d.result);
    if (QdMachine* m = Machine::find_machine(schedd.c_str()))
        m->queueTransaction(QD_SCHEDD_PORT, new CkptResultOut(d));
}
