/*
 * Serves two kinds of transaction at the central manager: users' requests to query, save or reset
 * the fair-share history, and schedds' reports of what a step used. Both handlers decode the
 * message, check the sender, copy the settings they need under the configuration lock and work on
 * one shared ledger. qd_start_fair_share must have made that ledger before either handler uses it,
 * as neither tests the pointer.
 */
#include "negotiator/FairShareService.h"

#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "api/FairShare.h"
#include "api/FairShareTx.h"
#include "api/ScheddCommand.h"
#include "core/Admin.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "negotiator/FairShareLedger.h"
#include "negotiator/ManagerSpool.h"
#include "support/Dprintf.h"
#include "support/Semaphore.h"
#include "support/Thread.h"

namespace {

std::unique_ptr<FairShareLedger> ledger;

// The steps counted last: a schedd that tries a report again (its answer
// lost) is not counted twice.
class RecentSteps {
  public:
    // false when step was counted already.
    bool take(const std::string& step) {
        // The set tells whether a step is known and the deque which one came first, so both must
        // change together under lock_. The 10001st new step pushes out the first, which bounds the
        // memory used.
        std::lock_guard<std::mutex> g(lock_);
        if (!seen_.insert(step).second) return false;
        order_.push_back(step);
        if (order_.size() > LIMIT) {
            seen_.erase(order_.front());
            order_.pop_front();
        }
        return true;
    }

  private:
    static constexpr size_t LIMIT = 10000;
    std::mutex lock_;
    std::set<std::string> seen_;
    std::deque<std::string> order_;
};
RecentSteps recent;

// What the request needs of the configuration, read under its lock.
struct Settings {
    QdFairShareConfig fs;
    // Stays false without a configuration or a user name.
    bool admin = false;
};

// Returns copies so that the handlers can do their file work without holding the configuration
// lock. A usage report passes a null user because it needs no administrator.
Settings settings(const char* user) {
    Settings s;
    SemaphoreConfig::readLock("FairShareRequestIn::do_command");
    if (QdConfig* c = QdNetProcess::theConfig) {
        s.fs = QdFairShareConfig::of(c->cluster());
        s.admin = user && qd_user_is_administrator(c->cluster(), user);
    }
    SemaphoreConfig::unlock("FairShareRequestIn::do_command");
    return s;
}

// An unknown operation also reads "query" here, so the name is fit for log lines only.
const char* operation_name(int op) {
    return op == QD_FAIR_SHARE_OP_SAVE ? "save" : op == QD_FAIR_SHARE_OP_RESET ? "reset" : "query";
}

} // namespace

void qd_start_fair_share() {
    SemaphoreConfig::readLock("qd_start_fair_share");
    QdConfig* c = QdNetProcess::theConfig;
    std::string spool = qd_manager_spool(c ? c->cluster() : nullptr);
    std::string file = !spool.empty() ? spool + "/fair_share" : "";
    SemaphoreConfig::unlock("qd_start_fair_share");
    if (file.empty())
        dprintfx(1,
                 "%s: Neither CENTRAL_MANAGER_SPOOL nor SPOOL is set; the fair-share history is "
                 "not kept.\n",
                 dprintf_command());
    // An empty file name still gives a working ledger. A failed load is only logged as well, so
    // queries and reports go on with a history that starts empty.
    ledger = std::make_unique<FairShareLedger>(file);
    std::string why;
    if (!ledger->load(why))
        dprintfx(1, "%s: Cannot take up the fair-share history: %s.\n", dprintf_command(),
                 why.c_str());
}

FairShareRequestIn::FairShareRequestIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_FAIR_SHARE_TX, s, m) {}

void FairShareRequestIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    FairShareRequest r;
    if (!s || !r.route(*s)) {
        dprintfx(1, "%s: Cannot receive a fair-share request from %s.\n", dprintf_command(),
                 sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    // The administrator right is looked up for the user of the peer identity, not for the name
    // that the request carries.
    Settings cfg = settings(who.user.data());
    int result = QD_FAIR_SHARE_DONE;
    std::string text;
    QdFairShareStats stats;
    long now = (long)std::time(nullptr);
    const char* from = sender ? sender->getName().data() : "?";
    // The order of the tests matters: first the claimed user, then whether fair share is in use,
    // then queries, which need no administrator, and last the right to save or reset.
    if (!claimIsSender(r.user.data())) {
        dprintfx(1,
                 "%s: Refused a fair-share %s from %s: it names user \"%s\" but was sent by uid "
                 "%d (%s).\n",
                 dprintf_command(), operation_name(r.operation), from, r.user.data(), (int)who.uid,
                 who.user.data());
        result = QD_FAIR_SHARE_FORGED;
        text = "Quend_negotiator refused the request: it names a user who did not send it.";
    } else if (cfg.fs.totalShares <= 0) {
        result = QD_FAIR_SHARE_NOT_ENABLED;
        text = "Fair share scheduling is not enabled (FAIR_SHARE_TOTAL_SHARES).";
    } else if (!cfg.fs.backfill) {
        result = QD_FAIR_SHARE_NOT_BACKFILL;
        text = "Fair share scheduling needs the BACKFILL scheduler.";
    } else if (r.operation == QD_FAIR_SHARE_OP_QUERY) {
        ledger->stats(cfg.fs, now, r.users, r.groups, stats);
    } else if (r.operation != QD_FAIR_SHARE_OP_SAVE && r.operation != QD_FAIR_SHARE_OP_RESET) {
        result = QD_FAIR_SHARE_FAILED;
        text = "The fair-share operation is not known.";
    } else if (!cfg.admin) {
        dprintfx(1, "%s: Refused a fair-share %s of %s on %s: not an administrator.\n",
                 dprintf_command(), operation_name(r.operation), who.user.data(), from);
        result = QD_FAIR_SHARE_NOT_ADMIN;
    } else {
        std::string why, path;
        if (r.operation == QD_FAIR_SHARE_OP_SAVE) {
            result = ledger->save(r.path.data(), now, cfg.fs.intervalHours, path, why);
            text = result == 0 ? "The fair share history was saved in " + path + "."
                               : "The fair share history was not saved: " + why + ".";
        } else {
            result = ledger->reset(r.path.data(), why);
            text = result == 0 ? "" : "The fair share history was not reset: " + why + ".";
        }
        dprintfx(1, "%s: Fair-share %s of %s on %s%s%s: %s\n", dprintf_command(),
                 operation_name(r.operation), who.user.data(), from, r.path.empty() ? "" : " for ",
                 r.path.data(),
                 result == 0 ? (text.empty() ? "done." : text.c_str()) : text.c_str());
    }
    string answer_text(text.c_str());
    // The receiver has to read result, statistics and text in this order. Statistics go out only
    // for a query with result 0, so a refused query carries none. The chain stops at the first
    // failure, which leaves status 0.
    status = s->encode() && s->route(result) &&
                     (r.operation != QD_FAIR_SHARE_OP_QUERY || result != 0 || stats.route(*s)) &&
                     s->route(answer_text) && s->endofrecord(TRUE)
                 ? 1
                 : 0;
}

FairShareUsageIn::FairShareUsageIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_FAIR_SHARE_USAGE_TX, s, m) {}

void FairShareUsageIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    FairShareUsage u;
    if (!s || !u.route(*s)) {
        dprintfx(1, "%s: Cannot receive the usage of a step from %s.\n", dprintf_command(),
                 sender ? sender->getName().data() : "?");
        status = 0;
        return;
    }
    // 0 tells the schedd that the report was refused, 1 that the usage is counted, now or earlier.
    int answer = 0;
    if (!qd_sender_is_schedd(peer())) {
        dprintfx(1, "%s: Refused the usage of step %s from %s: its sender is no schedd.\n",
                 dprintf_command(), u.step.data(), sender ? sender->getName().data() : "?");
    } else if (!recent.take(u.step.data())) {
        dprintfx(1, "%s: The usage of step %s was counted already.\n", dprintf_command(),
                 u.step.data());
        answer = 1;
    } else {
        // The step is marked in recent before the ledger changes, so of two equal reports that
        // arrive together just one is added.
        Settings cfg = settings(nullptr);
        std::string why;
        // The ledger writes its file under its own lock.
        ControlReleased released;
        // add counts the usage in memory even when the file cannot be written, so a failure is
        // logged and the answer is still 1.
        if (!ledger->add(u.owner.data(), u.group.data(), u.cpu, u.coreSpan != 0,
                         (long)std::time(nullptr), cfg.fs.intervalHours, why))
            dprintfx(1, "%s: The fair-share history is not kept: %s.\n", dprintf_command(),
                     why.c_str());
        dprintfx(1, "%s: Step %s of %s (group %s) used %.2f CPU seconds.\n", dprintf_command(),
                 u.step.data(), u.owner.data(), u.group.data(), u.cpu);
        answer = 1;
    }
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
