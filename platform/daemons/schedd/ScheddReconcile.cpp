/*
 * Collects the reports of the startds into sets of steps by machine, lets the queue compare them
 * with its own records, and has the strays it names ended. A timer repeats this pass, and a mutex
 * guards its start and stop. Machine names pass through hostKey everywhere, so that reports,
 * held-down names and strays meet under one key.
 */
#include "schedd/ScheddReconcile.h"

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "api/StepTx.h"
#include "common/RegionTx.h"
#include "common/StartdMachines.h"
#include "core/CentralManager.h"
#include "core/Machine.h"
#include "model/JobQueryRequest.h"
#include "schedd/JobQueue.h"
#include "schedd/ScheddSteps.h"
#include "support/IntervalTimer.h"

namespace {

class Reconciler : public IntervalTimer {
  public:
    explicit Reconciler(JobQueue& q) : IntervalTimer(QD_RECONCILE_SECONDS * 1000), queue_(q) {}
    ~Reconciler() override { stop(); }
    void IntervalAction() override { qd_reconcile_once(queue_); }

  private:
    // Only a reference, so the queue must outlive the timer: stop reconciling before the queue is
    // destroyed.
    JobQueue& queue_;
};

std::mutex timer_lock;
std::unique_ptr<Reconciler> timer;

} // namespace

void qd_reconcile_once(JobQueue& queue) {
    // No lock of the queue is held while the startds are asked.
    std::vector<StartdReport> reports = qd_startd_reports();
    // A step under state.steps counts in both; one under state.reporting counts as held but not as
    // running.
    JobQueue::Holdings held, running;
    std::map<std::string, QdMachine*> machines;
    std::set<std::string> silent;
    for (const StartdReport& r : reports) {
        if (!r.answered) {
            silent.insert(JobQueryRequest::hostKey(r.machine->getName().data()));
            continue;
        }
        std::string key = JobQueryRequest::hostKey(r.machine->getName().data());
        machines[key] = r.machine;
        // Indexing creates the entry even for a startd without steps. An empty set means that the
        // machine holds nothing, a missing one that nothing is known of it.
        std::set<std::string>& h = held[key];
        std::set<std::string>& run = running[key];
        for (const string& id : r.state.steps) {
            h.insert(id.data());
            run.insert(id.data());
        }
        for (const string& id : r.state.reporting)
            h.insert(id.data());
    }
    // A startd that does not answer holds nothing once its region manager
    // has the central manager hold it down: its steps leave it.
    if (!silent.empty()) {
        DownMachinesOut ask;
        string why;
        if (qd_send_to_central_manager(&ask, why))
            for (const std::string& name : ask.names()) {
                std::string key = JobQueryRequest::hostKey(name.c_str());
                // The bare index enters an empty set, for silent machines only.
                if (silent.count(key)) held[key];
            }
    }
    if (held.empty()) return;
    std::vector<JobQueue::Stray> strays;
    queue.reconcile(held, running, QD_DISPATCH_CONFIRM_SECONDS, strays);
    for (const JobQueue::Stray& s : strays) {
        // Only machines that answered are in this map, so one that is held down gets no order.
        auto m = machines.find(s.machine);
        if (m != machines.end()) qd_end_stray_step(m->second, s.step.c_str());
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
