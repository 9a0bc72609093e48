/*
 * Runs an external program once per queued notification, on a single worker thread that takes them
 * in order. start launches the worker, notify appends an item and wakes it, and runOne starts the
 * child and waits for its end. One mutex guards the queue, the two flags and the pointer to the
 * running child, which is how stop, called from another thread, reaches that child. Items handed
 * to notify before start or after stop are dropped silently.
 */
#include "schedd/StepNotifier.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "common/UserProcess.h"
#include "support/Dprintf.h"
#include "support/Event.h"
#include "support/Thread.h"

StepNotifier::StepNotifier(std::string program, std::vector<std::string> env)
    : program_(std::move(program)), env_(std::move(env)) {}

StepNotifier::~StepNotifier() = default;

std::string StepNotifier::besideSelf() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "qdstepnotify";
    std::string self(buf, (size_t)n);
    size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
           "/qdstepnotify";
}

bool StepNotifier::start() {
    {
        // Set before the thread exists, so that a notify right after start is queued, and so that
        // the worker's own reset at its end cannot be overwritten.
        std::lock_guard<std::mutex> g(m_);
        running_ = true;
    }
    if (Thread::origin_thread->start(Thread::default_attrs, body, this, 0, "step notifications") <
        0) {
        std::lock_guard<std::mutex> g(m_);
        running_ = false;
        return false;
    }
    return true;
}

void StepNotifier::notify(const std::string& owner, uid_t uid, gid_t gid,
                          const std::string& address, const std::string& step) {
    std::lock_guard<std::mutex> g(m_);
    if (stopped_ || !running_) return;
    if (items_.size() >= MAX_QUEUED) {
        dprintfx(1, "%s: Too many step notifications wait; the one for step %s is dropped.\n",
                 dprintf_command(), step.c_str());
        return;
    }
    items_.push_back(Item{owner, address, step, uid, gid});
    cv_.notify_all();
}

void StepNotifier::stop() {
    std::lock_guard<std::mutex> g(m_);
    stopped_ = true;
    items_.clear();
    // Ending the child lets the worker's wait in runOne return early instead of lasting up to
    // RUN_TIMEOUT_MS.
    if (current_) current_->kill(SIGKILL);
    cv_.notify_all();
}

void StepNotifier::body(void* self) {
    static_cast<StepNotifier*>(self)->run();
}

void StepNotifier::run() {
    std::unique_lock<std::mutex> g(m_);
    for (;;) {
        cv_.wait(g, [this] { return stopped_ || !items_.empty(); });
        if (stopped_) break;
        Item it = std::move(items_.front());
        items_.pop_front();
        // The item has been moved out of the queue, so the mutex can be free while the child runs;
        // notify and stop would otherwise block for that long.
        g.unlock();
        runOne(it);
        g.lock();
    }
    running_ = false;
}

void StepNotifier::runOne(const Item& it) {
    UserProcess::Identity who;
    std::string why;
    if (!UserProcess::lookUp(it.owner.c_str(), it.uid, it.gid, who, why)) {
        dprintfx(1, "%s: No notification that step %s ended: %s.\n", dprintf_command(),
                 it.step.c_str(), why.c_str());
        return;
    }
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        dprintfx(1, "%s: No notification that step %s ended: /dev/null: %s.\n", dprintf_command(),
                 it.step.c_str(), std::strerror(errno));
        return;
    }
    int fds[3] = {null, null, null};
    Event ended; // outlives the process object, which may still be posted to
    UserProcess p(who, program_, {program_, it.address}, env_);
    int pid = p.start(&ended, fds);
    close(null);
    if (pid < 0) {
        dprintfx(1, "%s: No notification that step %s ended: %s: %s.\n", dprintf_command(),
                 it.step.c_str(), program_.c_str(), std::strerror(-pid));
        return;
    }
    {
        std::lock_guard<std::mutex> g(m_);
        current_ = &p;
        // stop may have come after the worker took the item but before current_ was set, and then
        // found nothing to kill. Testing stopped_ under the same mutex closes that gap.
        if (stopped_) p.kill(SIGKILL);
    }
    if (p.awaitExec(RUN_TIMEOUT_MS, why) == 0)
        dprintfx(1, "%s: No notification that step %s ended: %s: %s.\n", dprintf_command(),
                 it.step.c_str(), program_.c_str(), why.c_str());
    int status = 0;
    // A false return means the time ran out. The child is then killed and its end awaited, again
    // for a bounded time, and the status is forced to -1 so that the failure is logged whatever
    // the second wait stored.
    if (!ended.wait(RUN_TIMEOUT_MS, &status)) {
        p.kill(SIGKILL);
        ended.wait(RUN_TIMEOUT_MS, &status);
        status = -1;
    }
    {
        // Cleared under the mutex while p still exists, so that stop cannot follow a pointer to a
        // destroyed object.
        std::lock_guard<std::mutex> g(m_);
        current_ = nullptr;
    }
    if (status != 0)
        dprintfx(1, "%s: The notification that step %s ended did not reach its submitter.\n",
                 dprintf_command(), it.step.c_str());
}
