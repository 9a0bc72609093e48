/*
 * Carries out a startd's order to checkpoint a job step, or to abort a checkpoint that is running.
 * do_command checks the order and its sender, answers ACCEPTED and starts a thread, which runs the
 * tool as the job's user, collects its standard error and queues the ENDED update. An abort starts
 * nothing: it looks the step up in the master's user_processes list and signals the tool. That
 * list, under user_process_list_lock, is where the two meet, and the transaction's own reference
 * keeps the order's data alive until the thread is done.
 */
#include "MasterCkpt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "DaemonProcess.h"
#include "Master.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/Event.h"
#include "support/Thread.h"

static const char* const TOOL = "qd_hfcr-checkpoint";
// The reference taken for the checkpoint thread is counted and released under this one name.
static const char* const HELD = "MasterCkptOrderInboundTransaction";
// What the tool writes to its standard error is kept up to this much.
static const size_t MAX_STDERR = 64 * 1024;

// Gives the number of the newer checkpoint file, going by modification time down to the
// nanosecond. Neither file, or only ckpt_0, gives 0; only ckpt_1 gives 1; equal times give 1.
int getHoldfastCkptTag(const std::string& dir) {
    struct stat s0, s1;
    bool has0 = stat((dir + "/ckpt_0").c_str(), &s0) == 0;
    bool has1 = stat((dir + "/ckpt_1").c_str(), &s1) == 0;
    if (!has1) return 0;
    if (!has0) return 1;
    return s1.st_mtim.tv_sec > s0.st_mtim.tv_sec || (s1.st_mtim.tv_sec == s0.st_mtim.tv_sec &&
                                                     s1.st_mtim.tv_nsec >= s0.st_mtim.tv_nsec)
               ? 1
               : 0;
}

// Picks the file that is not the newest, so the last checkpoint survives while the next is
// written. If ckpt_0 dates from second 100 and ckpt_1 from second 160, the tag is 1 and ckpt_0 is
// written. In an empty directory the first file is ckpt_1.
std::string MasterCkptOrderInboundTransaction::checkpointFile(const std::string& dir) {
    return dir + "/ckpt_" + (getHoldfastCkptTag(dir) == 0 ? "1" : "0");
}

std::vector<std::string> MasterCkptOrderInboundTransaction::toolArguments(
    const std::string& program, const HoldfastCkptParms& p, const std::string& file) {
    std::vector<std::string> v = {program, p.jobId.data(), file};
    // Types 0 and 1 run the tool without -k; other types add it. Aborts do not come this far.
    if (p.type != 0 && p.type != 1) v.emplace_back("-k");
    return v;
}

// Replaces the last part of the starter's path with the tool's name: "/opt/qd/starter" gives
// "/opt/qd/qd_hfcr-checkpoint", and "/starter" gives "/qd_hfcr-checkpoint" without a doubled
// slash. A path with no slash gives "", which runCkptProcess reports as ENOENT. The caller holds
// the configuration lock.
std::string MasterCkptOrderInboundTransaction::toolPath() {
    // The starter's directory: the configured starter, else the startd.
    StarterProcess starter;
    starter.configParms();
    std::string path = starter.executable.data();
    size_t slash = path.rfind('/');
    if (path.empty() || slash == std::string::npos) return "";
    return path.substr(0, slash == 0 ? 1 : slash) + (slash == 0 ? "" : "/") + TOOL;
}

// The uid that owns process pid, -1 when there is none.
static long process_owner(const string& pid) {
    struct stat st;
    std::string dir = std::string("/proc/") + pid.data();
    return stat(dir.c_str(), &st) == 0 ? (long)st.st_uid : -1;
}

static bool all_digits(const string& w) {
    // An empty word has no wrong digit, so it must be turned down explicitly.
    if (w.length() == 0) return false;
    for (int i = 0; i < w.length(); i++)
        if (w.data()[i] < '0' || w.data()[i] > '9') return false;
    return true;
}

// Returns the reason for not running the order, or "" when it may run. The order of the tests
// matters, as the later ones rely on the earlier.
std::string MasterCkptOrderInboundTransaction::refusal() {
    HoldfastCkptParms& p = parms_;
    // An abort runs no program and is matched by its step alone, so the user, job id and directory
    // are not looked at.
    if (p.type == HoldfastCkptParms::ABORT) return "";
    // Run as the step's owner only: never as root, and only for the user
    // whose processes the job id names.
    if (p.uid <= 0) return "The order names no job user other than root.";
    // The id becomes part of a /proc path in the next test, so it must be digits only; something
    // like "1/../2" stops here.
    if (!qd_ckpt_word_ok(p.jobId) || !all_digits(p.jobId))
        return "The HoldFast jobid is no process of this machine.";
    // process_owner gives -1 for a process that does not exist. As p.uid is above 0 by now, that
    // can never count as a match.
    if (process_owner(p.jobId) != (long)p.uid)
        return "The job's processes do not belong to the user of the order.";
    if (!qd_ckpt_word_ok(p.ckptDir) || p.ckptDir.data()[0] != '/')
        return "The checkpoint directory is no absolute path without blanks.";
    return "";
}

// requesting_ must be set before this is called. error_line only selects which log form is used;
// the error shown is d.errorText.
void MasterCkptOrderInboundTransaction::queueUpdate(CkptUpdateData& d, int kind,
                                                    const char* error_line) {
    if (error_line)
        dprintfx(1,
                 "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s. Error is:\n%s",
                 d.eventName(), requesting_->getName().data(), d.errorText.data());
    else
        dprintfx(D_CHECKPOINT,
                 "CKPT: Queueing CkptUpdateOutboundTransaction(%s) to Startd on %s.\n",
                 d.eventName(), requesting_->getName().data());
    requesting_->queueTransaction(QD_STARTD_PORT, new CkptUpdateOutboundTransaction(d, kind));
}

void MasterCkptOrderInboundTransaction::do_command() {
    CkptUpdateData data;
    dprintfx(D_CHECKPOINT, "CKPT: Received CkptOrder.\n");
    const char* reason = nullptr;
    int line = 0;
    bool received = receiveData(parms_) == 0;
    // Stands in for the step name in messages about an order that could not be read.
    const char* shown = "<unknown>";
    if (!received) {
        reason = "Unable to receive CkptParms object.";
        line = __LINE__;
    } else if (parms_.step.length() == 0) {
        reason = "Unable to receive job step id.";
        line = __LINE__;
    } else {
        shown = parms_.step.data();
        requesting_ = Machine::find_machine(parms_.machine.data());
        if (!requesting_) {
            reason = "Unable to receive requesting machine.";
            line = __LINE__;
        } else if (parms_.jobId.length() == 0) {
            reason = "Unable to receive HoldFast jobid.";
            line = __LINE__;
        }
    }
    // Only the startd of the machine the order names gives it: an
    // authenticated daemon of that machine. Nothing goes back to a machine
    // for an order that does not come from there.
    const PeerIdentity& who = peer();
    // The machine is looked up from the peer's address only when the peer is an acceptable daemon,
    // so any other sender leaves from null and is refused below.
    QdMachine* from = who.valid && QdCredential::acceptableDaemon(who)
                          ? Machine::find_by_address(who.addr)
                          : nullptr;
    // An order whose machine was not found skips this test and goes on to the error path, which
    // then has nobody to answer and only logs.
    if (requesting_ && (!from || from->nameCompare(requesting_->getName()) != 0)) {
        dprintfx(1,
                 "CKPT: CkptOrder for step %s refused: it names %s, but comes from %s (uid %d).\n",
                 shown, parms_.machine.data(), from ? from->getName().data() : "no daemon",
                 (int)who.uid);
        return;
    }
    std::string why;
    if (!reason) {
        why = refusal();
        if (!why.empty()) {
            reason = why.c_str();
            line = __LINE__;
        }
    }
    if (reason) {
        string text;
        const char* file = std::strrchr(__FILE__, '/') ? std::strrchr(__FILE__, '/') + 1 : __FILE__;
        dprintfToBuf(text, 0x82, 6, 30,
                     "%1$s: 2512-753 Checkpoint of job step %2$s failed due to an internal error "
                     "(\"%3$s\", File: %4$s, Line: %5$d).\n",
                     masterName, shown, reason, file, line);
        // received is tested first because the type means nothing when the order was not read. A
        // failed abort is only logged; other orders are answered with FAILED if both the machine
        // and the step are known.
        if (received && parms_.type == HoldfastCkptParms::ABORT) {
            dprintfx(1, "%s", text.data());
        } else if (requesting_ && parms_.step.length() > 0) {
            data.event = CkptUpdateData::FAILED;
            data.step = parms_.step;
            data.endTime = (int)time(nullptr);
            data.errorText += text;
            queueUpdate(data, -1, "error");
        } else {
            dprintfx(1, "CKPT: CkptOrder: Unable to send CkptUpdate to Startd.  Error is:\n%s",
                     text.data());
        }
        return;
    }
    dprintfx(D_CHECKPOINT, "CKPT: CkptOrder: step=%s, startd=%s.\n", parms_.step.data(),
             parms_.machine.data());
    Master* m = Master::theMaster;
    if (parms_.type == HoldfastCkptParms::ABORT) {
        if (!m) return;
        static const char* fn = "void MasterCkptOrderInboundTransaction::do_command()";
        // runCkptProcess takes an entry out under the write lock, so while this read lock is held
        // the entry stays in the list and keeps its reference.
        qd_lock_read(m->user_process_list_lock, fn, "user_process_list_lock");
        for (auto* l = m->user_processes.first(); l; l = l->next) {
            MasterUserProcess* p = l->element;
            // Only checkpoint processes (type 1) of this very step count, and the loop ends at the
            // first. If none is found, the checkpoint has ended or has not been listed yet, and
            // nothing is signalled.
            if (p->type() != 1 || p->step() != parms_.step) continue;
            dprintfx(D_CHECKPOINT,
                     "CKPT: ABORT checkpoint for step %s. Sending SIGINT to pid %d.\n",
                     parms_.step.data(), (int)p->getpid());
            // runCkptProcess reads this mark once the tool has ended, to tell a stop for the soft
            // limit from an ordinary failure.
            if (parms_.abortMark) p->aborted = 1;
            // The tool runs as the job's user, so the master takes root's effective uid for the
            // signal and gives it up straight after.
            NetProcess::setEuid(0);
            p->kill(SIGINT);
            NetProcess::unsetEuid();
            break;
        }
        qd_unlock(m->user_process_list_lock, fn, "user_process_list_lock");
        return;
    }
    // Set before the thread starts, because the thread reports it as the start time of the ENDED
    // update.
    order_time_ = time(nullptr);
    data.event = CkptUpdateData::ACCEPTED;
    data.step = parms_.step;
    data.startTime = (int)order_time_;
    // Queued before the thread exists, so ACCEPTED enters the startd's queue ahead of ENDED.
    queueUpdate(data, -1, nullptr);
    // Taken before the start, not in the thread: the thread could otherwise run after the last
    // other reference to this transaction had gone.
    int n = get_ref(HELD);
    dprintfx(0x200000000L, "%s: Transaction[%p] reference count incremented to %d\n", HELD,
             (void*)this, n);
    int rc = Thread::origin_thread->start(Thread::default_attrs, ckptProcessThread, this, 0,
                                          "MasterCkptOrderInboundTransaction::ckptProcessThread");
    if (rc < 0) {
        // The code -99 is left out of the log only; the startd still gets its FAILED update.
        if (rc != -99)
            dprintfx(1, "%s: Unable to allocate thread, running thread count = %d.  Reason is %s\n",
                     HELD, Thread::activeCount(), thread_start_error(rc));
        // The startd is told the order ended, and the thread's reference
        // goes with it.
        CkptUpdateData end;
        end.event = CkptUpdateData::FAILED;
        end.step = parms_.step;
        end.startTime = (int)order_time_;
        end.endTime = (int)time(nullptr);
        end.result = rc;
        qd_format(end.errorText, "%s: Cannot start a thread for the checkpoint of %s: %s\n",
                  masterName, parms_.step.data(), thread_start_error(rc));
        queueUpdate(end, -1, "error");
        n = rel_ref(HELD);
        return;
    }
    dprintfx(0x10, "%s: Allocated new thread, running thread count = %d\n", HELD,
             Thread::activeCount());
}

void MasterCkptOrderInboundTransaction::ckptProcessThread(void* arg) {
    MasterCkptOrderInboundTransaction* t = static_cast<MasterCkptOrderInboundTransaction*>(arg);
    t->runCkptProcess();
    dprintfx(0x200000000L, "%s: Transaction[%p] reference count decremented to %d\n", HELD,
             (void*)t, t->display_ref() - 1);
    // t may be destroyed by this call, so nothing may use it afterwards; the count is logged
    // beforehand for that reason.
    t->rel_ref(HELD);
}

// Reads what the tool writes to fd until it has ended (ended posted) and
// its descriptor is closed, or it has ended and nothing more comes.
static void read_stderr(int fd, Event& ended, std::string& out) {
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 200 ms limit makes the loop come round and look at ended even when the tool writes
        // nothing.
        int r = poll(&p, 1, 200);
        if (r > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                // Output past the limit is still read and thrown away, as a full pipe would block
                // the tool. The size is tested before the append, so the text can run over by less
                // than one buffer: 65535 bytes plus a read of 4096 makes 69631.
                if (out.size() < MAX_STDERR) out.append(buf, (size_t)n);
                continue;
            }
            if (n == 0) return; // every writer closed it
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        if (r < 0 && errno != EINTR) return;
        // A child of the tool may keep the descriptor: its end is the end.
        if (ended.posted()) return;
    }
}

void MasterCkptOrderInboundTransaction::runCkptProcess() {
    static const char* fn = "void MasterCkptOrderInboundTransaction::runCkptProcess()";
    Master* m = Master::theMaster;
    CkptUpdateData data;
    data.event = CkptUpdateData::ENDED;
    data.step = parms_.step;
    data.startTime = (int)order_time_;
    std::string file = checkpointFile(parms_.ckptDir.data());
    // The tool path and log directory are copied into strings under the lock, so it need not be
    // held while the tool runs, however long that takes.
    SemaphoreConfig::readLock(fn);
    std::string program = toolPath();
    QdConfig* c = QdNetProcess::theConfig;
    std::string log_dir = c ? c->cluster()->logDirectory().data() : "";
    SemaphoreConfig::unlock(fn);
    std::vector<std::string> words = toolArguments(program, parms_, file);
    std::string line;
    for (const std::string& w : words)
        line += (line.empty() ? "" : " ") + w;
    dprintfx(D_CHECKPOINT, "CKPT: Invoking \"%s\".\n", line.c_str());

    MasterUserHfcrCheckpointProcess* p =
        new MasterUserHfcrCheckpointProcess(parms_.userName, (uid_t)parms_.uid, (gid_t)parms_.gid,
                                            string(program.c_str()), parms_.step);
    // This reference is the method's own and lasts until the end, so p stays valid for status()
    // after it has left the list.
    p->get_ref(fn);
    if (dprintf_flag_is_set(D_CHECKPOINT) && !log_dir.empty())
        p->setLogPrefix(log_dir + "/ckptlog.");
    // The tool gets this short environment in place of the master's; QD_HFCR_LOG alone is passed
    // on, if the master has it.
    std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                    "USER=" + std::string(parms_.userName.data()),
                                    "LOGNAME=" + std::string(parms_.userName.data())};
    if (const char* l = std::getenv("QD_HFCR_LOG")) env.push_back(std::string("QD_HFCR_LOG=") + l);
    p->setEnvironment(env);
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must neither change nor go away before
    // the spawn.
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    Event ended;
    // The value -1 marks a descriptor that was never opened, so the closes below fit every path,
    // including the one with no tool path.
    int pipefd[2] = {-1, -1};
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    int rc;
    if (program.empty()) {
        rc = -ENOENT;
    } else if (pipe2(pipefd, O_CLOEXEC) != 0 || null_fd < 0) {
        rc = -errno;
    } else {
        // Standard input and output go to /dev/null and standard error to the pipe. The originals
        // are close-on-exec, so other programs the master starts do not inherit them and hold the
        // pipe open.
        int fds[3] = {null_fd, null_fd, pipefd[1]};
        rc = p->spawnv(&ended, 0, fds, program.c_str(), argv.data());
    }
    // The master's copy of the write end has to go before reading starts; while it is open,
    // read_stderr never sees the end of the file.
    if (pipefd[1] >= 0) close(pipefd[1]);
    if (null_fd >= 0) close(null_fd);
    if (rc < 0) {
        // rc is a negated errno here: -2 is reported as errno=2 with its text.
        data.result = rc;
        data.endTime = (int)time(nullptr);
        char reason[128];
        string text;
        dprintfToBuf(text, 0x82, 19, 18,
                     "%1$s: 2512-905 Cannot fork process for %2$s. errno=%3$ld [%4$s]\n",
                     masterName, TOOL, (long)-rc, strerror_r(-rc, reason, sizeof reason));
        data.errorText += text;
    } else {
        qd_lock_write(m->user_process_list_lock, fn, "user_process_list_lock");
        // A second reference, for the list, apart from the method's own. From here on an abort
        // order can find the process.
        p->get_ref(fn);
        m->user_processes.insert_last(p);
        qd_unlock(m->user_process_list_lock, fn, "user_process_list_lock");
        std::string err;
        // Reading comes before waiting: a tool that filled the pipe with nobody reading would
        // never end. The wait is still needed, because the tool may close its standard error
        // before it exits, and status() is wanted only after the end.
        read_stderr(pipefd[0], ended, err);
        ended.wait();
        qd_lock_write(m->user_process_list_lock, fn, "user_process_list_lock");
        int limited = p->aborted;
        // If the entry had already been taken out elsewhere, delete_elem returns null and the
        // list's reference is not released a second time.
        bool listed = m->user_processes.delete_elem(p) != nullptr;
        qd_unlock(m->user_process_list_lock, fn, "user_process_list_lock");
        if (listed) p->rel_ref(fn);
        data.endTime = (int)time(nullptr);
        int st = p->status();
        // Splits a wait status. 0x0100 is exit code 1 with no signal; 0x008b is signal 11 (0x0b)
        // with the core dump bit 0x80 set.
        int code = (st >> 8) & 0xff, sig = st & 0x7f;
        dprintfx(D_CHECKPOINT, "CKPT: %s exits with rc=%d, termsig=%d, coredump=%d.\n", TOOL, code,
                 sig, (st & 0x80) ? 1 : 0);
        if (sig == 0) {
            string text;
            // Exit code 1 after a marked abort is put down to the soft limit, and the tool's own
            // output is dropped for that message. In other cases its standard error becomes the
            // text, even with exit code 0.
            if (code == 1 && limited)
                dprintfToBuf(text, 0x82, 19, 50,
                             "%s: Soft %s limit exceeded. Soft limit %lld, Hard limit %lld\n",
                             masterName, parms_.ckptLimit.label.data(),
                             (long long)parms_.ckptLimit.soft, (long long)parms_.ckptLimit.hard);
            else
                text = err.c_str();
            data.result = code;
            data.errorText += text;
        } else {
            string text;
            dprintfToBuf(text, 0x82, 6, 16,
                         "%1$s: 2512-841 Checkpoint operation failed because the process "
                         "initiating the checkpoint terminated abnormally (exit code = %2$d "
                         "signal = %3$d).\n",
                         masterName, code, sig);
            data.errorText += text;
            // A tool killed by a signal has no exit code of its own, so -1 keeps it apart from the
            // codes 0 to 255.
            data.result = -1;
        }
    }
    if (pipefd[0] >= 0) close(pipefd[0]);
    p->rel_ref(fn);
    // Reached on every path, a failed spawn included, so each order that got its thread is closed
    // with one ENDED update.
    queueUpdate(data, 3, nullptr);
}
