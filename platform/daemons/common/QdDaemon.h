#ifndef QD_QDDAEMON_H
#define QD_QDDAEMON_H

#include <atomic>

#include "core/Machine.h"
#include "core/Process.h"

// What the scheduling daemons share. Each is started by the master as
// "NAME -f -c DIR [-C DIR]" (-v prints the version line), serves one stream
// port of its machine, logs to the file its log keyword names (else NAME's
// log file in the LOG directory), ends on SIGTERM or SIGINT and rereads the
// configuration on SIGHUP.
class QdDaemon : public QdSingleNetProcess {
  public:
    void initialize(int argc, char** argv) override;
    void config() override;
    void init_printer(int kind) override;
    void form_logfilename(string& path) override;
    long& get_debugflags() override;
    // The bytes at which the log is renamed to NAME.old and begun anew: the
    // log keyword with "_SIZE" (SCHEDD_LOG_SIZE, ...), else 64 KB.
    int get_max_log_size() override;
    void set_sigs() override;
    int netprocessStreamPort() override;
    // Runs the listener until the program ends.
    void startThreads() override;
    void handleOpenReturn(int failed) override;
    void handleSigterm() override;
    void handleSigint() override { handleSigterm(); }
    void handleSighup() override;

  protected:
    // "SCHEDD_LOG", "SCHEDD_DEBUG", "ScheddLog", QD_SCHEDD_PORT, ...
    virtual const char* logKeyword() = 0;
    virtual const char* debugKeyword() = 0;
    virtual const char* logFile() = 0;
    virtual QD_PortKind portKind() = 0;
    // Before the listener starts; false ends the program with status 1.
    virtual bool prepare() { return true; }
    // When the program ends, before the listener stops.
    virtual void ending() {}

  private:
    // Set by the signal to end: one that comes before the listener starts
    // keeps it from starting.
    std::atomic<bool> stopping_{false};
};

#endif
