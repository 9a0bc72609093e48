/*
 * Turns the command line into one action on the machine's shared configuration and returns its
 * exit status. initialize() collects the options in flags, config() reads those flags and creates
 * the QdConfigToShm kept in theConfig, and run() then picks the action, so the three must be
 * called in that order. The actions share theConfig and report a thrown QdError as status 8. With
 * -r, config() also opens the streams that sendRawConfigBuffs() needs.
 */
#include "Configurator.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ConfigToShm.h"
#include "core/Admin.h"
#include "core/Identity.h"
#include "core/NetStream.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"
#include "support/Version.h"

const char* Configurator_cmdName = "Quend_configurator";
const char* configuratorName = "Quend_configurator";
Configurator* Configurator::theConfigurator = nullptr;

Configurator::Configurator() {
    theConfigurator = this;
}

// Releases what hangs on the configuration and the two parent streams; theConfig itself is not
// deleted here. The dynamic_cast yields null when config() has not run yet, and the master record
// is then skipped.
Configurator::~Configurator() {
    QdConfigToShm* cfg = dynamic_cast<QdConfigToShm*>(theConfig);
    if (cfg && cfg->masterRecord) {
        // The pool is closed while the master record still exists; the record is deleted and its
        // pointer cleared only afterwards, so nobody finds a stale one in cfg.
        if (cfg->fromDatabase()) QdConfig::terminateDBConnectionPool();
        delete cfg->masterRecord;
        cfg->masterRecord = nullptr;
    }
    delete parent_in_;
    parent_in_ = nullptr;
    delete parent_out_;
    parent_out_ = nullptr;
    // Cleared only if it still points here: a Configurator made later has put itself in its place.
    if (theConfigurator == this) theConfigurator = nullptr;
}

const char* Configurator::myName() {
    return configuratorName;
}

// Ends the process at once. The default printer is detached before its reference is dropped, so
// nothing can print through a freed one. std::exit does not unwind the stack or delete the heap
// object made in main(), so ~Configurator() does not run on this path.
void Configurator::exit(int code) {
    Printer* p = Printer::defPrinter();
    Printer::setDefPrinter(nullptr);
    if (p) p->rel_ref();
    std::fflush(nullptr);
    std::exit(code);
}

void Configurator::initialize(int argc, char** argv) {
    // An argv[0] such as "/opt/q/bin/Quend_configurator" gives the programName
    // "Quend_configurator"; without a slash the whole path is the name. A null argv[0] falls back
    // to the built-in command name.
    programPath = argv[0] ? argv[0] : Configurator_cmdName;
    const char* slash = std::strrchr(programPath.data(), '/');
    programName = slash ? slash + 1 : programPath.data();
    foregroundCount = 1;
    if (!Printer::defPrinter()) { // usage and echo, before config() makes the printer
        Printer* p = new Printer(new PrinterToStderr, 1);
        p->get_ref();
        Printer::setDefPrinter(p);
    }

    SimpleVector<string> words(0, 5);
    // Only u takes a value. The letters add bits to flags, which starts at 1: -r gives 1 | 2 = 3,
    // and -r -d gives 7.
    QdGetOpt opt(argc, argv, "crdpsvu:", ' ', words, 0, 1, 1);
    char c;
    while (opt.next(&c) != -1) {
        switch (c) {
        case 'c':
            flags |= FLAG_C;
            break;
        case 'r':
            flags |= FLAG_RAW;
            break;
        case 'd':
            flags |= FLAG_DELETE;
            break;
        case 's':
            flags |= FLAG_REGISTER;
            break;
        case 'p':
            flags |= FLAG_CHECK;
            break;
        case 'u':
            if (!opt.value()) {
                usage();
                break;
            }
            // Assigned, not or-ed: options before -u are dropped, while those after it still add
            // their bits. So "-r -u stop" leaves 32 and "-u stop -r" leaves 34. A keyword other
            // than the three leaves masterOperation as it was, OP_NONE by default.
            flags = FLAG_MASTER;
            if (!std::strcmp(opt.value(), "stop"))
                masterOperation = OP_STOP;
            else if (!std::strcmp(opt.value(), "recycle"))
                masterOperation = OP_RECYCLE;
            else if (!std::strcmp(opt.value(), "reconfig"))
                masterOperation = OP_RECONFIG;
            break;
        case 'v': {
            // The version goes to standard output, unlike the other messages here, so a printer of
            // its own is installed for this one line and removed again before exit(0).
            Printer* out = new Printer(new PrinterToStdout, 1);
            out->get_ref();
            Printer::setDefPrinter(out);
            print_version_line(programName.data());
            Printer::setDefPrinter(nullptr);
            out->rel_ref();
            exit(0);
            break;
        }
        default: {
            // Echoes the whole command line ahead of the usage text, so that the message shows
            // what was actually passed.
            string line;
            for (int i = 0; i < argc; i++) {
                line += argv[i];
                line += " ";
            }
            dprintfx(3, "%s\n", line.data());
            usage();
            break;
        }
        }
    }
}

// Does not return: exit(2) ends the process, so the breaks after its calls in initialize() are not
// reached.
void Configurator::usage() {
    dprintfx(3, "Usage: %s [-v] [-c] [-r] [-p] [-s] [-u <keyword>]\n", programName.data());
    dprintfx(3, "This binary should only ever be invoked from a Quendar process. \n");
    exit(2);
}

// Replaces the start-up printer with one that has the message catalog, and makes the configuration
// object that the actions cast theConfig to.
void Configurator::config() {
    QdConfigToShm* cfg = new QdConfigToShm;
    theConfig = cfg;
    // Messages go to standard error: with -r standard output carries the
    // raw configuration.
    QdPrinter* p = new QdPrinter(new PrinterToStderr, 1);
    p->catalog("quend.cat", configuratorName, 0);
    // The new printer is referenced and installed before the old one is released, so a default
    // printer exists throughout.
    p->get_ref();
    Printer* old = Printer::defPrinter();
    Printer::setDefPrinter(p);
    if (old) old->rel_ref();
    // Needs the flags from initialize(). Without FLAG_RAW both streams stay null, and
    // sendRawConfigBuffs() throws.
    if (flags & FLAG_RAW) initStdIO();
    // Loaded only if the constructor left it empty. The record is owned from here on and deleted
    // in ~Configurator().
    if (!cfg->masterRecord) {
        QdUserFiles as_caller;
        cfg->masterRecord = QdConfig::masterConfig();
    }
}

void Configurator::set_sigs() {
    // A parent that goes away must not end the configurator in the middle
    // of a write into the segment.
    signal(SIGPIPE, SIG_IGN);
}

// Descriptor 0 is set to decode and 1 to encode, so each stream works in one direction. Both
// belong to this object until its destructor; a second call would overwrite the pointers without
// freeing the first pair.
NetRecordStream* Configurator::initStdIO() {
    parent_in_ = new NetRecordStream(new FileDesc(0));
    parent_in_->setDecode();
    parent_out_ = new NetRecordStream(new FileDesc(1));
    parent_out_->setEncode();
    return parent_in_;
}

void Configurator::sendRawConfigBuffs(SimpleVector<datum>& buffers) {
    static const char* fn = "void Configurator::sendRawConfigBuffs(SimpleVector<datum>&)";
    dprintfx(0x80000, "Writing count of raw buffers to parent.\n");
    // The count travels in a record of its own, so the reader knows how many buffers to expect
    // before the first arrives. Three buffers give a record holding 3, then one with the three
    // buffers; an empty vector still sends the 0.
    int count = buffers.size();
    if (!parent_out_ || !parent_out_->route(count) || !parent_out_->endofrecord(TRUE)) {
        string t;
        dprintfToBuf(t, 1, "%s: Unable to send count of raw buffers to parent.\n", fn);
        // Thrown as a pointer, which is the form guarded() catches and deletes.
        throw new QdError(1, t.data());
    }
    for (int i = 0; i < count; i++) {
        if (!parent_out_->route(buffers[i])) {
            string t;
            dprintfToBuf(
                t, 1,
                "%s: Error occurred during transmission of raw config buffer to the parent "
                "process.\n",
                fn);
            throw new QdError(1, t.data());
        }
    }
    parent_out_->endofrecord(TRUE);
}

// Runs one action of the configuration; a QdError ends it with status 8.
template <class F> static int guarded(F action) {
    try {
        action();
        return 0;
    } catch (QdError* e) {
        e->explain(1);
        delete e;
        return 8;
    }
}

int Configurator::refreshShm() {
    // The unchecked cast relies on config() having stored a QdConfigToShm in theConfig.
    QdConfigToShm* cfg = static_cast<QdConfigToShm*>(theConfig);
    return guarded([cfg] { cfg->read(); });
}

int Configurator::updateShm() {
    QdConfigToShm* cfg = static_cast<QdConfigToShm*>(theConfig);
    return guarded([cfg] { cfg->updateShm(); });
}

// Withdraws the local host first, then removes the semaphores and segments, which are counted
// through the two pointers. The summary is printed after a failure too, with the counts reached by
// then, or zeros if there was no configuration.
int Configurator::deleteShm() {
    QdConfigToShm* cfg = dynamic_cast<QdConfigToShm*>(theConfig);
    int semaphores = 0, segments = 0;
    int status = 0;
    if (cfg) {
        cfg->deregisterLocalHost();
        status = guarded([&] { cfg->deleteShm(0, &semaphores, &segments); });
    }
    string host = localHostName();
    dprintfx(0x83, 8, 37,
             "%1$s: %2$d Quendar configuration semaphores and %3$d Quendar shared memory "
             "segments have been removed from %4$s.\n",
             "qdctl", semaphores, segments, host.data());
    return status;
}

// Removing the segments and signalling the master stop the machine's
// daemons: root, the cluster's user or an administrator may, no one else.
static bool may_control(const QdMasterConfigRecord* rec) {
    // The real uid names the caller. The effective one is root's, as main() insists on it, and
    // would let everybody through.
    uid_t real = getuid();
    if (real == 0) return true;
    string name = qd_user_name(real);
    if (name.empty()) return false;
    // Cheapest test first: the record's user needs no configuration load. Only when it does not
    // match is the cluster loaded to look for an administrator.
    if (rec && !rec->user.empty() && rec->user == name) return true;
    QdError* err = nullptr;
    QdUserFiles as_caller;
    std::unique_ptr<QdConfig> c(QdConfig::load(&err));
    // Only the loaded configuration decides: the error object is dropped unread, and a null c
    // means refusal.
    delete err;
    return c && qd_user_is_administrator(c->cluster(), name.data());
}

// Only removal and signalling need permission; a plain refresh is open to any caller. If both bits
// are set, as with "-u stop -d" (32 | 4 = 36), deletion wins. A refusal returns 8, the same status
// as a failed action.
int Configurator::run() {
    if ((flags & (FLAG_DELETE | FLAG_MASTER)) &&
        !may_control(static_cast<QdConfigToShm*>(theConfig)->masterRecord)) {
        dprintfx(1,
                 "%s: Only root, the Quendar user or a Quendar administrator may remove the "
                 "configuration or signal Quend_master.\n",
                 programName.data());
        return 8;
    }
    if (flags & FLAG_DELETE) return deleteShm();
    if (flags & FLAG_MASTER) return updateShm();
    return refreshShm();
}
