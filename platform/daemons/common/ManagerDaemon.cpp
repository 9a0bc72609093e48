/*
 * Runs a manager's periodic work on a timer and, after the first round, tells the master of this
 * machine that the manager serves here. prepare creates the timer, its action enters runRound, and
 * ending takes it down. timer_lock_ guards timer_ between start, SIGHUP and shutdown; the interval
 * is read under the configuration's own lock.
 */
#include "common/ManagerDaemon.h"

#include <cstdlib>

#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/TransAction.h"
#include "support/Dprintf.h"
#include "support/IntervalTimer.h"
#include "support/Semaphore.h"

class ManagerDaemon::RoundTimer : public IntervalTimer {
  public:
    explicit RoundTimer(ManagerDaemon& d) : d_(d) {}
    // Stopped here, while this class is still whole, so that a late tick cannot reach
    // IntervalAction of a half destroyed object.
    ~RoundTimer() override { stop(); }
    void IntervalAction() override { d_.runRound(); }

  private:
    ManagerDaemon& d_;
};

namespace {

// A manager's notification to its own master: no name, which tells the
// master that the manager of its machine serves and that it is to tell
// the cluster.
class AnnounceOut : public OutboundTransAction {
  public:
    explicit AnnounceOut(int code) : OutboundTransAction(code, QD_STREAM_SOCKET) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        status = s && s->endofrecord(TRUE) ? 1 : 0;
    }
    int reInit(int) override { return 0; }
};

} // namespace

// Trailing text or a number out of range gives def: with def 30, "45" gives 45, but "45s", "0" and
// "86401" give 30.
int qd_seconds_value(const char* v, int def) {
    if (!v || !*v) return def;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end || n < 1 || n > 86400) return def;
    return (int)n;
}

ManagerDaemon::ManagerDaemon() = default;
ManagerDaemon::~ManagerDaemon() = default;

int ManagerDaemon::intervalSeconds() {
    SemaphoreConfig::readLock("int ManagerDaemon::intervalSeconds()");
    const char* v = theConfig ? theConfig->cluster()->value(intervalKeyword()) : nullptr;
    // Parsed before the unlock: v may point into the configuration, which a SIGHUP replaces and
    // deletes.
    int s = qd_seconds_value(v, defaultInterval());
    SemaphoreConfig::unlock("int ManagerDaemon::intervalSeconds()");
    return s;
}

void ManagerDaemon::runRound() {
    round();
    if (announced_) return;
    // Set before the send, so a failed announcement is logged and not repeated in later rounds.
    announced_ = true;
    QdMachine* here = Machine::local();
    AnnounceOut t(notifyCode());
    string why;
    if (!here || !here->sendTransaction(QD_MASTER_STREAM_PORT, &t, why))
        dprintfx(1, "%s: Cannot tell the master of this machine that it serves here: %s\n",
                 myName(), why.data());
}

bool ManagerDaemon::prepare() {
    std::lock_guard<std::mutex> g(timer_lock_);
    timer_ = std::make_unique<RoundTimer>(*this);
    timer_->update_interval(intervalSeconds() * 1000);
    timer_->wakeup();
    return true;
}

void ManagerDaemon::ending() {
    std::unique_ptr<RoundTimer> t;
    {
        std::lock_guard<std::mutex> g(timer_lock_);
        // Moved out so that the timer stops without timer_lock_ held; a second call finds null and
        // does nothing.
        t = std::move(timer_);
    }
    t.reset();
}

void ManagerDaemon::handleSighup() {
    // The base class installs the new configuration first; the interval below is then read from
    // it.
    QdDaemon::handleSighup();
    std::lock_guard<std::mutex> g(timer_lock_);
    if (timer_) timer_->update_interval(intervalSeconds() * 1000);
}
