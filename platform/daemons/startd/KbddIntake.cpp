/*
 * Keeps the last keyboard idle time reported by a daemon of this machine and ages it on request.
 * KeyboardIdleIn stores the value, qd_keyboard_idle reads it, and two atomics carry it between
 * them without a lock.
 */
#include "startd/KbddIntake.h"

#include <time.h>

#include <atomic>

#include "api/KbddTx.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/NetStream.h"
#include "startd/Startd.h"
#include "support/Dprintf.h"

static std::atomic<long> reported_idle{-1};
static std::atomic<long> reported_at{0};

static long monotonic_seconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec;
}

int qd_keyboard_idle() {
    long idle = reported_idle.load();
    if (idle < 0) return 0;
    // An idle time of 100 reported 20 seconds ago gives 120.
    long aged = idle + (monotonic_seconds() - reported_at.load());
    return aged > 0x7fffffffL ? 0x7fffffff : (int)aged;
}

KeyboardIdleIn::KeyboardIdleIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_KEYBOARD_IDLE_TX, s, from) {}

void KeyboardIdleIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int idle = 0;
    if (!s || !s->route(idle)) {
        status = 0;
        return;
    }
    if (!from_this_machine(peer())) {
        dprintfx(1, "%s: A keyboard idle time from %s is refused: not a daemon of this machine.\n",
                 dprintf_command(), sender ? sender->getName().data() : "?");
        return;
    }
    if (idle < 0) idle = 0;
    // Stored before the idle time, while the reader loads the idle time first; the first report is
    // thus never aged from time zero.
    reported_at = monotonic_seconds();
    reported_idle = idle;
}
