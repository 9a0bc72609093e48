/*
 * Sets up the startd daemon and handles the transactions that reach its port. initCommandTable
 * ties transaction codes to handlers, prepare configures the slots and recovers recorded steps,
 * and the handlers then read a request, check its sender where the order calls for it, and pass
 * the work to the one StartdSteps object, steps_. Handlers reach that object through the static
 * steps(), which finds the daemon through the process-wide NetProcess pointer. On the signal to
 * end, the steps are stopped on a separate thread while the signal's own thread goes on reaping
 * children.
 */
#include "startd/Startd.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "api/PgovStatQueryTx.h"
#include "api/ScheddCommand.h"
#include "api/StepTx.h"
#include "common/CycleNotice.h"
#include "common/MasterOrders.h"
#include "common/StartdMachines.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "model/Job.h"
#include "model/Step.h"
#include "startd/KbddIntake.h"
#include "startd/StartdCkpt.h"
#include "startd/StartdPgovStat.h"
#include "startd/StepCgroup.h"
#include "support/Dprintf.h"
#include "support/ProcessMgr.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

Startd::Startd() = default;
Startd::~Startd() {
    delete commandTable;
}

// Null when the running process object is missing or is no Startd, so callers test the result
// before using it.
StartdSteps* Startd::steps() {
    Startd* s = dynamic_cast<Startd*>(NetProcess::theNetProcess);
    return s ? &s->steps_ : nullptr;
}

void Startd::initialize(int argc, char** argv) {
    // -d: drained from the start; the rest is every daemon's.
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        // The test on i keeps the program name in place whatever it is. -d is taken out because
        // the base class gets the remaining arguments to parse.
        if (i > 0 && !std::strcmp(argv[i], "-d"))
            start_drained_ = true;
        else
            rest.push_back(argv[i]);
    }
    // Ends the array with a null pointer as argv does; the count passed on leaves it out.
    rest.push_back(nullptr);
    QdDaemon::initialize((int)rest.size() - 1, rest.data());
}

static pid_t running_step(const char* id) {
    StartdSteps* s = Startd::steps();
    // 0 stands for no process, which the usage reader refuses as a root.
    return s ? s->processOf(id) : 0;
}

// The master's orders: a drained startd takes no step, a resumed one takes
// steps again and continues those its master suspended.
static void drain_order(bool drain) {
    StartdSteps* steps = Startd::steps();
    if (!steps) return;
    // Draining sets the flag and leaves running steps alone. Resuming clears the flag first and
    // then continues suspended steps.
    steps->setDrained(drain);
    if (drain) {
        dprintfx(1, "%s: Drained: no step is taken until it is resumed.\n", dprintf_command());
        return;
    }
    int n = steps->suspendAll(false);
    dprintfx(1, "%s: Resumed: steps are taken again; %d step(s) continued.\n", dprintf_command(),
             n);
}

static void suspend_order() {
    StartdSteps* steps = Startd::steps();
    int n = steps ? steps->suspendAll(true) : 0;
    dprintfx(1, "%s: Suspended %d step(s).\n", dprintf_command(), n);
}

static void class_order(bool drain, const std::vector<std::string>& classes) {
    StartdSteps* steps = Startd::steps();
    if (!steps) return;
    steps->drainClasses(classes, drain);
    std::string list;
    for (const std::string& c : classes)
        list += (list.empty() ? "" : " ") + c;
    dprintfx(1, "%s: Classes %s: %s.\n", dprintf_command(), drain ? "drained" : "resumed",
             list.c_str());
}

static void acct_event_order(const std::string& event) {
    dprintfx(1, "%s: Accounting event \"%s\" recorded.\n", dprintf_command(), event.c_str());
}

static int answer_pgov_stat(const Vector<string>& steps, const PeerIdentity&,
                            std::vector<PgovStat>& stats) {
    // running_step is handed over as the way to turn a step's name into the process at the root of
    // its tree.
    return qd_startd_pgov_answer(steps, running_step, stats);
}

void Startd::initCommandTable() {
    // The transactions of the startd's port: code, name, transaction, and
    // what the daemon answers with.
    commandTable = new CommandTable(236);
    // Drain and resume share one function per pair, with a bool that tells them apart, and so do
    // the two class orders. A new transaction needs an entry here to be served.
    commandTable->serve({
        qd_served<StartdStateIn>(QD_STARTD_STATE_TX, "StartdState"),
        qd_served<StartStepIn>(QD_START_STEP_TX, "StartStep"),
        qd_served<StartStepsIn>(QD_START_STEPS_TX, "StartSteps"),
        qd_served<TerminateStepIn>(QD_TERMINATE_STEP_TX, "TerminateStep"),
        qd_served<SignalStepIn>(QD_SIGNAL_STEP_TX, "SignalStep"),
        qd_served<PgovStatQueryIn>(QD_QUERY_PGOV_STAT_TX, "QueryPgovStat", answer_pgov_stat),
        qd_served<KeyboardIdleIn>(QD_KEYBOARD_IDLE_TX, "KeyboardIdle"),
        qd_served<CkptStepIn>(QD_CKPT_STEP_TX, "CkptStep", startd_answer_ckpt_step),
        qd_served<CkptUpdateIn>(QD_CKPT_UPDATE_TX, "CkptUpdate", startd_take_ckpt_update),
        // The master's orders.
        qd_served<MasterOrderIn<QD_DRAIN_TX>>(QD_DRAIN_TX, "DrainCommand", drain_order),
        qd_served<MasterOrderIn<QD_RESUME_TX>>(QD_RESUME_TX, "ResumeCommand", drain_order),
        qd_served<MasterOrderIn<QD_SUSPEND_TX>>(QD_SUSPEND_TX, "SuspendCommand", suspend_order),
        qd_served<MasterOrderIn<QD_ACCT_EVENT_TX>>(QD_ACCT_EVENT_TX, "AcctEventCommand",
                                                   acct_event_order),
        qd_served<MasterOrderIn<QD_DRAIN_CLASS_TX>>(QD_DRAIN_CLASS_TX, "DrainClassCommand",
                                                    class_order),
        qd_served<MasterOrderIn<QD_RESUME_CLASS_TX>>(QD_RESUME_CLASS_TX, "ResumeClassCommand",
                                                     class_order),
    });
    commandTable->serve(qd_every_daemon_orders());
}

// Runs at the start and again on SIGHUP. The configuration is read under the read lock and the
// results are copied, so that the lock is free before steps_ is configured and messages are
// written.
void Startd::configureSlots() {
    SemaphoreConfig::readLock("Startd::configureSlots");
    string name = localMachine ? localMachine->getName() : localHostName();
    int slots = qd_startd_slots(theConfig ? theConfig->cluster() : nullptr, name.data());
    const char* execute = theConfig ? theConfig->cluster()->value("EXECUTE") : nullptr;
    // A copy, because the pointer from value belongs to the configuration, which may be replaced
    // once the lock is released.
    std::string dir = execute ? execute : "";
    SemaphoreConfig::unlock("Startd::configureSlots");
    steps_.configure(name, slots, dir);
    if (slots == 0)
        dprintfx(1, "%s: %s runs no startd in the configuration; no step is taken.\n", myName(),
                 name.data());
    else
        dprintfx(1, "%s: %s takes up to %d step(s) at once.\n", myName(), name.data(), slots);
}

// The directory of this startd's control groups in the unified hierarchy
// ("" where there is none), one per startd port so that several startds of
// one machine (a personal cluster beside the real one) keep apart; and the
// directory of its step records in the spool directory.
static void step_places(std::string& base, std::string& records) {
    SemaphoreConfig::readLock("Startd step places");
    QdConfig* c = QdNetProcess::theConfig;
    const char* spool = c ? c->cluster()->value("SPOOL") : nullptr;
    // An unset or empty SPOOL leaves records empty, which prepare reports as steps not being
    // recorded.
    records = spool && *spool ? std::string(spool) + "/startd" : std::string();
    SemaphoreConfig::unlock("Startd step places");
    QdMachine* m = Machine::local();
    int port = m ? m->port(QD_STARTD_PORT) : qd_default_port(QD_STARTD_PORT);
    std::string h = StepCgroup::hierarchy();
    base = h.empty() ? std::string() : h + "/quend_startd." + std::to_string(port);
    // A base that cannot be made is cleared, so that an empty string tells prepare and recover
    // that there are no control groups to use.
    if (!base.empty() && !StepCgroup::makeBase(base)) base.clear();
    // The directory is normally there from an earlier run, so EEXIST is success. Mode 0700 keeps
    // the records to the daemon's own user.
    if (!records.empty() && mkdir(records.c_str(), 0700) != 0 && errno != EEXIST) records.clear();
}

bool Startd::prepare() {
    // Children are reaped from the start.
    Process::manager->init();
    configureSlots();
    std::string base, records;
    step_places(base, records);
    if (base.empty())
        dprintfx(1, "%s: No control group hierarchy can be used; a step is its session only.\n",
                 myName());
    else
        dprintfx(1, "%s: Steps are contained in control groups under %s.\n", myName(),
                 base.c_str());
    if (records.empty())
        dprintfx(1, "%s: SPOOL is not usable: the steps are not recorded.\n", myName());
    // Recorded steps are taken back before a cycle is asked for below, so that the central manager
    // is not called on while the startd has yet to learn which steps it holds.
    steps_.recover(base, records);
    if (start_drained_) {
        steps_.setDrained(true);
        dprintfx(1, "%s: Started drained.\n", myName());
    }
    // Its free slots are for the central manager to fill.
    qd_start_cycle_notices();
    // A startd that begins drained takes no step, so it asks for no cycle.
    if (!start_drained_) qd_want_cycle();
    return true;
}

void Startd::ending() {
    // Steps get a grace period to end, and the cycle notices are stopped only after that.
    steps_.stop(StartdSteps::KILL_GRACE_MS);
    qd_stop_cycle_notices();
}

void Startd::shutdown(void* self) {
    Startd* s = static_cast<Startd*>(self);
    // The qualified name calls the base class handler directly. A plain virtual call would come
    // back to Startd::handleSigterm and start yet another thread.
    s->QdDaemon::handleSigterm();
}

// When the thread cannot be started, the base handler runs on the calling thread, so the daemon
// still ends.
void Startd::handleSigterm() {
    // The steps end on a thread of their own: this one must go on reaping
    // them.
    if (Thread::origin_thread->start(Thread::default_attrs, shutdown, this, 0, "shutdown") < 0)
        QdDaemon::handleSigterm();
}

void Startd::handleSighup() {
    QdDaemon::handleSighup();
    // Comes after the base handler, so that the slots are worked out from the configuration in
    // force once that has returned.
    configureSlots();
}

// The sender is a daemon of this machine: the master that controls it.
bool from_this_machine(const PeerIdentity& who) {
    // Compares machine objects and not names, which relies on find_by_address returning the very
    // object that local() does.
    return who.valid && QdCredential::acceptableDaemon(who) &&
           Machine::find_by_address(who.addr) == Machine::local();
}

bool sent_by_schedd(const PeerIdentity& who, const std::string& schedd) {
    // The machine is looked up by the connection's address, so the name compared below is the one
    // known here and not one the message claims. An empty schedd, meaning an unknown step, matches
    // no sender.
    QdMachine* from = who.valid ? Machine::find_by_address(who.addr) : nullptr;
    return !schedd.empty() && from && QdCredential::acceptableDaemon(who) &&
           Machine::nameCompare(from->getName().data(), schedd.c_str()) == 0;
}

StartdStateIn::StartdStateIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_STARTD_STATE_TX, s, from) {}

void StartdStateIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    StartdSteps* steps = Startd::steps();
    // A peer that could not be identified gets a default state and no error; the keyboard idle
    // time is filled in either way.
    StartdState st = steps && peer().valid ? steps->state() : StartdState();
    st.measures.keyboardIdle = qd_keyboard_idle();
    status = s && s->encode() && st.route(*s) && s->endofrecord(TRUE) ? 1 : 0;
}

StartStepIn::StartStepIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_START_STEP_TX, s, from) {}

static const char* const RECEIVED = "StartStepIn";

namespace {

// Starts step number of job for the central manager that sent it: a
// QdStartStepResult, why set when it is not taken.
int start_step(Job* job, int number, int attempt, bool from_manager, const char* from,
               std::string& why) {
    int result;
    Step* st = nullptr;
    // The loop stops at the first step with the number asked for, since st is part of its
    // condition.
    ContextList<Step>::Link* c;
    for (Step* x = job->stepList()->getFirstJobStep(c); x && !st;
         x = job->stepList()->getNextJobStep(c))
        if (x->number == number) st = x;
    StartdSteps* steps = Startd::steps();
    // The sender is judged before the step, so a request from elsewhere never reaches take. result
    // and why are set together in the refusing branches, because both go back to the sender.
    if (!from_manager) {
        why = "its sender is no central manager";
        result = QD_START_STEP_REFUSED;
    } else if (!st || !steps) {
        why = "the job has no such step";
        result = QD_START_STEP_FAILED;
    } else {
        // The start writes its record and starts its thread: the other
        // transactions go on meanwhile.
        ControlReleased released;
        result = steps->take(job, st, attempt, why);
    }
    if (result != QD_START_STEP_TAKEN)
        dprintfx(1, "%s: Step %s.%d from %s not taken: %s.\n", dprintf_command(), job->id().data(),
                 number, from, why.c_str());
    return result;
}

} // namespace

void StartStepIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    Job* job = new Job;
    // The reference is taken before anything is read, so that both ways out can drop it with
    // rel_ref. Code that goes on using the job after this handler returns must hold a reference of
    // its own.
    job->get_ref(RECEIVED);
    int number = -1, attempt = 0;
    // The order is that of the message: job, step number, attempt. A failed read sets status to 0
    // and sends no answer.
    if (!s || !job->route(*s) || !s->route(number) || !s->route(attempt)) {
        dprintfx(1, "%s: Cannot receive a step from %s.\n", dprintf_command(), from);
        job->rel_ref(RECEIVED);
        status = 0;
        return;
    }
    std::string why;
    int result = start_step(job, number, attempt, qd_sender_is_central_manager(peer()), from, why);
    job->rel_ref(RECEIVED);
    // The stream routes the library's own string type, so the reason is converted before it is
    // sent.
    string text = why.c_str();
    status = s->encode() && s->route(result) && s->route(text) && s->endofrecord(TRUE) ? 1 : 0;
}

StartStepsIn::StartStepsIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_START_STEPS_TX, s, from) {}

// Reads the whole message before it starts anything, so that a message that breaks off starts none
// of its steps. The answer then holds a result and a reason per step, in the order of the request;
// the sender matches them by position. A count of 0 is valid and gets an empty answer.
void StartStepsIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    struct Start {
        Job* job = nullptr;
        int number = -1, attempt = 0;
    };
    std::vector<Start> starts;
    int n = -1;
    // The count is checked against its limits before any job is allocated for it.
    bool read = s && s->route(n) && n >= 0 && n <= QD_MAX_STEP_UPDATES;
    for (int i = 0; read && i < n; i++) {
        starts.emplace_back();
        // Good only within this pass, since the next emplace_back may move the elements.
        Start& x = starts.back();
        x.job = new Job;
        // Taken before the job is read, so that one whose read fails is also released by the loop
        // below.
        x.job->get_ref(RECEIVED);
        read = x.job->route(*s) && s->route(x.number) && s->route(x.attempt);
    }
    std::vector<int> results;
    std::vector<string> texts;
    if (read) {
        // All steps come over one connection, so the sender is judged once for the whole message.
        bool manager = qd_sender_is_central_manager(peer());
        for (Start& x : starts) {
            std::string why;
            results.push_back(start_step(x.job, x.number, x.attempt, manager, from, why));
            texts.push_back(why.c_str());
        }
    } else {
        dprintfx(1, "%s: Cannot receive the steps from %s.\n", dprintf_command(), from);
    }
    // Runs for complete and broken messages alike. The answer needs only the copied results and
    // texts, so the jobs can go first.
    for (Start& x : starts)
        x.job->rel_ref(RECEIVED);
    if (!read) {
        status = 0;
        return;
    }
    int ok = s->encode();
    for (size_t i = 0; ok && i < results.size(); i++)
        ok = s->route(results[i]) && s->route(texts[i]);
    status = ok && s->endofrecord(TRUE) ? 1 : 0;
}

TerminateStepIn::TerminateStepIn(QdStream& s, Machine* from, int code)
    : InboundTransAction(code, s, from) {}

// One handler serves both the end and the signal code. A signal message carries one more number,
// which says whether to suspend or continue, so it is read only for that code.
void TerminateStepIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string id;
    int what = -1;
    bool signal = code == QD_SIGNAL_STEP_TX;
    if (!s || !s->route(id) || (signal && !s->route(what))) {
        status = 0;
        return;
    }
    StartdSteps* steps = Startd::steps();
    const PeerIdentity& who = peer();
    // The schedd that keeps the step, or a central manager.
    std::string schedd = steps ? steps->scheddOf(id.data()) : std::string();
    bool schedd_sent = sent_by_schedd(who, schedd);
    // Above 0 the order was carried out, 0 means the step is not here, and -1 means it was
    // refused. The empty schedd must be tested first: it also covers a missing steps object, which
    // the later branches use without a test.
    int answer;
    if (schedd.empty())
        answer = 0;
    else if (!schedd_sent && !qd_sender_is_central_manager(who))
        answer = -1;
    else if (!signal)
        answer = steps->terminate(id.data());
    else if (what == QD_SUSPEND_STEP || what == QD_CONTINUE_STEP)
        answer = steps->suspend(id.data(), what == QD_SUSPEND_STEP);
    else
        answer = -1;
    const char* order = !signal ? "end" : what == QD_SUSPEND_STEP ? "suspend" : "continue";
    dprintfx(1, "%s: Request to %s step %s: %s.\n", dprintf_command(), order, id.data(),
             answer > 0   ? "done"
             : answer < 0 ? "refused, its sender may not"
                          : "not here");
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
