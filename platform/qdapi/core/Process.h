#ifndef QD_PROCESS_H
#define QD_PROCESS_H

#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/String.h"
#include "support/Vector.h"

class CommandTable;
class InboundProtocol;
class InetListenInfo;
class ListenInfo;
class Machine;
class MachineQueue;
class NetRecordStream;
class OutboundTransAction;
class QdConfig;
class QdError;
class QdMCluster;
class QdMachine;
class QdStream;
class QdSwitchAdapter;
class Socket;
class Step;
class UnixListenInfo;

// A result record a process hands out; the process owns and deletes it.
class ReturnData {
  public:
    virtual ~ReturnData() = default;
};

// The process classes. NetProcess::main drives a program's start-up through
// the virtual operations below; a command has one ApiProcess and keeps every
// default, the daemons override what they need.
class NetProcess {
  public:
    virtual ~NetProcess();

    // The process object of the program (the last one made).
    static NetProcess* theNetProcess;

    // initialize, config, init_printer, set_sigs, initCommandTable and
    // startThreads, in this order; the result is the exit code.
    virtual int main(int argc, char** argv);
    virtual void acceptStreamConnection(InetListenInfo* info);
    virtual void acceptUnixConnection(UnixListenInfo*) {}
    virtual void startThreads() {}
    virtual void listen() {}
    // Ends the program: the listeners and queues stop, main returns code.
    virtual void exit(int code);
    virtual void initialize(int, char**) {}
    virtual void config() {}
    virtual void set_sigs() {}
    virtual void usage() {}
    virtual int validate(QdStream&, Socket*) { return 1; }
    virtual int protocol_recovery(NetRecordStream&, InboundProtocol&) { return 0; }
    virtual const char* netprocessService() { return nullptr; }
    virtual int netprocessStreamPort() { return 0; }
    virtual int netprocessDgramPort() { return 0; }
    virtual const char* netprocessUnixPath() { return nullptr; }
    virtual const char* netprocessUnixDgramPath() { return nullptr; }
    virtual const char* myName() = 0;
    virtual const char* myDebugName() = 0;
    // Each listener calls it once it tried to open; failed is non-zero when
    // it could not.
    virtual void handleOpenReturn(int) {}
    virtual void initCommandTable() {}

    // The listeners: each on a thread of its own; transactions are run
    // through the command table. 0 when the thread started.
    int startStreamConnectionThread();
    int startDgramConnectionThread();
    int startStreamConnectionThread(InetListenInfo* info);
    // Stops the listeners and wakes their connections.
    void stopListeners();

    CommandTable* commandTable = nullptr;
    int exitCode() const { return exit_code_; }

    // Effective user changes of a root daemon; 0 on success.
    static int setEuid(uid_t uid);
    static int unsetEuid();

    // The host name of this machine.
    static string localHostName();
    const string& hostName() const { return host_name_; }

  protected:
    NetProcess();
    string host_name_;
    std::atomic<int> exit_code_{0};
};

class QdNetProcess : public NetProcess {
  public:
    ~QdNetProcess() override;

    // The process's configuration; NULL when none could be read.
    static QdConfig* theConfig;

    const char* myName() override { return "QdNetProcess"; }
    const char* myDebugName() override { return "qdnetprocess_debug"; }
    // The library's log printer (kind 4): the file of form_logfilename, with
    // the debug flags and size limit of the operations below.
    virtual void init_printer(int kind);
    virtual void form_logfilename(string&) {}
    virtual long& get_debugflags() { return debug_flags_; }
    virtual int get_max_log_size() { return 0x10000; }
    virtual int get_max_logbuffer_size() { return 0; }
    virtual int get_trunc_on_open() { return 0; }
    virtual void init_log() {}
    virtual void init_spool() {}
    virtual void init_execute() {}
    virtual int check_path_permissions(const string&, unsigned int, unsigned int) { return 0; }
    virtual void init_userid() {}
    virtual void reinit_userid() {}
    virtual void init_accounting() {}
    virtual void init_cm() {}
    virtual void init_cm_recovery() {}
    virtual void init_resd() {}
    virtual void init_resd_recovery() {}
    // The library's parameter load: the daemons' ports and the local machine.
    virtual int init_params();
    virtual int do_init_params() { return 0; }
    virtual void do_sec_setup() {}
    virtual void init_queues() {}
    virtual void set_daemon_port_numbers();
    virtual int minNIMBRinstalled() { return 0; }
    virtual void init_regional_manager_queues() {}
    virtual void reset_regional_manager_queues(QdMachine*) {}
    virtual void queueRegionalManager(OutboundTransAction* t);
    virtual void init_regional_manager() {}
    virtual void init_regmgr_recovery() {}
    virtual void regmgrRecovery(string, int) {}
    virtual void queueNegotiator(OutboundTransAction* t);
    virtual void queueCollector(OutboundTransAction* t);
    // The resource and region managers' own ports, on the machine last
    // named by resdChange and regmgrChange, else the first of their lists.
    virtual void queueResourceManager(OutboundTransAction* t);
    virtual void drainNegotiator();
    virtual int transactionOrigin() { return 0; }
    virtual void cmRecovery(string, int) {}
    virtual void resdRecovery(string, int) {}
    // A new manager of a kind was announced: the managers' queues and
    // requests go to it from now on (core/ManagerTx.h).
    virtual void cmChange(string name);
    virtual void resdChange(string name);
    virtual void regmgrChange(string name);
    virtual void check_orphan() {}
    virtual int statusUpdateAck(int status, Step*) { return status; }
    virtual string& getProcessUidName() { return uid_name_; }
    virtual const char* myDCEName() { return "QdNetProcess_DCE"; }
    virtual string& commDirectory();
    virtual void adapterFailure(QdSwitchAdapter*) {}
    virtual void adapterRecovery(QdSwitchAdapter*) {}
    virtual QdConfig* allocateConfig();
    virtual void set_reconfig_adapters() {}
    virtual int get_reconfig_adapters() { return 0; }
    virtual void clear_reconfig_adapters() {}
    virtual void set_dynamic_adapters() {}
    virtual int get_dynamic_adapters() { return 0; }
    virtual void clear_dynamic_adapters() {}
    virtual int switchTableIndex() { return 0; }
    virtual void sendRemoteMail(string&, string&, string&, string&, string*) {}
    virtual void sendLocalMailAdmin(string&, string&, string&, string&, string&) {}
    virtual void startClusterDownThread(QdMCluster*) {}
    virtual void startClusterUpThread(QdMCluster*) {}
    virtual void handleSigquit() {}
    virtual void handleSigint() {}
    virtual void handleSigterm() {}
    virtual void handleSighup() {}
    virtual void handleSigtstp() {}
    virtual void handleSigusr1() {}
    virtual void handleSigusr2() {}
    virtual void handleSigcont() {}
    virtual void handleSigpipe() {}
    virtual void reset_cm_queues(QdMachine*) {}
    virtual void reset_resd_queues(QdMachine*) {}

    // Has the library call the process's handler of signo (SIGHUP, SIGINT,
    // SIGQUIT, SIGTERM, SIGTSTP, SIGUSR1, SIGUSR2, SIGCONT, SIGPIPE).
    static int registerSignal(int signo);
    // Non-zero when a port of this machine is in use.
    static int daemon_running(int port);

    // The daemons' ports of the local machine (set_daemon_port_numbers).
    int startdPort = 0, negotiatorPort = 0, negotiatorCollectorPort = 0, scheddPort = 0,
        scheddStatusPort = 0, masterPort = 0;
    QdMachine* localMachine = nullptr;
    // The program path (argv[0]), its base name and the -C directory.
    string programPath, programName, cDirectory;
    int foregroundCount = 0;
    int processKind = 0;

  protected:
    QdNetProcess();
    long debug_flags_ = 0;
    string comm_directory_;
    string uid_name_;
};

class QdSingleNetProcess : public QdNetProcess {
  public:
    void acceptStreamConnection(InetListenInfo* info) override;
    virtual void sigQuit() { handleSigquit(); }
    virtual void sigInt() { handleSigint(); }
    virtual void sigTerm() { handleSigterm(); }
    virtual void sigHup() { handleSighup(); }
    virtual void sigTstp() { handleSigtstp(); }
    virtual void sigUsr1() { handleSigusr1(); }
    virtual void sigUsr2() { handleSigusr2(); }
    virtual void sigCont() { handleSigcont(); }
    virtual void sigPipe() { handleSigpipe(); }
};

// What a command asks of its process right after the configuration check: a
// negative answer ends the command silently.
class QdStartupStatus {
  public:
    virtual ~QdStartupStatus() = default;
    virtual int check() { return 0; }
};

class ApiProcess : public QdSingleNetProcess {
  public:
    static ApiProcess* theApiProcess;
    // The process object of a command, made once; reads the configuration.
    static ApiProcess* create(int);
    // The same, for the objects that cannot work without it: throws
    // QdError* when it cannot be made.
    static ApiProcess* createOrThrow();
    ~ApiProcess() override;

    void initialize(int, char**) override {}
    // Reads the configuration into theConfig (once).
    void config() override;
    QdConfig* allocateConfig() override;
    string& getProcessUidName() override;

    QdStartupStatus* startupStatus() { return &startup_; }
    // Why the configuration could not be read, or NULL.
    QdError* configError() const { return config_error_; }
    // The line that follows "2512-023 Could not obtain configuration data."
    // for program: the file looked for, or the file, line and reason of the
    // fault ("" when none is known).
    static string configErrorLine(const char* program);

  private:
    ApiProcess();
    QdStartupStatus startup_;
    QdError* config_error_ = nullptr;
    SimpleVector<ReturnData*> returns_{0, 5};
    string text1_, text2_;
    InetListenInfo* listen_info_ = nullptr;
    int fd_ = -1;
};

#endif
