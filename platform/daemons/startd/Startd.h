#ifndef QD_STARTD_H
#define QD_STARTD_H

#include <string>

#include "common/QdDaemon.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "startd/StartdSteps.h"

// The daemon that runs the steps the central manager gives to its machine,
// as many at once as the machine's startd_slots. Started by the master as
// "Quend_startd -f [-d] [-C DIR] -c DIR" (-d: drained until resumed);
// serves the startd port of its machine and logs to STARTD_LOG.
class Startd : public QdDaemon {
  public:
    Startd();
    ~Startd() override;

    const char* myName() override { return "Quend_startd"; }
    const char* myDebugName() override { return "startd_debug"; }
    void initialize(int argc, char** argv) override;
    void initCommandTable() override;
    void handleSigterm() override;
    void handleSighup() override;

    // The steps of the running startd, NULL before it runs.
    static StartdSteps* steps();

  protected:
    const char* logKeyword() override { return "STARTD_LOG"; }
    const char* debugKeyword() override { return "STARTD_DEBUG"; }
    const char* logFile() override { return "StartdLog"; }
    QD_PortKind portKind() override { return QD_STARTD_PORT; }
    bool prepare() override;
    void ending() override;

  private:
    void configureSlots();
    static void shutdown(void* self);

    StartdSteps steps_;
    bool start_drained_ = false;
};

// The sender is a daemon of this machine (the master, the keyboard daemon).
bool from_this_machine(const PeerIdentity& who);
// The sender is a daemon of the machine schedd names (a step's schedd).
bool sent_by_schedd(const PeerIdentity& who, const std::string& schedd);

// The transactions a startd takes.
class StartdStateIn : public InboundTransAction {
  public:
    StartdStateIn(QdStream& s, Machine* sender);
    void do_command() override;
};

class StartStepIn : public InboundTransAction {
  public:
    StartStepIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// QD_START_STEPS_TX: several starts in one request.
class StartStepsIn : public InboundTransAction {
  public:
    StartStepsIn(QdStream& s, Machine* sender);
    void do_command() override;
};

// The schedd's orders for one step: end it (QD_TERMINATE_STEP_TX), or
// suspend or continue it (QD_SIGNAL_STEP_TX).
class TerminateStepIn : public InboundTransAction {
  public:
    TerminateStepIn(QdStream& s, Machine* sender, int code = QD_TERMINATE_STEP_TX);
    void do_command() override;
};
class SignalStepIn : public TerminateStepIn {
  public:
    SignalStepIn(QdStream& s, Machine* sender) : TerminateStepIn(s, sender, QD_SIGNAL_STEP_TX) {}
};

#endif
