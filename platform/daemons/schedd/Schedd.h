#ifndef QD_SCHEDD_H
#define QD_SCHEDD_H

#include <memory>

#include "api/SubmitTx.h"
#include "common/QdDaemon.h"
#include "core/TransAction.h"
#include "schedd/JobQueue.h"

// The daemon that keeps the job queue of its machine, in the job queue
// database of the SPOOL directory. Started by the master as
// "Quend_schedd -f -c DIR [-C DIR]"; serves the schedd port of its machine
// and logs to SCHEDD_LOG.
class Schedd : public QdDaemon {
  public:
    Schedd();
    ~Schedd() override;

    const char* myName() override { return "Quend_schedd"; }
    const char* myDebugName() override { return "schedd_debug"; }
    void initCommandTable() override;

    // The queue of the running schedd, NULL before it is open.
    static JobQueue* queue();

  protected:
    const char* logKeyword() override { return "SCHEDD_LOG"; }
    const char* debugKeyword() override { return "SCHEDD_DEBUG"; }
    const char* logFile() override { return "ScheddLog"; }
    QD_PortKind portKind() override { return QD_SCHEDD_PORT; }
    bool prepare() override;
    void ending() override;

  private:
    std::unique_ptr<JobQueue> queue_;
};

// QD_SUBMIT_JOB_TX (SubmitTx.h): a job to queue, from the user who submits
// it; QD_MOVED_JOB_TX: a job that a schedd of another cluster hands on.
class SubmitJobIn : public InboundTransAction {
  public:
    SubmitJobIn(QdStream& s, Machine* sender, int code = QD_SUBMIT_JOB_TX);
    void do_command() override;
};
class MovedJobIn : public SubmitJobIn {
  public:
    MovedJobIn(QdStream& s, Machine* sender) : SubmitJobIn(s, sender, QD_MOVED_JOB_TX) {}
};

// QD_SCHEDD_JOB_COMMAND_TX (ScheddCommand.h): a job command that a central
// manager hands on.
class ScheddJobCommandIn : public InboundTransAction {
  public:
    ScheddJobCommandIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
