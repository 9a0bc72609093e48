/*
 * Drives a program's start-up, chooses the machine that manager transactions are queued to, and
 * passes signals to the process object. Start-up runs through virtual steps, so a daemon or
 * command changes behaviour by overriding them. Manager queues are looked up anew at each call
 * from the last announced name and the configuration, so an announcement takes effect with the
 * next transaction. The current process and its configuration are shared through static pointers,
 * and code that uses them has to cope with null.
 */
#include "core/Process.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Identity.h"
#include "core/Listener.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"
#include "support/LogPrinter.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Thread.h"

QdConfig* QdNetProcess::theConfig = nullptr;
ApiProcess* ApiProcess::theApiProcess = nullptr;
NetProcess* NetProcess::theNetProcess = nullptr;

// The buffer starts zeroed and its last byte is withheld from gethostname, so even a cut name is
// terminated.
string NetProcess::localHostName() {
    char name[256 + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return string("localhost");
    return string(name);
}

NetProcess::NetProcess() : host_name_(localHostName()) {
    theNetProcess = this;
}

// A later process object may have taken the pointer over, so it is cleared only if it still names
// this one.
NetProcess::~NetProcess() {
    if (theNetProcess == this) theNetProcess = nullptr;
}

// The command table must exist before startThreads, because listeners run transactions through it.
// The exit code is read when startThreads returns, so an exit() before then decides the result.
int NetProcess::main(int argc, char** argv) {
    initialize(argc, argv);
    config();
    if (QdNetProcess* q = dynamic_cast<QdNetProcess*>(this)) q->init_printer(4);
    set_sigs();
    if (!commandTable) initCommandTable();
    startThreads();
    return exit_code_;
}

void NetProcess::acceptStreamConnection(InetListenInfo* info) {
    qd_run_stream_listener(this, info);
}

// This returns to its caller: the code is stored first, then the listeners stop, then the queues
// are purged.
void NetProcess::exit(int code) {
    exit_code_ = code;
    stopListeners();
    MachineQueue::purgeAll();
}

int NetProcess::startStreamConnectionThread() {
    InetListenInfo* info = new InetListenInfo(netprocessStreamPort());
    info->owned_by_process = 1;
    return startStreamConnectionThread(info);
}

int NetProcess::startStreamConnectionThread(InetListenInfo* info) {
    return qd_start_listener(this, info, 1);
}

int NetProcess::startDgramConnectionThread() {
    InetListenInfo* info = new InetListenInfo(netprocessDgramPort());
    info->owned_by_process = 1;
    return qd_start_listener(this, info, 0);
}

void NetProcess::stopListeners() {
    qd_stop_listeners();
}

// The effective user before the first setEuid, or -1 when no change is outstanding. It is one
// value for the whole process, not one per thread.
static uid_t saved_euid = (uid_t)-1;

// Only the first call saves the user, so a single unsetEuid returns to the starting one however
// many changes were made.
int NetProcess::setEuid(uid_t uid) {
    if (saved_euid == (uid_t)-1) saved_euid = geteuid();
    return seteuid(uid);
}

int NetProcess::unsetEuid() {
    if (saved_euid == (uid_t)-1) return 0;
    int rc = seteuid(saved_euid);
    saved_euid = (uid_t)-1;
    return rc;
}

QdNetProcess::QdNetProcess() = default;
QdNetProcess::~QdNetProcess() = default;

// The new printer becomes the default before the old one is released, so the default never points
// to a released printer. With no file name or a failed open, the old printer stays in use.
void QdNetProcess::init_printer(int) {
    string path;
    form_logfilename(path);
    if (path.empty()) return;
    Printer* p = qd_open_log_printer(path.data(), get_debugflags(), get_max_log_size(),
                                     get_trunc_on_open(), myName());
    if (!p) return;
    Printer* old = Printer::defPrinter();
    Printer::setDefPrinter(p);
    if (old) old->rel_ref();
}

int QdNetProcess::init_params() {
    // Set first because the port lookup below reads it. The result is 0 even when no local machine
    // is known, and the ports then keep their values.
    localMachine = Machine::local();
    set_daemon_port_numbers();
    return 0;
}

void QdNetProcess::set_daemon_port_numbers() {
    QdMachine* m = localMachine ? localMachine : Machine::local();
    if (!m) return;
    startdPort = m->port(QD_STARTD_PORT);
    negotiatorPort = m->port(QD_NEGOTIATOR_PORT);
    negotiatorCollectorPort = m->port(QD_COLLECTOR_PORT);
    scheddPort = m->port(QD_SCHEDD_PORT);
    scheddStatusPort = m->port(QD_SCHEDD_STATUS_PORT);
    masterPort = m->port(QD_MASTER_STREAM_PORT);
}

// A manager's queue goes to the manager of its kind last announced to this
// process, else to the first of its list.
static QdMachine* manager_machine(QdManagerKind kind, const std::vector<std::string>& list) {
    // An announced name that find_machine does not know falls through to the list: with "b"
    // announced but unknown and the list "a", "c", the result is "a".
    string name = qd_current_manager(kind);
    if (!name.empty())
        if (QdMachine* m = Machine::find_machine(name.data())) return m;
    return list.empty() ? nullptr : Machine::find_machine(list[0].c_str());
}

static QdMachine* central_manager() {
    QdConfig* c = QdNetProcess::theConfig;
    return c ? manager_machine(QD_KIND_CENTRAL_MANAGER, c->cluster()->centralManagers()) : nullptr;
}

// Without a machine, one reference is taken and given back, so the transaction is disposed of
// through its own count and other holders keep it. Callers therefore need not handle a missing
// manager.
static void queue_or_drop(QdMachine* m, QD_PortKind kind, OutboundTransAction* t) {
    if (!t) return;
    if (m) {
        m->queueTransaction(kind, t);
        return;
    }
    t->get_ref(nullptr);
    t->rel_ref(nullptr);
}

void QdNetProcess::queueNegotiator(OutboundTransAction* t) {
    queue_or_drop(central_manager(), QD_NEGOTIATOR_PORT, t);
}
void QdNetProcess::queueCollector(OutboundTransAction* t) {
    queue_or_drop(central_manager(), QD_COLLECTOR_PORT, t);
}
void QdNetProcess::queueResourceManager(OutboundTransAction* t) {
    QdConfig* c = theConfig;
    QdMachine* m =
        c ? manager_machine(QD_KIND_RESOURCE_MANAGER, c->cluster()->resourceManagers()) : nullptr;
    queue_or_drop(m, QD_RESMGR_PORT, t);
}
void QdNetProcess::queueRegionalManager(OutboundTransAction* t) {
    QdConfig* c = theConfig;
    QdMachine* m =
        c ? manager_machine(QD_KIND_REGION_MANAGER, c->cluster()->regionManagers()) : nullptr;
    queue_or_drop(m, QD_REGMGR_PORT, t);
}

// Only the name is recorded here; transactions already queued are not moved to the new manager.
void QdNetProcess::cmChange(string name) {
    qd_set_current_manager(QD_KIND_CENTRAL_MANAGER, name);
}
void QdNetProcess::resdChange(string name) {
    qd_set_current_manager(QD_KIND_RESOURCE_MANAGER, name);
}
void QdNetProcess::regmgrChange(string name) {
    qd_set_current_manager(QD_KIND_REGION_MANAGER, name);
}

// The manager is looked up now, so after a change this drains the new manager's stream queue, not
// the one used before.
void QdNetProcess::drainNegotiator() {
    QdMachine* m = central_manager();
    if (m) m->queue(QD_NEGOTIATOR_PORT, QD_STREAM_SOCKET)->drain(30000);
}

// A value found once is kept, so a later configuration's COMM is not seen. While none is found,
// each call looks again and returns the empty string.
string& QdNetProcess::commDirectory() {
    if (comm_directory_.empty() && theConfig)
        if (const char* c = theConfig->cluster()->value("COMM")) comm_directory_ = c;
    return comm_directory_;
}

QdConfig* QdNetProcess::allocateConfig() {
    return QdConfig::load(nullptr);
}

// The process is looked up when the signal arrives, not when it was registered. A
// QdSingleNetProcess gets its sig method, which by default calls the matching handle method, so an
// override at either level works.
static void dispatch_signal(int signo) {
    QdNetProcess* p = dynamic_cast<QdNetProcess*>(NetProcess::theNetProcess);
    if (!p) return;
    QdSingleNetProcess* s = dynamic_cast<QdSingleNetProcess*>(p);
    switch (signo) {
    case SIGHUP:
        s ? s->sigHup() : p->handleSighup();
        break;
    case SIGINT:
        s ? s->sigInt() : p->handleSigint();
        break;
    case SIGQUIT:
        s ? s->sigQuit() : p->handleSigquit();
        break;
    case SIGTERM:
        s ? s->sigTerm() : p->handleSigterm();
        break;
    case SIGTSTP:
        s ? s->sigTstp() : p->handleSigtstp();
        break;
    case SIGUSR1:
        s ? s->sigUsr1() : p->handleSigusr1();
        break;
    case SIGUSR2:
        s ? s->sigUsr2() : p->handleSigusr2();
        break;
    case SIGCONT:
        s ? s->sigCont() : p->handleSigcont();
        break;
    case SIGPIPE:
        s ? s->sigPipe() : p->handleSigpipe();
        break;
    default:
        break;
    }
}

int QdNetProcess::registerSignal(int signo) {
    return Thread::register_signal_handler(signo, dispatch_signal);
}

// Tries to bind the TCP port on all addresses. SO_REUSEADDR keeps connections left in TIME_WAIT
// from counting as use, while a listening socket still gives EADDRINUSE. Other failures, such as
// lacking the right to a low port, return 0.
int QdNetProcess::daemon_running(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int used = bind(fd, (sockaddr*)&a, sizeof a) != 0 && errno == EADDRINUSE;
    close(fd);
    return used;
}

void QdSingleNetProcess::acceptStreamConnection(InetListenInfo* info) {
    NetProcess::acceptStreamConnection(info);
}

ApiProcess::ApiProcess() = default;

// theConfig is static and is not deleted here, so a process object made later reuses it.
ApiProcess::~ApiProcess() {
    delete listen_info_;
    if (fd_ > 0) ::close(fd_);
    for (int i = 0; i < returns_.size(); i++)
        delete returns_[i];
    returns_.clear();
    delete config_error_;
    if (theApiProcess == this) theApiProcess = nullptr;
}

// A failed read leaves theConfig null, so a later call tries again.
void ApiProcess::config() {
    if (!theConfig) theConfig = allocateConfig();
}

// The old error is deleted and the pointer cleared before loading, so configError() speaks only of
// the latest attempt.
QdConfig* ApiProcess::allocateConfig() {
    delete config_error_;
    config_error_ = nullptr;
    return QdConfig::load(&config_error_);
}

// The full stop is added here, so program "prog" and text "no file" give "prog: no file." and a
// newline.
string ApiProcess::configErrorLine(const char* program) {
    QdError* e = theApiProcess ? theApiProcess->configError() : nullptr;
    if (!e || e->text().empty()) return string("");
    return string(program) + ": " + e->text() + ".\n";
}

// Uses the real user id, not the effective one, and keeps the name after the first lookup.
string& ApiProcess::getProcessUidName() {
    if (uid_name_.empty()) uid_name_ = qd_user_name(getuid());
    return uid_name_;
}

// A command whose output could not be written has not done its work: it
// ends with status 1 rather than as if all had gone well.
static void check_standard_output() {
    // errno explains only a flush that failed just now; for an error left from an earlier write
    // the reason is omitted.
    bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout)) return;
    std::fprintf(stderr, "%s: The output could not be written%s%s.\n",
                 program_invocation_short_name, flushed ? "" : ": ",
                 flushed ? "" : std::strerror(errno));
    // This runs as an exit handler, where calling exit again is undefined, so _exit ends the
    // process directly.
    _exit(1);
}

ApiProcess* ApiProcess::create(int) {
    if (theApiProcess) return theApiProcess;
    std::atexit(check_standard_output);
    theApiProcess = new ApiProcess;
    // theApiProcess is set before this call because configErrorLine finds the error through it. An
    // unreadable configuration does not make create fail; the caller has to look at theConfig.
    theApiProcess->config();
    return theApiProcess;
}

// new reports lack of memory by an exception, which is turned here into the QdError pointer that
// callers catch.
ApiProcess* ApiProcess::createOrThrow() {
    ApiProcess* p = nullptr;
    try {
        p = create(1);
    } catch (const std::bad_alloc&) {
        p = nullptr;
    }
    if (!p) throw new QdError(1, "The process object could not be created.");
    return p;
}
