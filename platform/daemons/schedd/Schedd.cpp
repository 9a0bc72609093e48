/*
 * Runs the daemon around one JobQueue and answers the transactions sent to it. The command table
 * ties transaction codes to classes and answer functions, and those shown here reach the queue
 * through the static queue method. Their calls into the queue run with ControlReleased in scope,
 * because the queue locks for itself. Startup opens the store, starts the recording of steps,
 * loads the jobs and only then starts what works on them, and ending stops these helpers before
 * the queue. The drained flag links the master's orders with submissions and the state answer.
 */
#include "schedd/Schedd.h"

#include <atomic>
#include <cstring>
#include <string>

#include "api/CtlParms.h"
#include "api/JobCommandTx.h"
#include "api/JobQueryTx.h"
#include "api/QdQueryMulticlusters.h"
#include "api/ScheddCommand.h"
#include "api/SubmitTx.h"
#include "common/CycleNotice.h"
#include "common/JobCounts.h"
#include "common/JobPrivacy.h"
#include "common/MasterOrders.h"
#include "common/QueueChanges.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/NetStream.h"
#include "core/TransactionCodes.h"
#include "model/Job.h"
#include "schedd/ScheddCkpt.h"
#include "schedd/ScheddReconcile.h"
#include "schedd/ScheddSteps.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

Schedd::Schedd() = default;
Schedd::~Schedd() {
    delete commandTable;
}

// Null when the process is no Schedd, or when its queue is not made yet or was dropped after a
// failed load, so callers have to test it. The pointer is only lent.
JobQueue* Schedd::queue() {
    Schedd* s = dynamic_cast<Schedd*>(NetProcess::theNetProcess);
    return s ? s->queue_.get() : nullptr;
}

static int answer_query(const JobQueryRequest& r, const PeerIdentity& who, JobQueryAnswer& a) {
    // The queue has its own lock: the other transactions go on meanwhile.
    ControlReleased released;
    JobQueue* q = Schedd::queue();
    if (!q) return 0;
    // The short form carries nothing that privacy hides.
    if (r.form == JobQueryRequest::LISTING) {
        q->select(r, a.records);
        return (int)a.records.count();
    }
    q->select(r, a.jobs, qd_job_query_reference);
    // Built once from the asker's identity and then applied to each job before the answer is sent.
    JobPrivacy privacy(who, qd_sender_is_central_manager(who));
    for (Job* j : a.jobs)
        privacy.apply(*j);
    return (int)a.jobs.size();
}

static void answer_changes(long epoch, long since, QueueChanges& out) {
    ControlReleased released;
    // Without a queue the answer keeps the values it came with.
    if (JobQueue* q = Schedd::queue()) q->changes(epoch, since, out);
}

static void answer_counts(ScheddJobCounts& out) {
    ControlReleased released;
    if (JobQueue* q = Schedd::queue()) q->counts(out);
}

// A drained schedd takes no new job; the jobs it holds go on.
static std::atomic<bool> drained{false};

// Serves both the drain and the resume order, told apart by the argument. The flag lives in memory
// only and is false when the process starts.
static void drain_order(bool drain) {
    drained = drain;
    dprintfx(1, "%s: %s\n", dprintf_command(),
             drain ? "Drained: no job is taken until it is resumed."
                   : "Resumed: jobs are taken again.");
}

namespace {
class ScheddStateIn : public InboundTransAction {
  public:
    ScheddStateIn(QdStream& s, Machine* m) : InboundTransAction(QD_SCHEDD_STATE_TX, s, m) {}
    void do_command() override {
        NetStream* s = dynamic_cast<NetStream*>(stream);
        int st = drained ? QD_SCHEDD_DRAINED : QD_SCHEDD_AVAIL;
        // The chain stops at the first failure, so status is 1 only when the whole record went
        // out.
        status = s && s->encode() && s->route(st) && s->endofrecord(TRUE) ? 1 : 0;
    }
};
} // namespace

void Schedd::initCommandTable() {
    // The transactions of the schedd's port: code, name, transaction, and
    // what the daemon answers with.
    commandTable = new CommandTable(236);
    // Entries with a function as last argument have their answer worked out by it; the others do
    // all the work in their own class.
    commandTable->serve({
        qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", answer_query),
        qd_served<SubmitJobIn>(QD_SUBMIT_JOB_TX, "SubmitJob"),
        qd_served<ScheddJobCommandIn>(QD_SCHEDD_JOB_COMMAND_TX, "ScheddJobCommand"),
        qd_served<StepUpdateIn>(QD_STEP_UPDATE_TX, "StepUpdate"),
        qd_served<StepUpdatesIn>(QD_STEP_UPDATES_TX, "StepUpdates"),
        qd_served<QueueChangesIn>(QD_QUEUE_CHANGES_TX, "QueueChanges", answer_changes),
        qd_served<JobCountsIn>(QD_JOB_COUNTS_TX, "JobCounts", answer_counts),
        qd_served<MovedJobIn>(QD_MOVED_JOB_TX, "MovedJob"),
        qd_served<MulticlusterQueryIn>(QD_QUERY_MULTICLUSTER_TX, "QueryMulticluster"),
        qd_served<ScheddStateIn>(QD_SCHEDD_STATE_TX, "ScheddState"),
        qd_served<CkptRequestIn>(QD_CKPT_REQUEST_TX, "CkptRequest", schedd_answer_ckpt_request),
        qd_served<CkptResultIn>(QD_CKPT_RESULT_TX, "CkptResult", schedd_answer_ckpt_result),
        // The master's orders.
        qd_served<MasterOrderIn<QD_DRAIN_TX>>(QD_DRAIN_TX, "DrainCommand", drain_order),
        qd_served<MasterOrderIn<QD_RESUME_TX>>(QD_RESUME_TX, "ResumeCommand", drain_order),
    });
    commandTable->serve(qd_every_daemon_orders());
}

// The argument is the queue that prepare passes to the thread, so the queue must outlive it.
static void run_deferrals(void* q) {
    static_cast<JobQueue*>(q)->runDeferrals();
}

bool Schedd::prepare() {
    const char* spool = theConfig->cluster()->value("SPOOL");
    if (!spool || !*spool) {
        dprintfx(1, "%s: SPOOL is not set in the configuration; the job queue has no place.\n",
                 myName());
        return false;
    }
    std::string why;
    std::string path = std::string(spool) + "/job_queue.db";
    std::unique_ptr<JobStore> store = JobStore::open(path, why);
    // Step reports are matched against the queue's host name, so this has to be the name that the
    // step ids carry.
    string host = localMachine ? localMachine->getName() : localHostName();
    if (!store) {
        dprintfx(1, "%s: Cannot open the job queue %s: %s\n", myName(), path.c_str(), why.c_str());
        return false;
    }
    // The store now belongs to the queue. The queue must exist before the recording of steps
    // starts, which takes a reference to it.
    queue_ = std::make_unique<JobQueue>(std::move(store), host);
    // Watched before it is loaded: steps that loading ends are recorded too.
    if (!qd_start_schedd_steps(*queue_, spool)) return false;
    if (!queue_->load(why)) {
        dprintfx(1, "%s: Cannot open the job queue %s: %s\n", myName(), path.c_str(), why.c_str());
        // Stopped before the queue is destroyed, since it was given a reference to that queue.
        qd_stop_schedd_steps();
        queue_.reset();
        return false;
    }
    dprintfx(1, "%s: Job queue %s open with %d job(s).\n", myName(), path.c_str(),
             (int)queue_->size());
    // Started after the load, so that the thread finds the stored jobs in place.
    int rc = Thread::origin_thread->start(Thread::default_attrs, run_deferrals, queue_.get(), 0,
                                          "deferrals");
    if (rc < 0) {
        dprintfx(1, "%s: Cannot start the thread of the deferred steps: %s\n", myName(),
                 thread_start_error(rc));
        return false;
    }
    // Reconciling needs the loaded queue: against an empty one, each step that a startd runs for
    // this schedd would look like a stray and be ended.
    qd_start_reconciling(*queue_);
    qd_start_cycle_notices();
    return true;
}

// What uses the queue is stopped first and the queue last. It may be missing when prepare failed,
// and it is not destroyed here but with the Schedd.
void Schedd::ending() {
    schedd_stop_ckpt();
    qd_stop_cycle_notices();
    qd_stop_reconciling();
    qd_stop_schedd_steps();
    if (queue_) queue_->stop();
}

// The code is a parameter because do_command also handles jobs moved from another cluster and
// knows them by it.
SubmitJobIn::SubmitJobIn(QdStream& s, Machine* from, int code)
    : InboundTransAction(code, s, from) {}

static const char* const SUBMITTED = "SubmitJobIn";

// Reads the job, its monitor program and argument, decides whether to take it, and replies with a
// result and a text. A refusal is still a completed transaction; only a failed read or reply sets
// status to 0.
void SubmitJobIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    Job* job = new Job;
    // This reference keeps the job alive here, and each way out has to release it under the same
    // tag.
    job->get_ref(SUBMITTED);
    string program, arg;
    if (!s || !job->route(*s) || !s->route(program) || !s->route(arg)) {
        dprintfx(1, "%s: Cannot receive a job from %s.\n", dprintf_command(), from);
        job->rel_ref(SUBMITTED);
        status = 0;
        return;
    }
    const PeerIdentity& who = peer();
    string text;
    Job* queued = nullptr;
    // Stands, with an empty text, when no check refuses the job but there is no queue to take it.
    int result = QD_SUBMIT_FAILED;
    JobQueue* q = Schedd::queue();
    bool moved = code == QD_MOVED_JOB_TX;
    // The checks run from the sender to the schedd's own state, and the first that fails gives the
    // text. A moved job needs a peer cluster's schedd as its sender, so an unknown one is turned
    // away before that is asked.
    if (!who.valid) {
        result = QD_SUBMIT_REFUSED;
        text = "Quend_schedd: The job was refused: its sender is not known.\n";
    } else if (moved && !qd_sender_is_cluster_peer(who)) {
        result = QD_SUBMIT_REFUSED;
        text = "Quend_schedd: The job was refused: its sender is no schedd of another cluster.\n";
    } else if (drained) {
        result = QD_SUBMIT_REFUSED;
        text = "Quend_schedd: The job was refused: this schedd is drained.\n";
    } else if (q) {
        // Lasts for the submit call alone, so control is held again for the cycle request and the
        // reply.
        ControlReleased released;
        result = q->submit(*job, who, program, arg, text, &queued, SUBMITTED, moved);
    }
    // A new job has steps for the central manager to give out.
    if (result == QD_SUBMIT_QUEUED) qd_want_cycle();
    if (result != QD_SUBMIT_QUEUED)
        dprintfx(1, "%s: Submission of %s (uid %d) on %s refused: %s", dprintf_command(),
                 who.user.data(), (int)who.uid, from, text.data());
    job->rel_ref(SUBMITTED);
    // Result and text are sent in every case and the queued job only when there is one, so the
    // receiver must read the result to know whether a job follows.
    int ok = s->encode() && s->route(result) && s->route(text);
    if (ok && queued) ok = queued->route(*s);
    ok = ok && s->endofrecord(TRUE);
    // Releases the reference taken under this tag for the reply, which is why it waits until the
    // job has been sent.
    if (queued) queued->rel_ref(SUBMITTED);
    status = ok ? 1 : 0;
}

ScheddJobCommandIn::ScheddJobCommandIn(QdStream& s, Machine* from)
    : InboundTransAction(QD_SCHEDD_JOB_COMMAND_TX, s, from) {}

static const char* const FORWARDED = "ScheddJobCommandIn";

// Carries out a command that the central manager passes on for a user. The requester is taken from
// the message, while the right to pass it on is judged by the connection's own peer.
void ScheddJobCommandIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    const char* from = sender ? sender->getName().data() : "?";
    int command = 0, uid = -1, gid = -1;
    string user;
    CmdParms* parms = nullptr;
    // The order is that of the record. The parameters can be made only once the command is known,
    // as their kind depends on it, and a null from there ends the reading.
    bool read = s && s->route(command) && s->route(user) && s->route(uid) && s->route(gid) &&
                (parms = qd_new_job_command_parms(command, FORWARDED)) && parms->route(*s);
    if (!read) {
        dprintfx(1, "%s: Cannot receive a job command from %s.\n", dprintf_command(), from);
        // Reading can fail before the parameters exist or after, so they are released only if
        // made.
        if (parms) parms->rel_ref(FORWARDED);
        status = 0;
        return;
    }
    const PeerIdentity& sent_by = peer();
    // The requester is the one the central manager checked; nobody else may
    // speak for a user.
    PeerIdentity requester;
    // Filled in from the message, so these values count for something only once the sender has
    // passed the test below.
    requester.valid = 1;
    requester.uid = (uid_t)uid;
    requester.gid = (gid_t)gid;
    requester.user = user;
    int answer;
    std::string why;
    // The sender is tested first, then the requester's right to the command, and only a command
    // that passes both reaches the queue.
    if (!qd_sender_is_central_manager(sent_by)) {
        why = "its sender is no central manager";
        answer = QD_REQUEST_REFUSED;
    } else if (JobCommandIn::check(command, *parms, requester) != 0) {
        why = "the requester may not ask it";
        answer = QD_REQUEST_REFUSED;
    } else {
        ControlReleased released;
        JobQueue* q = Schedd::queue();
        answer = q ? q->apply(command, *parms, requester, why) : 0;
    }
    dprintfx(1, "%s: Job command %d of %s (uid %d) from %s %s%s%s.\n", dprintf_command(), command,
             user.data(), uid, from,
             answer == QD_REQUEST_SENT      ? "applied"
             : answer == QD_REQUEST_REFUSED ? "refused"
                                            : "failed",
             why.empty() ? "" : ": ", why.c_str());
    parms->rel_ref(FORWARDED);
    // The reason goes back only when the command was not applied; the log line above shows it in
    // either case.
    string reason = answer == QD_REQUEST_SENT ? string() : string(why.c_str());
    status = s->encode() && s->route(answer) && s->route(reason) && s->endofrecord(TRUE) ? 1 : 0;
}
