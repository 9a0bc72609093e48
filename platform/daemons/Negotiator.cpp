/*
 * Runs the negotiator daemon: start-up turns arguments, configuration and log settings into
 * process state, the command table leads requests to their handlers, and signals end the process
 * or reload the configuration. theConfig is shared with the handlers, so a reload swaps it under
 * the configuration write lock. A run-scheduler request passes through RunSchedulerCommandIn,
 * which checks its sender before it calls runScheduler on the process object.
 */
#include "Negotiator.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Admin.h"
#include "CommandDriver.h"
#include "CommandTable.h"
#include "Config.h"
#include "Dprintf.h"
#include "JobCommandTx.h"
#include "JobView.h"
#include "Machine.h"
#include "MachineQueries.h"
#include "Printer.h"
#include "QdError.h"
#include "RunScheduler.h"
#include "Semaphore.h"
#include "Thread.h"
#include "Version.h"

Negotiator::Negotiator() = default;
Negotiator::~Negotiator() {
    delete commandTable;
}

static void usage_exit(const char* name) {
    std::fprintf(stderr, "Usage: %s [-f] [-c directory] [-C directory] [-v]\n", name);
    std::exit(1);
}

// Only arguments are handled here, before there is a configuration or a log, so errors go straight
// to standard error.
void Negotiator::initialize(int argc, char** argv) {
    programPath = argc > 0 ? argv[0] : myName();
    const char* slash = std::strrchr(programPath.data(), '/');
    programName = slash ? slash + 1 : programPath.data();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-f"))
            foregroundCount++;
        else if (!std::strcmp(a, "-v")) {
            Printer* out = new Printer(new PrinterToStdout, 1);
            out->catalog("quend.cat", myName(), 0);
            // This reference keeps the printer alive until rel_ref below. The default is cleared
            // before that, so it does not point at a printer that has been given up.
            out->get_ref();
            Printer::setDefPrinter(out);
            print_version_line(myName());
            Printer::setDefPrinter(nullptr);
            out->rel_ref();
            std::exit(0);
        } else if ((!std::strcmp(a, "-c") || !std::strcmp(a, "-C")) && i + 1 < argc) {
            (a[1] == 'c' ? comm_directory_ : cDirectory) = argv[++i];
        } else {
            // Also reached by -c or -C as the last argument, with no directory after it.
            usage_exit(myName());
        }
    }
    // The -C directory is where a dump of the daemon would land.
    if (!cDirectory.empty() && chdir(cDirectory.data()) != 0)
        std::fprintf(stderr, "%s: cannot change to directory %s: %s\n", myName(), cDirectory.data(),
                     std::strerror(errno));
}

// Without a configuration the daemon cannot start, so a failed load ends the process here; on
// SIGHUP the old one stays in use instead.
void Negotiator::config() {
    QdError* err = nullptr;
    theConfig = QdConfig::load(&err);
    if (!theConfig) {
        std::fprintf(stderr, "%s: 2512-023 Could not obtain configuration data: %s\n", myName(),
                     err ? err->text().data() : "");
        delete err;
        std::exit(1);
    }
    init_params();
}

// NEGOTIATOR_LOG wins if it is set and not empty, then NegotiatorLog in the log directory. With
// neither, path is left untouched, which init_printer takes to mean that there is no log file.
void Negotiator::form_logfilename(string& path) {
    const char* v = theConfig ? theConfig->cluster()->value("NEGOTIATOR_LOG") : nullptr;
    if (v && *v)
        path = v;
    else if (theConfig && !theConfig->cluster()->logDirectory().empty())
        path = theConfig->cluster()->logDirectory() + "/NegotiatorLog";
}

long& Negotiator::get_debugflags() {
    const char* v = theConfig ? theConfig->cluster()->value("NEGOTIATOR_DEBUG") : nullptr;
    // Base 0 lets the value be written in hexadecimal, octal or decimal: 0x20 gives 32, 010 gives
    // 8, and text without a leading number gives 0.
    debug_flags_ = v ? std::strtol(v, nullptr, 0) : 0;
    return debug_flags_;
}

void Negotiator::init_printer(int kind) {
    QdNetProcess::init_printer(kind);
    // The base class has set up no printer, so messages fall back to standard error. Bit 1 is
    // added to the configured flags because the daemon's own messages are logged with it.
    if (!Printer::defPrinter()) {
        string path;
        form_logfilename(path);
        Printer* p = new Printer(new PrinterToStderr, get_debugflags() | 1);
        p->catalog("quend.cat", myName(), 0);
        p->get_ref();
        Printer::setDefPrinter(p);
        if (!path.empty())
            dprintfx(1, "%s: Cannot open the log file %s; logging to standard error.\n", myName(),
                     path.data());
    }
    dprintfx(1, "%s: Starting, pid %d, port %d.\n", myName(), (int)getpid(),
             netprocessStreamPort());
}

void Negotiator::set_sigs() {
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        registerSignal(s);
}

// Before the local machine is known, the default port stands in for the configured one.
int Negotiator::netprocessStreamPort() {
    return localMachine ? localMachine->port(QD_NEGOTIATOR_PORT)
                        : qd_default_port(QD_NEGOTIATOR_PORT);
}

void Negotiator::initCommandTable() {
    // The table belongs to this object and is deleted by its destructor.
    commandTable = new CommandTable(236);
    commandTable->set(QD_RUN_SCHEDULER_TX, "RunScheduler",
                      CommandDriver<RunSchedulerCommandIn>::run);
    qd_register_job_commands(commandTable);
    qd_register_job_view(commandTable);
    negotiator_serve_machine_queries(commandTable);
}

void Negotiator::startThreads() {
    if (startStreamConnectionThread() != 0) {
        dprintfx(1, "%s: Cannot start the listener thread.\n", myName());
        exit_code_ = 1;
        return;
    }
    Thread::synchronize();
    dprintfx(1, "%s: Ended.\n", myName());
}

void Negotiator::handleOpenReturn(int failed) {
    if (!failed) return;
    dprintfx(1, "%s: Cannot serve port %d; ending.\n", myName(), netprocessStreamPort());
    exit(1);
}

void Negotiator::handleSigterm() {
    dprintfx(1, "%s: Received a signal to end; shutting down.\n", myName());
    exit(0);
}

void Negotiator::handleSighup() {
    dprintfx(1, "%s: Received SIGHUP; rereading the configuration.\n", myName());
    QdError* err = nullptr;
    // Loaded before the lock is taken, so requests are not held up while files are read, and a
    // failed load changes nothing.
    QdConfig* fresh = QdConfig::load(&err);
    if (!fresh) {
        dprintfx(1, "%s: The configuration was not reread: %s\n", myName(),
                 err ? err->text().data() : "");
        delete err;
        return;
    }
    SemaphoreConfig::writeLock("void Negotiator::handleSighup()");
    QdConfig* old = theConfig;
    // The pointer, the machines and the parameters change under one write lock, so a request that
    // holds the configuration lock sees them all old or all new.
    theConfig = fresh;
    QdMachine::update(fresh);
    init_params();
    SemaphoreConfig::unlock("void Negotiator::handleSighup()");
    // Deleted only after the swap: whoever takes the lock from now on finds the new configuration,
    // and earlier holders had left before the write lock was granted.
    delete old;
}

void Negotiator::runScheduler() {
    long n = ++cycles_;
    dprintfx(1, "%s: Scheduling cycle %ld run on request.\n", myName(), n);
}

RunSchedulerCommandIn::RunSchedulerCommandIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_RUN_SCHEDULER_TX, s, m) {}

void RunSchedulerCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string user;
    // Without a readable user name no answer is sent; the refusals further down do send one.
    if (!s || !s->route(user)) {
        dprintfx(1, "%s: Cannot receive the user of a run-scheduler request from %s.\n",
                 dprintf_command(), sender->getName().data());
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer;
    // The name in the request must match the sender before anything else is looked at. The
    // administrator check then uses the peer's own user name, not the text that was sent.
    if (!claimIsSender(user.data())) {
        dprintfx(
            1,
            "%s: Refused a run-scheduler request from %s: it names user \"%s\" but was sent by "
            "uid %d (%s).\n",
            dprintf_command(), sender->getName().data(), user.data(), (int)who.uid,
            who.user.data());
        answer = QD_RUN_SCHEDULER_FORGED;
    } else if (!qd_user_is_administrator(QdNetProcess::theConfig->cluster(), who.user.data())) {
        dprintfx(1, "%s: Refused a run-scheduler request of %s on %s: not an administrator.\n",
                 dprintf_command(), who.user.data(), sender->getName().data());
        answer = QD_RUN_SCHEDULER_NOT_ADMIN;
    } else {
        dprintfx(1, "%s: Run-scheduler request of %s on %s.\n", dprintf_command(), who.user.data(),
                 sender->getName().data());
        if (Negotiator* n = dynamic_cast<Negotiator*>(NetProcess::theNetProcess)) n->runScheduler();
        answer = QD_RUN_SCHEDULER_DONE;
    }
    // status tells whether the answer went out, not what it said: a refusal that was delivered
    // also gives 1.
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
