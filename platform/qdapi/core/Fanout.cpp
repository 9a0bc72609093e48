/*
 * Runs one transaction per machine in parallel and gathers the outcomes until a deadline.
 * qd_start_all hands each item to a worker, which stores its outcome in the shared round and
 * counts remaining down. qd_wait_all wakes when that count is zero or the time is up, then copies
 * the outcomes into the items. Item and outcome are matched by index alone, so both calls need the
 * same items in the same order.
 */
#include "core/Fanout.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/TransAction.h"
#include "support/Thread.h"

namespace {

struct Outcome {
    bool done = false;
    int sent = 0;
    string why;
};

// Shared by the caller and the workers, so that a worker that outlives the
// caller's wait still has somewhere to put its result.
struct Round {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Outcome> outcomes;
    size_t remaining = 0;
};

struct Work {
    std::shared_ptr<Round> round;
    size_t index;
    QdMachine* machine;
    QD_PortKind port;
    OutboundTransAction* t;
};

const char* const WORK_REF = "qd_send_all";

void run(Work* w) {
    string why;
    int sent = w->machine->sendTransaction(w->port, w->t, why);
    {
        // The lock covers only the outcome and the count, and is released before the waiter is
        // woken.
        std::lock_guard<std::mutex> g(w->round->m);
        Outcome& o = w->round->outcomes[w->index];
        o.done = true;
        o.sent = sent;
        o.why = why;
        w->round->remaining--;
    }
    w->round->cv.notify_all();
    w->t->rel_ref(WORK_REF);
    delete w;
}

void body(void* arg) {
    run(static_cast<Work*>(arg));
}

} // namespace

struct FanoutRound : Round {};

QdDeadline qd_query_deadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(QD_QUERY_ANSWER_MS);
}

int qd_ms_left(QdDeadline deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    // A deadline that passed 30 ms ago gives 0, not -30.
    return left > 0 ? (int)left : 0;
}

std::shared_ptr<FanoutRound> qd_start_all(std::vector<FanoutItem>& items) {
    auto round = std::make_shared<FanoutRound>();
    round->outcomes.resize(items.size());
    // The full count is set before any worker starts, so an early finisher cannot bring it to
    // zero.
    round->remaining = items.size();
    for (size_t i = 0; i < items.size(); i++) {
        FanoutItem& it = items[i];
        // Taken before the start, since the worker may finish and release it at once.
        it.t->get_ref(WORK_REF);
        Work* w = new Work{round, i, it.machine, it.port, it.t};
        string name = string("ask ") + it.machine->getName();
        // Without a thread of its own the transaction runs here.
        if (Thread::origin_thread->start(Thread::default_attrs, body, w, 0, name.data()) < 0) {
            bool had = Thread::hasControl();
            run(w);
            if (had) Thread::gainControl();
        }
    }
    return round;
}

void qd_wait_all(FanoutRound& round, std::vector<FanoutItem>& items, QdDeadline deadline) {
    bool had = Thread::hasControl();
    Thread::loseControl();
    {
        std::unique_lock<std::mutex> g(round.m);
        round.cv.wait_until(g, deadline, [&] { return round.remaining == 0; });
        // Copied under the lock because late workers may still be writing. An outcome that arrives
        // afterwards stays in the round and never reaches the items.
        for (size_t i = 0; i < items.size(); i++) {
            const Outcome& o = round.outcomes[i];
            items[i].sent = o.done ? o.sent : 0;
            items[i].why = o.done ? o.why : string("no answer within the time allowed");
        }
    }
    if (had) Thread::gainControl();
}

void qd_send_all(std::vector<FanoutItem>& items, QdDeadline deadline) {
    std::shared_ptr<FanoutRound> round = qd_start_all(items);
    qd_wait_all(*round, items, deadline);
}

void qd_send_all(std::vector<FanoutItem>& items, int timeout_ms) {
    qd_send_all(items, std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms));
}
