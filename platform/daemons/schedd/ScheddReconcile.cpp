#include "schedd/ScheddReconcile.h"

#include <memory>
#include <mutex>

#include "api/StepTx.h"
#include "common/StartdMachines.h"
#include "core/Fanout.h"
#include "core/Machine.h"
#include "model/JobQueryRequest.h"
#include "schedd/JobQueue.h"
#include "schedd/ScheddSteps.h"
#include "support/IntervalTimer.h"

namespace {

const char* const HELD = "ScheddReconcile";

class Reconciler : public IntervalTimer {
  public:
    explicit Reconciler(JobQueue& q) : IntervalTimer(QD_RECONCILE_SECONDS * 1000), queue_(q) {}
    ~Reconciler() override { stop(); }
    void IntervalAction() override { qd_reconcile_once(queue_); }

  private:
    JobQueue& queue_;
};

std::mutex timer_lock;
std::unique_ptr<Reconciler> timer;

} // namespace

void qd_reconcile_once(JobQueue& queue) {
    std::vector<FanoutItem> items;
    for (QdMachine* m : qd_startd_machines()) {
        FanoutItem it;
        it.machine = m;
        it.port = QD_STARTD_PORT;
        it.t = new StartdStateOut;
        it.t->get_ref(HELD);
        items.push_back(it);
    }
    // No lock of the queue is held while the startds are asked.
    qd_send_all(items);
    JobQueue::Holdings held, running;
    for (FanoutItem& it : items) {
        if (it.sent) {
            const StartdState& s = static_cast<StartdStateOut*>(it.t)->state();
            std::string key = JobQueryRequest::hostKey(it.machine->getName().data());
            std::set<std::string>& h = held[key];
            std::set<std::string>& r = running[key];
            for (const string& id : s.steps) {
                h.insert(id.data());
                r.insert(id.data());
            }
            for (const string& id : s.reporting)
                h.insert(id.data());
        }
        it.t->rel_ref(HELD);
    }
    if (held.empty()) return;
    std::vector<JobQueue::Stray> strays;
    queue.reconcile(held, running, QD_DISPATCH_CONFIRM_SECONDS, strays);
    for (const JobQueue::Stray& s : strays)
        for (FanoutItem& it : items)
            if (JobQueryRequest::hostKey(it.machine->getName().data()) == s.machine) {
                qd_end_stray_step(it.machine, s.step.c_str());
                break;
            }
}

void qd_start_reconciling(JobQueue& queue) {
    std::lock_guard<std::mutex> g(timer_lock);
    if (!timer) timer = std::make_unique<Reconciler>(queue);
}

void qd_stop_reconciling() {
    std::lock_guard<std::mutex> g(timer_lock);
    timer.reset();
}
