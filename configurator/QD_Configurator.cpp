// Quend_configurator: builds, hands out and removes the configuration
// segment of this machine, and signals its master daemon.
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>

#include "Configurator.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

// The operating-system error log.
static void OrvixErrorLog(unsigned id, const char* source, int line, const char* revision,
                          const char* text) {
    // LOG_PID adds the process id to the line. The id is printed as eight hex digits, so
    // 0x7E329831 appears as "7E329831".
    openlog("Quend_configurator", LOG_PID, LOG_DAEMON);
    syslog(LOG_ERR, "%08X %s %d %s: %s", id, source, line, revision, text);
    closelog();
}

int main(int argc, char** argv) {
    // An effective uid other than 0 is accepted if seteuid(0) can still switch to root, for
    // instance from a saved set-user-id of 0.
    if (geteuid() != 0 && seteuid(0) != 0) {
        // No Configurator exists yet to install a printer, so the failure path brings its own and
        // releases it before returning.
        Printer* err = new Printer(new PrinterToStderr, 1);
        err->get_ref();
        Printer::setDefPrinter(err);
        dprintfx(3, "The %s binary must be owned by root and have its set-user-id bit set.\n",
                 Configurator_cmdName);
        string text;
        dprintfToBuf(text, 2, "%s owner must be root, and set-user-id bit set. Exiting.",
                     argv[0] ? argv[0] : Configurator_cmdName);
        OrvixErrorLog(0x7E329831, "configurator/Configurator", 510, "1.18.1.1", text.data());
        Printer::setDefPrinter(nullptr);
        err->rel_ref();
        return 1;
    }
    Configurator* c = new Configurator;
    c->main(argc, argv);
    // Must follow main(): run() reads the flags and the configuration set up by initialize() and
    // config(). Its status is kept because the object is deleted before the return.
    int status = c->run();
    delete c;
    // Released after the Configurator, so that its destructor can still print.
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    return status;
}
