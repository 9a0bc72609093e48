/*
 * Runs the central manager's daemon: it ties each transaction code of the negotiator's port to the
 * code that answers it, and brings the scheduling services up and down in a fixed order. Fair
 * share and reservations are ready before dispatching starts, and the cluster is told of the
 * manager only after that. A request to run the scheduler goes through its own transaction, which
 * checks who is asking before it triggers a cycle.
 */
#include "negotiator/Negotiator.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/ClassQueryTx.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "api/JobQueryTx.h"
#include "api/MachineQueryTx.h"
#include "api/QdQueryCluster.h"
#include "api/QdQueryCoreSpan.h"
#include "api/ReservationTx.h"
#include "api/RunScheduler.h"
#include "common/CycleNotice.h"
#include "common/MasterOrders.h"
#include "common/RegionTx.h"
#include "core/Admin.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/ManagerTx.h"
#include "negotiator/ClassQueries.h"
#include "negotiator/CoreSpanService.h"
#include "negotiator/Dispatch.h"
#include "negotiator/FairShareService.h"
#include "negotiator/JobView.h"
#include "negotiator/MachineQueries.h"
#include "negotiator/ManagerSpool.h"
#include "negotiator/RegionReports.h"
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

// A flush of a machine's master: its running steps are vacated.
static void flush_order(const std::string& machine) {
    // The master of the machine checked its administrator; the schedds
    // are asked in the name of the cluster's first one.
    PeerIdentity admin;
    // The value points into the configuration, so it is copied into first before the lock is given
    // up. The user lookup and the flush then run without the lock.
    SemaphoreConfig::readLock("Negotiator::flush");
    QdConfig* config = QdNetProcess::theConfig;
    const char* names = config ? config->cluster()->value("QUEND_ADMIN") : nullptr;
    std::string first = names ? names : "";
    SemaphoreConfig::unlock("Negotiator::flush");
    // Keeps the text before the first blank, tab or comma: "ops1, ops2" gives "ops1". Without a
    // separator the whole value is kept, and a value that begins with one gives an empty name,
    // which is refused below.
    first = first.substr(0, first.find_first_of(" \t,"));
    struct passwd pw, *res = nullptr;
    char buf[4096];
    // getpwnam_r returns 0 for an unknown user as well and then leaves res null, so both have to
    // be tested. The reentrant form keeps its strings in buf rather than in storage shared between
    // threads.
    if (first.empty() || getpwnam_r(first.c_str(), &pw, buf, sizeof buf, &res) != 0 || !res) {
        dprintfx(1, "%s: Flush of %s refused: no administrator is configured.\n", dprintf_command(),
                 machine.c_str());
        return;
    }
    // The identity is put together from the password entry and not received from a peer, so that
    // the vacate order carries the administrator's uid and gid.
    admin.valid = 1;
    admin.uid = res->pw_uid;
    admin.gid = res->pw_gid;
    admin.user = first.c_str();
    dprintfx(1, "%s: Flush of %s: its steps are vacated.\n", dprintf_command(), machine.c_str());
    qd_flush_machine(machine.c_str(), admin);
}

// Builds the dispatch table of the port. The job commands share one handler, and the template
// arguments give each its code and parameter type, so the code in the template and the one passed
// beside it must agree. An entry without a function names only its transaction class; for
// RunScheduler the work is in RunSchedulerCommandIn::do_command.
void Negotiator::initCommandTable() {
    // The transactions of the negotiator's port: code, name, transaction,
    // and what the daemon answers with.
    commandTable = new CommandTable(236);
    commandTable->serve({
        qd_served<JobCommandInOf<QD_CANCEL_JOBS_TX, QdCancelParms>>(QD_CANCEL_JOBS_TX, "CancelJobs",
                                                                    negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_HOLD_JOBS_TX, QdHoldParms>>(QD_HOLD_JOBS_TX, "HoldJobs",
                                                                negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_PRIO_JOBS_TX, QdPrioParms>>(QD_PRIO_JOBS_TX, "PrioJobs",
                                                                negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_FAVOR_JOBS_TX, QdFavorjobParms>>(QD_FAVOR_JOBS_TX, "FavorJobs",
                                                                     negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_FAVOR_USERS_TX, QdFavoruserParms>>(
            QD_FAVOR_USERS_TX, "FavorUsers", negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_FORCE_HOSTS_DOWN_TX, QdCancelHostsParms>>(
            QD_FORCE_HOSTS_DOWN_TX, "ForceHostsDown", negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_PREEMPT_JOBS_TX, QdPreemptParms>>(
            QD_PREEMPT_JOBS_TX, "PreemptJobs", negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_MODIFY_JOBS_TX, QdModifyParms>>(QD_MODIFY_JOBS_TX, "ModifyJobs",
                                                                    negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_MOVE_JOB_TX, QdMoveJobParms>>(QD_MOVE_JOB_TX, "MoveJob",
                                                                  negotiator_apply_job_command),
        qd_served<JobCommandInOf<QD_BIND_JOBS_TX, QdBindParms>>(QD_BIND_JOBS_TX, "BindJobs",
                                                                negotiator_apply_job_command),
        qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", negotiator_answer_jobs),
        qd_served<NameScheddIn>(QD_NAME_SCHEDD_TX, "NameSchedd"),
        qd_served<MachineQueryIn>(QD_QUERY_MACHINES_TX, "QueryMachines",
                                  negotiator_answer_machines),
        qd_served<ClassQueryIn>(QD_QUERY_CLASSES_TX, "QueryClasses", negotiator_answer_classes),
        qd_served<FairShareRequestIn>(QD_FAIR_SHARE_TX, "FairShare"),
        qd_served<FairShareUsageIn>(QD_FAIR_SHARE_USAGE_TX, "FairShareUsage"),
        qd_served<ClusterQueryIn>(QD_QUERY_CLUSTER_TX, "QueryCluster", negotiator_answer_cluster),
        qd_served<CoreSpanQueryIn>(QD_QUERY_CORE_SPAN_TX, "QueryCoreSpan",
                                   negotiator_answer_core_span),
        qd_served<RunSchedulerCommandIn>(QD_RUN_SCHEDULER_TX, "RunScheduler"),
        qd_served<CycleNoticeIn>(QD_CYCLE_NOTICE_TX, "CycleNotice", qd_dispatch_soon),
        qd_served<RegionReportIn>(QD_REGION_REPORT_TX, "RegionReport",
                                  negotiator_take_region_report),
        qd_served<DownMachinesIn>(QD_DOWN_MACHINES_TX, "DownMachines", negotiator_down_machines),
        qd_served<ReservationInOf<QD_MAKE_RESERVATION_TX>>(
            QD_MAKE_RESERVATION_TX, "MakeReservation", negotiator_answer_reservation),
        qd_served<ReservationInOf<QD_CHANGE_RESERVATION_TX>>(
            QD_CHANGE_RESERVATION_TX, "ChangeReservation", negotiator_answer_reservation),
        qd_served<ReservationInOf<QD_REMOVE_RESERVATION_TX>>(
            QD_REMOVE_RESERVATION_TX, "RemoveReservation", negotiator_answer_reservation),
        qd_served<ReservationInOf<QD_QUERY_RESERVATIONS_TX>>(
            QD_QUERY_RESERVATIONS_TX, "QueryReservations", negotiator_answer_reservation),
        // The master's orders.
        qd_served<MasterOrderIn<QD_FLUSH_TX>>(QD_FLUSH_TX, "FlushCommand", flush_order),
    });
    // Adds the orders common to the daemons to the same table, after the negotiator's own.
    commandTable->serve(qd_every_daemon_orders());
}

// False means the reservations could not be opened. The return then comes before dispatching and
// the announcement, so no steps are matched without reservations and the cluster is not told of a
// manager that did not come up.
bool Negotiator::prepare() {
    qd_start_fair_share();
    std::string why;
    if (!qd_open_reservations(qd_manager_spool(theConfig->cluster()).c_str(), why)) {
        dprintfx(1, "%s: Cannot open the reservations: %s\n", myName(), why.c_str());
        return false;
    }
    qd_start_dispatching();
    // The master of this machine tells the cluster that the central
    // manager runs here.
    qd_announce_manager(QD_CM_NOTIFY_TX);
    return true;
}

// Dispatching stops first, so that the reservations are closed only after their user has been told
// to stop. This is the reverse of the order in prepare.
void Negotiator::ending() {
    qd_stop_dispatching();
    qd_close_reservations();
}

// The base class handles the signal first, so the dispatcher is reconfigured from the state that
// leaves behind.
void Negotiator::handleSighup() {
    QdDaemon::handleSighup();
    qd_reconfigure_dispatching();
}

void Negotiator::runScheduler() {
    // The incremented value is kept in a local, so that two requests at the same time each log
    // their own number. The counter covers cycles run on request, not those the dispatcher starts
    // by itself.
    long n = ++cycles_;
    dprintfx(1, "%s: Scheduling cycle %ld run on request.\n", myName(), n);
    qd_dispatch_now();
}

RunSchedulerCommandIn::RunSchedulerCommandIn(QdStream& s, Machine* m)
    : InboundTransAction(QD_RUN_SCHEDULER_TX, s, m) {}

// Reads the claimed user, checks the sender in two steps and sends back one answer code. A request
// that cannot be read gets no answer and sets status to 0.
void RunSchedulerCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    string user;
    // A stream that is not a NetStream gives a null pointer from the cast and ends here as well.
    if (!s || !s->route(user)) {
        dprintfx(1, "%s: Cannot receive the user of a run-scheduler request from %s.\n",
                 dprintf_command(), sender->getName().data());
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    int answer;
    // The name in the message is only a claim and must fit the identity of the connection. The
    // administrator check after it uses the peer's user, not the name that was sent.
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
        // Called before the reply goes out, so the requester hears back only after runScheduler
        // has returned.
        if (Negotiator* n = dynamic_cast<Negotiator*>(NetProcess::theNetProcess)) n->runScheduler();
        answer = QD_RUN_SCHEDULER_DONE;
    }
    // Status tells whether the reply was delivered, not whether the request was granted: a refusal
    // that is sent completely also gives 1.
    status = s->encode() && s->route(answer) && s->endofrecord(TRUE) ? 1 : 0;
}
