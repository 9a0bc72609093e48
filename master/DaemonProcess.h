#ifndef QD_DAEMONPROCESS_H
#define QD_DAEMONPROCESS_H

#include <string>
#include <vector>

#include "Master.h"
#include "support/Event.h"
#include "support/ProcessMgr.h"
#include "support/Semaphore.h"
#include "support/String.h"

extern const char* cmName;
extern const char* scheddName;
extern const char* startdName;
extern const char* kbddName;
extern const char* regmgrName;
extern const char* resdName;
extern const char* starterName;

enum daemon_term_rc { TERM_NORMAL = 0, TERM_SPAWN_FAILED = 1, TERM_RESTARTS_EXCEEDED = 2 };
typedef daemon_term_rc DaemonTermRC;

// One daemon the master keeps running: its program, log and directories
// from the configuration, a thread of its own that spawns it, waits for its
// end and restarts it within the restarts per hour.
class DaemonProcess : public CountedProcess {
  public:
    DaemonProcess();
    ~DaemonProcess() override;

    static DaemonProcess* allocateDaemonProcess(Master::daemon_index i);

    // In the child: the daemon leads a process group of its own, so that a
    // signal to the master's group (a terminal's) does not reach it.
    int initialize() override;
    void exec_failure() override;
    virtual int validate();
    virtual int spawn();
    virtual void configParms();
    virtual void endDaemon(daemon_term_rc rc);

    void startDaemonThread();
    static void startDaemon(void* daemon);
    DaemonTermRC runDaemon();
    // The words after the program path, argv[0] first.
    virtual std::vector<std::string> arguments();

    // The master's orders, under the record's lock: SIGHUP to reread the
    // configuration; stop for good (run flag cleared, SIGTERM).
    void reconfigDaemon();
    void terminateDaemon();
    void decrementRestartCount();
    // Waits for the end of a stopped daemon: one that outlives its SIGTERM
    // by STOP_GRACE_MS gets SIGKILL.
    enum { STOP_GRACE_MS = 60000 };
    void waitForEnd();

    string name, executable, log_file, start_dir{"/tmp"};
    Semaphore daemon_lock{1, 0, SEM_DEFAULT};
    Event exit_event;
    string comm_dir;
    int restart_limit = 0;
    int keep_running = 1;
    int restart_count = 0;
    int start_drained = 0;

  protected:
    // The kind's program, log and -C directory keywords, its log file name
    // in the LOG directory and the name global.
    void configFrom(const char* daemon_name, const char* program_kw, const char* log_kw,
                    const char* log_file, const char* dir_kw);
};

class CMProcess : public DaemonProcess {
  public:
    void configParms() override;
};
class ScheddProcess : public DaemonProcess {
  public:
    void configParms() override;
};
class StartdProcess : public DaemonProcess {
  public:
    int validate() override;
    void configParms() override;
    std::vector<std::string> arguments() override;
};
class KbddProcess : public DaemonProcess {
  public:
    void configParms() override;
};
class RegMgrProcess : public DaemonProcess {
  public:
    void configParms() override;
};
class ResMgrProcess : public DaemonProcess {
  public:
    void configParms() override;
};
// Validated with the startd, never started by the master.
class StarterProcess : public DaemonProcess {
  public:
    void configParms() override;
};

#endif
