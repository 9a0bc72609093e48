/*
 * Carries a scheduling daemon through its life: command line, configuration, log, listener, and
 * the signals that end it or reread its configuration. Derived daemons supply keywords, a port
 * kind and the prepare and ending hooks. The signal handlers share stopping_ with startThreads, so
 * that an end asked for during startup is not lost. theConfig is replaced under the write lock, so
 * a pointer taken from it must not outlive the reader's lock.
 */
#include "common/QdDaemon.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Config.h"
#include "core/Identity.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Semaphore.h"
#include "support/Thread.h"
#include "support/Version.h"

static void usage_exit(const char* name) {
    std::fprintf(stderr, "Usage: %s [-f] [-c directory] [-C directory] [-v]\n", name);
    std::exit(1);
}

void QdDaemon::initialize(int argc, char** argv) {
    // The daemons of a cluster run as one user: an answer on a daemon port
    // from any other is a squatter's.
    QdCredential::setDaemonProcess(true);
    programPath = argc > 0 ? argv[0] : myName();
    const char* slash = std::strrchr(programPath.data(), '/');
    // The name is what follows the last slash: "/usr/sbin/NAME" gives "NAME", and a path without a
    // slash is used whole.
    programName = slash ? slash + 1 : programPath.data();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (!std::strcmp(a, "-f")) {
            foregroundCount++;
        } else if (!std::strcmp(a, "-v")) {
            // The version line goes through a printer on standard output, made the default just
            // for this call. The reference taken here keeps it alive until the default has been
            // reset.
            Printer* out = new Printer(new PrinterToStdout, 1);
            out->catalog("quend.cat", myName(), 0);
            out->get_ref();
            Printer::setDefPrinter(out);
            print_version_line(myName());
            Printer::setDefPrinter(nullptr);
            out->rel_ref();
            std::exit(0);
        } else if ((!std::strcmp(a, "-c") || !std::strcmp(a, "-C")) && i + 1 < argc) {
            (a[1] == 'c' ? comm_directory_ : cDirectory) = argv[++i];
        } else {
            // Also reached when -c or -C is the last word, since it then has no directory to take.
            usage_exit(myName());
        }
    }
    // The -C directory is where a dump of the daemon would land.
    if (!cDirectory.empty() && chdir(cDirectory.data()) != 0)
        std::fprintf(stderr, "%s: cannot change to directory %s: %s\n", myName(), cDirectory.data(),
                     std::strerror(errno));
}

void QdDaemon::config() {
    QdError* err = nullptr;
    theConfig = QdConfig::load(&err);
    // Without a configuration there is nothing to fall back on at startup, so the program ends
    // with status 1; a failed reread in handleSighup keeps the old one instead.
    if (!theConfig) {
        std::fprintf(stderr, "%s: 2512-023 Could not obtain configuration data: %s\n", myName(),
                     err ? err->text().data() : "");
        delete err;
        std::exit(1);
    }
    init_params();
}

// Leaves path as it was if neither the log keyword nor a log directory is set; init_printer relies
// on this to tell an unset log from one that cannot be opened.
void QdDaemon::form_logfilename(string& path) {
    const char* v = theConfig ? theConfig->cluster()->value(logKeyword()) : nullptr;
    if (v && *v)
        path = v;
    else if (theConfig && !theConfig->cluster()->logDirectory().empty())
        path = theConfig->cluster()->logDirectory() + "/" + logFile();
}

long& QdDaemon::get_debugflags() {
    const char* v = theConfig ? theConfig->cluster()->value(debugKeyword()) : nullptr;
    // Base 0 accepts C notation: "0x10" gives 16, "010" gives 8. An unset keyword gives 0.
    debug_flags_ = v ? std::strtol(v, nullptr, 0) : 0;
    return debug_flags_;
}

int QdDaemon::get_max_log_size() {
    int size = QdSingleNetProcess::get_max_log_size();
    string keyword = string(logKeyword()) + "_SIZE";
    const char* v = theConfig ? theConfig->cluster()->value(keyword.data()) : nullptr;
    if (v && *v) {
        char* end = nullptr;
        long n = std::strtol(v, &end, 10);
        // The whole value must be a positive number that fits an int: "131072" is taken, while
        // "64K" is reported and leaves the base class's size.
        if (end != v && *end == '\0' && n > 0 && n <= 0x7fffffffL)
            size = (int)n;
        else
            std::fprintf(stderr, "%s: %s = %s is not a size in bytes; %d is used.\n", myName(),
                         keyword.data(), v, size);
    }
    return size;
}

void QdDaemon::init_printer(int kind) {
    QdNetProcess::init_printer(kind);
    // No default printer after the base class's attempt means that the log could not be set up.
    // Bit 1 is forced on in the flags so that the dprintfx(1, ...) messages appear even with
    // debugging at 0.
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

void QdDaemon::set_sigs() {
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        registerSignal(s);
}

int QdDaemon::netprocessStreamPort() {
    return localMachine ? localMachine->port(portKind()) : qd_default_port(portKind());
}

void QdDaemon::startThreads() {
    // prepare comes before the listener, so a request finds what it set up already in place.
    if (!prepare()) {
        exit_code_ = 1;
        return;
    }
    // What prepare started after the signal's ending() ends too.
    if (stopping_) {
        ending();
        return;
    }
    if (startStreamConnectionThread() != 0) {
        dprintfx(1, "%s: Cannot start the listener thread.\n", myName());
        // Takes back what prepare started, as no listener will run to make use of it.
        ending();
        exit_code_ = 1;
        Thread::synchronize();
        return;
    }
    // A signal may have come after the check above but before the listener existed, when there was
    // nothing to stop; it is stopped here instead.
    if (stopping_) stopListeners();
    Thread::synchronize();
    dprintfx(1, "%s: Ended.\n", myName());
}

void QdDaemon::handleOpenReturn(int failed) {
    if (!failed) return;
    dprintfx(1, "%s: Cannot serve port %d; ending.\n", myName(), netprocessStreamPort());
    ending();
    exit(1);
}

void QdDaemon::handleSigterm() {
    dprintfx(1, "%s: Received a signal to end; shutting down.\n", myName());
    // Set before ending(): if startThreads is still in prepare, it then sees the flag and calls
    // ending() again for what was started late. Overrides of ending() must therefore bear being
    // called twice.
    stopping_ = true;
    ending();
    exit(0);
}

void QdDaemon::handleSighup() {
    dprintfx(1, "%s: Received SIGHUP; rereading the configuration.\n", myName());
    QdError* err = nullptr;
    // Loaded before the lock is taken, so readers are not held up by the parsing, and a bad file
    // leaves the running configuration in force.
    QdConfig* fresh = QdConfig::load(&err);
    if (!fresh) {
        dprintfx(1, "%s: The configuration was not reread: %s\n", myName(),
                 err ? err->text().data() : "");
        delete err;
        return;
    }
    SemaphoreConfig::writeLock("void QdDaemon::handleSighup()");
    QdConfig* old = theConfig;
    theConfig = fresh;
    QdMachine::update(fresh);
    init_params();
    SemaphoreConfig::unlock("void QdDaemon::handleSighup()");
    // Deleted after the swap and the unlock: readers that held the lock have finished, and later
    // ones find the fresh configuration.
    delete old;
}
