/*
 * Passes word that a scheduling cycle is wanted from one daemon to the central manager. On the
 * sending side, qd_want_cycle sets a flag under the mutex of notices, and the thread running body
 * wakes, clears it and tries the configured central managers in turn. On the receiving side,
 * CycleNoticeIn checks the peer, calls the registered answerer and replies with 1 or 0.
 * qd_start_cycle_notices has to come first, since requests made while no thread is running are
 * dropped.
 */
#include "common/CycleNotice.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "api/ScheddCommand.h"
#include "common/StartdMachines.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "core/TransactionCodes.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

CycleNoticeOut::CycleNoticeOut() : OutboundTransAction(QD_CYCLE_NOTICE_TX, QD_STREAM_SOCKET) {}

void CycleNoticeOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->endofrecord(TRUE) && s->decode() && s->route(answer_) ? 1 : 0;
}

CycleNoticeIn::CycleNoticeIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_CYCLE_NOTICE_TX, s, from) {}

void CycleNoticeIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    if (!s) {
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer = 0;
    if (qd_sender_is_schedd(who) || qd_sender_startd(who)) {
        if (Answerer a = answerer<Answerer>()) a();
        answer = 1;
    } else {
        dprintfx(1, "%s: Refused a cycle notice from %s: its sender is no schedd or startd.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?");
    }
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}

namespace {

// Kept for the life of the process: the thread may outlive a stop.
struct Notices {
    std::mutex m;
    std::condition_variable cv;
    bool wanted = false, running = false, stopped = false;
};
Notices* notices = new Notices;

// The first central manager of the configuration that takes the notice.
void send_notice() {
    // The names are copied under the lock, so the configuration is not held locked during the
    // network calls below.
    SemaphoreConfig::readLock("qd_cycle_notice");
    QdConfig* c = QdNetProcess::theConfig;
    std::vector<std::string> cms = c ? c->cluster()->centralManagers() : std::vector<std::string>();
    SemaphoreConfig::unlock("qd_cycle_notice");
    for (const std::string& name : cms) {
        QdMachine* m = Machine::find_machine(name.c_str());
        if (!m) continue;
        CycleNoticeOut t;
        string err;
        // A failed transaction or an answer other than 1 moves on to the next manager; if none
        // accepts, the notice is dropped.
        if (m->sendTransaction(QD_NEGOTIATOR_PORT, &t, err) && t.answer() == 1) return;
    }
}

void body(void*) {
    std::unique_lock<std::mutex> g(notices->m);
    while (!notices->stopped) {
        notices->cv.wait(g, [] { return notices->wanted || notices->stopped; });
        if (notices->stopped) break;
        // Cleared before the send, not after it: three calls to qd_want_cycle during one send set
        // the flag again and lead to one further notice.
        notices->wanted = false;
        g.unlock();
        send_notice();
        g.lock();
    }
    notices->running = false;
}

} // namespace

void qd_start_cycle_notices() {
    std::lock_guard<std::mutex> g(notices->m);
    if (notices->running) return;
    notices->stopped = false;
    notices->running = true;
    if (Thread::origin_thread->start(Thread::default_attrs, body, nullptr, 0, "cycle notices") <
        0) {
        notices->running = false;
        dprintfx(1, "%s: Cannot start the thread of the cycle notices.\n", dprintf_command());
    }
}

void qd_want_cycle() {
    std::lock_guard<std::mutex> g(notices->m);
    if (!notices->running || notices->wanted) return;
    notices->wanted = true;
    notices->cv.notify_all();
}

void qd_stop_cycle_notices() {
    std::lock_guard<std::mutex> g(notices->m);
    // Does not wait for the thread, which leaves its loop once any send under way has returned.
    notices->stopped = true;
    notices->cv.notify_all();
}
