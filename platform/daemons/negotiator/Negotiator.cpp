#include "negotiator/Negotiator.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/JobCommandTx.h"
#include "api/RunScheduler.h"
#include "common/MasterOrders.h"
#include "core/Admin.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "negotiator/ClassQueries.h"
#include "negotiator/Dispatch.h"
#include "negotiator/FairShareService.h"
#include "negotiator/JobView.h"
#include "negotiator/MachineQueries.h"
#include "negotiator/Reservations.h"
#include "support/Dprintf.h"
#include "support/Printer.h"
#include "support/QdError.h"
#include "support/Semaphore.h"
#include "support/Thread.h"
#include "support/Version.h"

Negotiator::Negotiator() = default;
Negotiator::~Negotiator() {
    delete commandTable;
}

void Negotiator::initCommandTable() {
    commandTable = new CommandTable(236);
    commandTable->set(QD_RUN_SCHEDULER_TX, "RunScheduler",
                      CommandDriver<RunSchedulerCommandIn>::run);
    qd_register_job_commands(commandTable);
    qd_register_job_view(commandTable);
    negotiator_serve_machine_queries(commandTable);
    negotiator_serve_class_queries(commandTable);
    qd_register_fair_share(commandTable);
    qd_serve_reservations(commandTable);
    MasterOrders orders;
    orders.flush = [](const std::string& machine) {
        // The master of the machine checked its administrator; the schedds
        // are asked in the name of the cluster's first one.
        PeerIdentity admin;
        SemaphoreConfig::readLock("Negotiator::flush");
        const char* names = theConfig ? theConfig->cluster()->value("QUEND_ADMIN") : nullptr;
        std::string first = names ? names : "";
        SemaphoreConfig::unlock("Negotiator::flush");
        first = first.substr(0, first.find_first_of(" \t,"));
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (first.empty() || getpwnam_r(first.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) {
            dprintfx(1, "%s: Flush of %s refused: no administrator is configured.\n",
                     dprintf_command(), machine.c_str());
            return;
        }
        admin.valid = 1;
        admin.uid = res->pw_uid;
        admin.gid = res->pw_gid;
        admin.user = first.c_str();
        dprintfx(1, "%s: Flush of %s: its steps are vacated.\n", dprintf_command(),
                 machine.c_str());
        qd_flush_machine(machine.c_str(), admin);
    };
    qd_serve_master_orders(commandTable, orders);
}

bool Negotiator::prepare() {
    qd_start_fair_share();
    std::string why;
    if (!qd_open_reservations(theConfig->cluster()->value("SPOOL"), why)) {
        dprintfx(1, "%s: Cannot open the reservations: %s\n", myName(), why.c_str());
        return false;
    }
    qd_start_dispatching();
    return true;
}

void Negotiator::ending() {
    qd_stop_dispatching();
    qd_close_reservations();
}

void Negotiator::handleSighup() {
    QdDaemon::handleSighup();
    qd_reconfigure_dispatching();
}

void Negotiator::runScheduler() {
    long n = ++cycles_;
    dprintfx(1, "%s: Scheduling cycle %ld run on request.\n", myName(), n);
    qd_dispatch_now();
}

RunSchedulerCommandIn::RunSchedulerCommandIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_RUN_SCHEDULER_TX, s, m) {}

void RunSchedulerCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string user;
    if (!s || !s->route(user)) {
        dprintfx(1, "%s: Cannot receive the user of a run-scheduler request from %s.\n",
                 dprintf_command(), sender->getName().data());
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer;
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
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
