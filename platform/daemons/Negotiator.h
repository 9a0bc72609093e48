#ifndef QD_NEGOTIATOR_H
#define QD_NEGOTIATOR_H

#include <atomic>

#include "Process.h"
#include "TransAction.h"

// The central manager's daemon. Started by the master as
// "Quend_negotiator -f -c DIR [-C DIR]"; serves the negotiator port of its
// machine and logs to NEGOTIATOR_LOG.
class Negotiator : public QdSingleNetProcess {
  public:
    Negotiator();
    ~Negotiator() override;

    const char* myName() override { return "Quend_negotiator"; }
    const char* myDebugName() override { return "negotiator_debug"; }
    void initialize(int argc, char** argv) override;
    void config() override;
    void init_printer(int kind) override;
    void form_logfilename(string& path) override;
    long& get_debugflags() override;
    void set_sigs() override;
    int netprocessStreamPort() override;
    void initCommandTable() override;
    void startThreads() override;
    void handleOpenReturn(int failed) override;
    void handleSigterm() override;
    void handleSigint() override { handleSigterm(); }
    void handleSighup() override;

    // Runs one scheduling cycle.
    void runScheduler();
    long cycles() const { return cycles_; }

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
