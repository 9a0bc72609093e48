#ifndef QD_NEGOTIATOR_H
#define QD_NEGOTIATOR_H

#include <atomic>

#include "common/QdDaemon.h"
#include "core/Process.h"
#include "core/TransAction.h"

// The central manager's daemon: serves the negotiator port of its machine and
// logs to NEGOTIATOR_LOG.
class Negotiator : public QdDaemon {
  public:
    Negotiator();
    ~Negotiator() override;

    const char* myName() override { return "Quend_negotiator"; }
    const char* myDebugName() override { return "negotiator_debug"; }
    void initCommandTable() override;
    void handleSighup() override;

    // Runs one scheduling cycle.
    void runScheduler();
    long cycles() const { return cycles_; }

  protected:
    const char* logKeyword() override { return "NEGOTIATOR_LOG"; }
    const char* debugKeyword() override { return "NEGOTIATOR_DEBUG"; }
    const char* logFile() override { return "NegotiatorLog"; }
    QD_PortKind portKind() override { return QD_NEGOTIATOR_PORT; }
    // The matching of steps to machines runs while the daemon does.
    bool prepare() override;
    void ending() override;

  private:
    std::atomic<long> cycles_{0};
};

// Code 90: run the scheduling cycle now, for an administrator.
class RunSchedulerCommandIn : public InboundTransAction {
  public:
    RunSchedulerCommandIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
