#ifndef QD_MASTER_H
#define QD_MASTER_H

#include <string>
#include <vector>

#include "CountedProcess.h"
#include "core/Process.h"
#include "support/IntervalTimer.h"
#include "support/ProcessMgr.h"
#include "support/Semaphore.h"
#include "support/String.h"
#include "support/UiList.h"
#include "support/Vector.h"

class CtlParms;
class DaemonProcess;
class FileSystemIntervalTimer;
class Master;
class MasterUserProcess;
class Printer;

extern const char* masterName;
extern const char* masterName_DCE;
extern const char* MasterService;
extern const char* MasterConfigService;
extern int quietmode;
extern const char* DefaultPath;

// Lowers the restart counts of the daemons once per period.
class RestartTimer : public IntervalTimer {
  public:
    explicit RestartTimer(Master* m) : master_(m) {}
    ~RestartTimer() override { stop(); }
    void IntervalAction() override;

  private:
    Master* master_;
};

struct ManagerKind;

// A retiring message or an order that cannot reach a master or daemon that
// stays down is tried at most this often, with the machine queue's growing
// pause between the tries.
enum { MASTER_ATTEMPTS = 8 };

// The interval timer of a manager kind: an active master's heartbeats, a
// stand-by alternate's check of those it waits for (Failover.cpp).
class ManagerTimer : public IntervalTimer {
  public:
    explicit ManagerTimer(const char* name) : name_(name) {}
    ~ManagerTimer() override { stop(); }
    void IntervalAction() override;
    void bind(Master* m, ManagerKind* k) {
        master_ = m;
        kind_ = k;
    }
    const char* name() const { return name_; }

  private:
    const char* name_;
    Master* master_ = nullptr;
    ManagerKind* kind_ = nullptr;
};

// Asks the resource manager for the active schedds; served with the
// administrative transactions.
class ScheddHostTimer : public IntervalTimer {
  public:
    ~ScheddHostTimer() override { stop(); }
    void IntervalAction() override; // ScheddList.cpp
};

struct ManagerKindInfo; // Failover.h

// A candidate host of a manager kind, as this master sees it.
struct FailoverEntry {
    std::string name;
    time_t last_heartbeat = 0;
    int alive = 1;
};

// The failover data of one manager kind (central, resource, region).
struct ManagerKind {
    const ManagerKindInfo* info = nullptr;
    int state = 0; // 0 none, 1 stand-by alternate, 2 active
    int timeout = 0, interval = 0;
    time_t state_time = 0;
    int timer_period = 0; // seconds
    int primary_here = 0;
    std::vector<std::string> candidates;
    std::vector<FailoverEntry> list; // the candidates, alive or not
    int own_index = -1, active_index = 0;
    string current;
    time_t last_check = 0, last_send = 0; // of the timer
};

// The root daemon of one machine: starts, supervises and restarts the
// scheduling daemons the configuration gives the machine.
class Master : public QdNetProcess {
  public:
    enum daemon_index {
        CM_INDEX = 0,
        SCHEDD_INDEX = 1,
        STARTD_INDEX = 2,
        KBDD_INDEX = 3,
        REGMGR_INDEX = 4,
        RESMGR_INDEX = 5,
        DAEMON_KINDS = 6
    };
    // Manager role flags (the bits the manager-record loads set).
    enum {
        CM_PRIMARY = 0x1,
        CM_ALTERNATE = 0x40,
        REGMGR_PRIMARY = 0x200,
        REGMGR_ALTERNATE = 0x400,
        RESD_PRIMARY = 0x800,
        RESD_ALTERNATE = 0x1000
    };

    static int background;
    static Master* theMaster;

    explicit Master(int);
    ~Master() override;

    int main(int argc, char** argv) override;
    void startThreads() override;
    void exit(int code) override;
    void initialize(int argc, char** argv) override;
    void config() override;
    void set_sigs() override;
    void usage() override;
    const char* netprocessService() override { return MasterService; }
    int netprocessStreamPort() override;
    int netprocessDgramPort() override;
    const char* myName() override { return masterName; }
    const char* myDebugName() override { return "master_debug"; }
    void handleOpenReturn(int failed) override;
    void init_printer(int kind) override;
    void form_logfilename(string& path) override;
    long& get_debugflags() override;
    int get_max_log_size() override;
    int get_max_logbuffer_size() override { return 0; }
    int get_trunc_on_open() override { return 0; }
    int init_params() override;
    int transactionOrigin() override { return 9; }
    const char* myDCEName() override { return masterName_DCE; }
    string& commDirectory() override;
    QdConfig* allocateConfig() override;
    void set_dynamic_adapters() override { dynamic_adapters_ = 1; }
    int get_dynamic_adapters() override { return dynamic_adapters_; }
    void clear_dynamic_adapters() override { dynamic_adapters_ = 0; }
    void handleSigquit() override;
    void handleSigint() override;
    void handleSigterm() override;
    void handleSighup() override;

    // Start-up on the terminal (init_printer) and the environment.
    void write_to_stderr();
    void give_startup_errors(const char* name, int port);
    void init_environ();
    void run_quendrc();
    void run_quendrc_in(const std::string& home);

    // Shutdown, recycle and reconfiguration.
    void sigShutdown();
    void shutdownCmd();
    void restart_master();
    void reconfigCmd();
    static void startShutdown(void* master);
    static void sigintShutdownRestart(void* master);
    void stopTimers();
    void terminateDaemons();
    void terminateUserProcesses();
    void shutdown();
    int shuttingDown();

    // Supervision.
    void runnableDaemons(SimpleVector<int>& v);
    int validateRunnableDaemons(SimpleVector<int>& v);
    int startStopReconfig(SimpleVector<int>& v, UiList<DaemonProcess>& stopped);
    void moveDaemons();
    void decrementRestartCounts();
    // The daemon record of a kind, with a reference for the caller; NULL
    // when none runs.
    DaemonProcess* daemonRecord(int index);

    // The administrative orders to the daemons (AdminCommands.cpp); which:
    // 4 the startd, 1 the schedd, 5 both.
    void sendDrainCommand(int which);
    void sendResumeCommand(int which);
    void sendDrainClassCommand(int which, CtlParms* parms);
    void sendResumeClassCommand(int which, CtlParms* parms);
    void sendFlushCommand();
    void sendSuspendCommand();
    void sendAcctEventCommand(CtlParms* parms);
    void sendDumplogsCommand();
    // A protocol reset of machine to each daemon that runs here.
    void reset_protocol(const string& machine, int value);
    // Under daemon_list_lock: the daemon of a kind runs here.
    bool runsHere(int index);
    // The function switches of the daemons (on 1, off 0); enableLogs
    // returns the state of the master's own logs before.
    int enableLogs(int on);
    void enableSavelogs(int on);
    void enableAccounting(int on);
    void enableReservationAccounting(int on);

    // The file-system watch of this parameter load (FileSystemMonitor.cpp).
    void start_fs_monitor();
    FileSystemIntervalTimer* fs_timer = nullptr;

    // The manager failover (Failover.cpp), for each kind alike.
    void failoverAction(ManagerKind& k, ManagerTimer& timer);
    void check_on(ManagerKind& k, time_t now);
    void enter_state(ManagerKind& k);
    void exit_state(ManagerKind& k, int index);
    void manager_notify(ManagerKind& k, const string& name);
    void manager_heartbeat(ManagerKind& k, const string& name);
    void manager_request(ManagerKind& k, QdMachine* requester);
    void manager_retiring(ManagerKind& k, const string& sender);
    void manager_timeout(ManagerKind& k, const string& name);
    void update_entry(ManagerKind& k, int index);
    void send_heartbeats(ManagerKind& k);
    void send_requests(ManagerKind& k);
    void startManager(ManagerKind& k);
    void stopManager(ManagerKind& k);
    void changeLastKnown(ManagerKind& k, const string& name);
    void sendNotifications(ManagerKind& k);
    void sendLocalNotifications(ManagerKind& k);
    // The entry of the list naming host (-1 when none does).
    int entry_of(ManagerKind& k, const char* host);
    ManagerKind* kindOf(int notify_or_other_code);
    ManagerTimer& timerOf(ManagerKind& k);
    // Every active alternate role given back to the primary.
    void giveBackAlternateRoles();

    // Administrator mail.
    void mail_to_admin(const char* subject, const char* body, int lines);
    void obituary(int status, const string& name, const string& program, const string& log);
    void mail_exceeded_restarts_per_hour(const char* name);
    // The administrators, each followed by one blank; "" when the list is
    // empty or its first name is.
    std::string adminRecipients();

    // What -C the master takes: a caller who is not root gets only the
    // configured directory. Returns the directory to use; refused is set
    // when the given one was not taken.
    static std::string acceptCDirectory(uid_t ruid, const std::string& given,
                                        const std::string& configured, bool* refused);

    // Members (Parts of the start-up and the parameter load).
    int reconfig_count = 0;
    ManagerKind cm, resd, regmgr;
    UiList<MasterUserProcess> user_processes;
    Semaphore user_process_list_lock{1, 0, SEM_DEFAULT};
    SimpleVector<DaemonProcess*> daemons{DAEMON_KINDS, 1};
    Semaphore daemon_list_lock{1, 0, SEM_DEFAULT};
    // Serialises the changes of the slots by several passes (reconfiguration,
    // SIGINT, failover).
    Semaphore slot_change_lock{1, 0, SEM_DEFAULT};
    RestartTimer restart_timer{this};
    ManagerTimer cm_timer{"CMRTimer::IntervalAction()"};
    ManagerTimer regmgr_timer{"RegMgrRTimer::IntervalAction()"};
    ScheddHostTimer schedd_host_timer;
    ManagerTimer resd_timer{"RESDRTimer::IntervalAction()"};
    string master_executable;
    string master_log;
    string bin_directory;
    string resmgr_command_directory;
    int restart_timer_period = 0; // milliseconds
    int role_flags = 0;
    int machine_authenticate = 0;
    int version_listing_mode = 0; // 1 -V, 2 -E
    int no_log_printer_count = 0; // -t
    int no_start_count = 0;       // -n
    int publish_obituaries = 0;
    int restarts_per_hour = 0;
    int start_drained = 0;
    int obituary_lines = 0;
    int port_in_use = 0;
    int recycle_count = 0; // -r
    int savelog_mail = 1;
    Semaphore* listening_count = nullptr;
    Semaphore shutting_down_lock{1, 0, SEM_DEFAULT};
    int shutting_down = 0;
    int exit_code = 0;
    int check_config = 0; // -c

  private:
    int dynamic_adapters_ = 0;
    int listener_count_ = 0;
    int startup_errors_given_ = 0;
    long master_debug_ = 0;
    Printer* stderr_printer_ = nullptr;
    Printer* stdout_printer_ = nullptr;
    string given_c_directory_;
    void manager_params(ManagerKind& k, int alternate_flag, const char* name,
                        const char* warn_interval, const char* warn_timeout, ManagerTimer& timer);
    void manager_records(ManagerKind& k, const char* keyword, int primary_flag, int alternate_flag);
    void version_listing();
    void sendClassCommand(int which, CtlParms* parms, bool drain);
};

// A process the master runs as a job's user (the checkpoint tool), kept in
// the master's list while it runs so that an abort order and the shutdown
// reach it. In the child it leads a process group of its own and takes the
// user's groups, group and user id, each checked, before the exec; it runs
// with an environment of its own.
class MasterUserProcess : public CountedProcess {
  public:
    MasterUserProcess(const string& user, uid_t uid, gid_t gid, const string& program,
                      const string& step);
    ~MasterUserProcess() override;
    virtual int type() { return 0; }
    int initialize() override;
    int execIt() override;
    void exec_failure() override;
    const string& step() const { return step_; }
    const string& program() const { return program_; }
    // The environment of the tool: set before the spawn.
    void setEnvironment(std::vector<std::string> env);
    // In the child, QD_HFCR_LOG=<prefix><pid> when set and not in the
    // environment already.
    void setLogPrefix(const std::string& prefix) { log_prefix_ = prefix; }

    int aborted = 0;

  private:
    string user_, program_, step_;
    uid_t uid_;
    gid_t gid_;
    std::vector<gid_t> groups_;
    int groups_ok_ = 0;
    std::vector<std::string> env_;
    std::vector<char*> envp_;
    std::string log_prefix_;
    char log_var_[4200] = {};
};

class MasterUserHfcrCheckpointProcess : public MasterUserProcess {
  public:
    using MasterUserProcess::MasterUserProcess;
    int type() override { return 1; }
};

#endif
