// The schedd's part in running steps: the states a step goes through as the
// central manager and the startds report, and what the queue makes of
// their reports: kept, refused, announced once to the step hook; and the
// rows the queue keeps them in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../common/FreeIds.h"
#include "../common/QueueStates.h"
#include "../common/TempDir.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "api/JobQueryTx.h"
#include "api/ScheddCommand.h"
#include "api/StepTx.h"
#include "api/SubmitTx.h"
#include "common/QueueChanges.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/JobBytes.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"
#include "schedd/JobStore.h"
#include "support/QdError.h"

namespace {

const long NOW = 1700000000;

// Returns a step with one reference named "test" for the caller to release. Without a machine its
// list stays empty, so a report from any machine finds nothing to match; a table row therefore has
// to name the machine where one is needed.
Step* step_in(int state, const char* machine = nullptr) {
    Step* st = new Step;
    st->get_ref("test");
    st->setStepVars(new StepVars);
    st->state = state;
    if (machine) {
        StepMachine m;
        m.name = machine;
        st->machines.insert(m);
    }
    return st;
}

// One report made to a step. taken is what the operation returns and is not the same as a change
// of state: a start reported again for a running step is taken and leaves it running, so that a
// repeated report is no error.
struct Report {
    const char* title;
    int state;
    const char* on; // the machine it is on, or NULL
    std::function<bool(Step&)> op;
    bool taken;
    int want;
};

std::vector<Report> reports() {
    using namespace StepStates;
    // Captured by value in the lambdas below, since they run after this function has returned.
    rusage64 used;
    used.ru_utime_sec = 7;
    // The operations speak for node2, except the two named elsewhere, which speak for node3. A row
    // that puts the step on "node2" thus tests a matching report, and the elsewhere operations
    // test one from the wrong machine.
    auto dispatch_ = [](Step& s) { return dispatch(s, "node2", 0, NOW); };
    auto start_ = [](Step& s) { return start(s, "node2", 0, NOW); };
    auto start_elsewhere = [](Step& s) { return start(s, "node3", 0, NOW); };
    // 3 << 8 is 768, the wait status of a process that exited with code 3. A nonzero exit still
    // counts as completed.
    auto end_ = [used](Step& s) { return end(s, "node2", 0, 3 << 8, used, NOW); };
    auto end_elsewhere = [used](Step& s) { return end(s, "node3", 0, 0, used, NOW); };
    auto back = [](Step& s) { return giveBack(s, "node2", 0, NOW); };
    // The third entry of a row is the machine the step is on, the fifth whether the report is
    // taken. A step in STEP_REMOVE_PENDING takes start, end and give back, but none of them lets
    // it live: it stays as it is or becomes STEP_REMOVED.
    return {
        {"an idle step is given to a machine", STEP_IDLE, nullptr, dispatch_, true, STEP_PENDING},
        {"a held step is not", STEP_HOLD, nullptr, dispatch_, false, STEP_HOLD},
        {"a deferred step is not", STEP_DEFERRED, nullptr, dispatch_, false, STEP_DEFERRED},
        {"a pending step is not given twice", STEP_PENDING, "node1", dispatch_, false,
         STEP_PENDING},
        {"a running step is not given again", STEP_RUNNING, "node2", dispatch_, false,
         STEP_RUNNING},
        {"a pending step runs", STEP_PENDING, "node2", start_, true, STEP_RUNNING},
        {"a running step's start again changes nothing", STEP_RUNNING, "node2", start_, true,
         STEP_RUNNING},
        {"a step being removed stays so when it starts", STEP_REMOVE_PENDING, "node2", start_, true,
         STEP_REMOVE_PENDING},
        {"another machine cannot start it", STEP_PENDING, "node2", start_elsewhere, false,
         STEP_PENDING},
        {"an idle step does not start", STEP_IDLE, nullptr, start_, false, STEP_IDLE},
        {"a running step completes", STEP_RUNNING, "node2", end_, true, STEP_COMPLETED},
        {"a pending step that ended at once completes", STEP_PENDING, "node2", end_, true,
         STEP_COMPLETED},
        {"a step being removed is removed when it ends", STEP_REMOVE_PENDING, "node2", end_, true,
         STEP_REMOVED},
        {"another machine cannot end it", STEP_RUNNING, "node2", end_elsewhere, false,
         STEP_RUNNING},
        {"a completed step does not end again", STEP_COMPLETED, "node2", end_, false,
         STEP_COMPLETED},
        {"a step vacated by the central manager's choice (no machine) does not end", STEP_IDLE,
         nullptr, end_, false, STEP_IDLE},
        {"a step given back waits again", STEP_RUNNING, "node2", back, true, STEP_IDLE},
        {"a pending step the startd did not take waits again", STEP_PENDING, "node2", back, true,
         STEP_IDLE},
        {"a step being removed that is given back is removed", STEP_REMOVE_PENDING, "node2", back,
         true, STEP_REMOVED},
        {"an idle step is not given back", STEP_IDLE, nullptr, back, false, STEP_IDLE},
    };
}

TEST(StepReports, EachReportLeavesTheStateItNames) {
    for (const Report& r : reports()) {
        Step* st = step_in(r.state, r.on);
        EXPECT_EQ(r.taken, r.op(*st)) << r.title;
        EXPECT_EQ(r.want, st->state) << r.title;
        st->rel_ref("test");
    }
}

TEST(StepReports, WhatTheyRecord) {
    Step* st = step_in(STEP_IDLE);
    ASSERT_TRUE(StepStates::dispatch(*st, "node2", 0, NOW));
    ASSERT_EQ(1, st->machineCount());
    EXPECT_STREQ("node2", st->machines[0].name.data());
    // The date comes from the time passed with the dispatch. Start and end below come at NOW + 1
    // and NOW + 9, so a mix-up of the dates would show.
    EXPECT_EQ(NOW, st->dispatchTime);
    // Machine names compare as hosts do.
    ASSERT_TRUE(StepStates::start(*st, "NODE2.example.org", 0, NOW + 1));
    rusage64 used;
    used.ru_utime_sec = 7;
    used.ru_maxrss = 1024;
    ASSERT_TRUE(StepStates::end(*st, "node2", 0, 3 << 8, used, NOW + 9));
    // The raw wait status is kept, 768 and not the exit code 3, so that an end by a signal can
    // still be told from an exit.
    EXPECT_EQ(3 << 8, st->completionCode);
    EXPECT_EQ(7, st->stepUsage.ru_utime_sec);
    EXPECT_EQ(1024, st->stepUsage.ru_maxrss);
    EXPECT_EQ(NOW + 9, st->completionDate);
    st->rel_ref("test");

    // Given back, it has no machine and may go to another.
    st = step_in(STEP_RUNNING, "node2");
    ASSERT_TRUE(StepStates::giveBack(*st, "node2", 0, NOW));
    // The old machine has to go from the list: the step is waiting again, and node3 can be given
    // it in the next line.
    EXPECT_EQ(0, st->machineCount());
    EXPECT_TRUE(StepStates::dispatch(*st, "node3", 0, NOW));
    st->rel_ref("test");
}

// A queue of machine node1 over a store of its own.
class StepQueue : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string cfg = dir_.write("Quend_config", "QUEND_ADMIN = root\n");
        QdError* err = nullptr;
        config_ = QdConfig::loadFile(cfg.c_str(), &err);
        ASSERT_NE(nullptr, config_);
        QdNetProcess::theConfig = config_;
        open();
    }
    // The queue is destroyed before the configuration and before the vectors its hooks write to.
    // The shared pointer is cleared before its object is deleted.
    void TearDown() override {
        queue_.reset();
        QdNetProcess::theConfig = nullptr;
        delete config_;
    }
    // Also used in the middle of tests to play a restart of the schedd. The old queue is dropped
    // first, so that its store is closed before the same file is opened again. seen_ and history_
    // are not cleared, so they go on collecting across restarts.
    void open() {
        queue_.reset();
        std::string why;
        std::unique_ptr<JobStore> s = JobStore::open(dir_.file("job_queue.db"), why, 100);
        ASSERT_TRUE(s) << why;
        queue_ = std::make_unique<JobQueue>(std::move(s), string("node1"));
        // The hooks are set before load, because loading can itself settle dependencies and
        // announce the steps it moves. Each move becomes one line: step, state before, state now,
        // monitor argument, owner. With an empty monitor argument two spaces stand before the
        // owner, which the expected texts repeat.
        queue_->setStepHook([this](Job& j, Step& st, int before, const JobStore::Row& row) {
            seen_.push_back(std::string(st.id().data()) + " " + StepStateName(before, 1) + " -> " +
                            StepStateName(st.state, 1) + " " + row.monitorArg + " " +
                            j.credential()->uname.data());
        });
        // Called for a step that has ended; the text it returns is stored with the change that
        // ended it. The change hook then gets the joined text once the change is committed, and an
        // empty text if the change ended nothing.
        queue_->setHistoryHook([](Job&, Step& st) { return std::string(st.id().data()) + "\n"; });
        queue_->setChangeHook([this](const std::string& text) { history_.push_back(text); });
        ASSERT_TRUE(queue_->load(why)) << why;
    }
    std::string pending() {
        std::string text, why;
        EXPECT_TRUE(queue_->pendingHistory(text, why)) << why;
        return text;
    }
    // A job of steps named by their numbers, step i with the dependency
    // dependencies[i] when there is one.
    Job* job(int steps, const std::vector<std::string>& dependencies = {}) {
        // The caller owns the reference "test" and releases it. Nothing is queued here, so tests
        // can also use the job for a refused submission or to write a row by hand.
        Job* j = new Job;
        j->get_ref("test");
        j->submitHost = "localhost";
        Credential* c = new Credential;
        c->uname = "alice";
        c->uid = c->gid = qdtest::alice_id();
        c->gname = "alice";
        j->setCredential(c);
        for (int i = 0; i < steps; i++) {
            Step* st = new Step;
            st->number = i;
            // The step's name is its number as text, which is what dependencies refer to. In "0 ==
            // 1" the left side names step 0 and the right side is the exit code it is compared
            // with.
            st->name = std::to_string(i).c_str();
            // The list may be shorter than the number of steps; those beyond it, and those with an
            // empty text, depend on nothing.
            if (i < (int)dependencies.size()) st->dependency = dependencies[i].c_str();
            st->setStepVars(new StepVars);
            j->addStep(st);
        }
        return j;
    }
    int submit(int steps, const char* monitor = "", const std::vector<std::string>& deps = {}) {
        PeerIdentity who;
        who.valid = 1;
        who.uid = who.gid = (uid_t)qdtest::alice_id();
        who.user = "alice";
        inet_pton(AF_INET, "127.0.0.1", &who.addr);
        Job* j = job(steps, deps);
        string text;
        Job* queued = nullptr;
        // A monitor program is given only along with a monitor argument. The argument comes back
        // in the row passed to the step hook, so a test can see that the hook got the right job's
        // row.
        EXPECT_EQ(QD_SUBMIT_QUEUED, queue_->submit(*j, who, *monitor ? "qdstepnotify" : "", monitor,
                                                   text, &queued, "test"))
            << text.data();
        int n = queued ? queued->number : -1;
        if (queued) queued->rel_ref("test");
        j->rel_ref("test");
        return n;
    }
    // Sends one report, by default from node2 with status 0, and returns the queue's answer: 1 if
    // it was taken and kept, 0 if not. The reason is dropped here.
    int update(int kind, const std::string& step, const char* machine = "node2", int status = 0) {
        StepUpdate u;
        u.kind = kind;
        u.step = step.c_str();
        u.machine = machine;
        u.status = status;
        std::string why;
        return queue_->update(u, why);
    }
    std::vector<int> states(int n) { return qdtest::step_states(*queue_, n); }
    // The dependency bits of the flag word of each step of job n.
    std::vector<unsigned> dependencyFlags(int n) {
        JobQueryRequest r;
        r.set(QF_ALL, nullptr);
        // select puts a reference named "test" on each job it returns, so each is released in the
        // loop, also those that are not job n. If n is not in the queue the result is empty.
        std::vector<Job*> jobs;
        queue_->select(r, jobs, "test");
        std::vector<unsigned> out;
        for (Job* j : jobs) {
            if (j->number == n)
                for (int i = 0; i < j->stepCount(); i++)
                    out.push_back(j->stepList()->steps.at(i)->stepFlags &
                                  (Step::DEPENDENCY_MET | Step::REASON_DEPENDENCY));
            j->rel_ref("test");
        }
        return out;
    }
    // A job command of root's.
    int command(int code, CmdParms* p) {
        // Takes a reference for the time of the command and gives it back. Parameters made with
        // plain new are therefore gone after the call, while those from qd_new_job_command_parms
        // carry the caller's own reference, can be used again, and have to be released by the
        // caller.
        p->get_ref("test");
        PeerIdentity root;
        root.valid = 1;
        root.uid = root.gid = 0;
        root.user = "root";
        std::string why;
        int r = queue_->apply(code, *p, root, why);
        p->rel_ref("test");
        // The answer 1 is expected here, so this helper is not for commands that should be
        // refused.
        EXPECT_EQ(1, r) << why;
        return r;
    }
    // Runs step to its end on node2 with that wait status.
    void run(const std::string& step, int status) {
        // The step has to be idle, as each of the three reports must be taken. status is a wait
        // status: 1 << 8 is an exit with code 1, and a bare signal number is an end by that
        // signal.
        EXPECT_EQ(1, update(StepUpdate::DISPATCHED, step));
        EXPECT_EQ(1, update(StepUpdate::STARTED, step));
        EXPECT_EQ(1, update(StepUpdate::ENDED, step, "node2", status));
    }

    qdtest::TempDir dir_;
    QdConfig* config_ = nullptr;
    std::unique_ptr<JobQueue> queue_;
    // The hooks write here through the captured this pointer. These vectors are declared after
    // queue_ and so would be destroyed before it; TearDown drops the queue first for that reason
    // as well.
    std::vector<std::string> seen_;
    std::vector<std::string> history_; // what each committed change ended
};

TEST_F(StepQueue, AStepRunsAndEndsAndItsJobLeaves) {
    int n = submit(2, "host:4711");
    std::string s0 = "node1." + std::to_string(n) + ".0", s1 = "node1." + std::to_string(n) + ".1";
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, s0));
    EXPECT_EQ(1, update(StepUpdate::STARTED, s0));
    EXPECT_EQ(1, update(StepUpdate::ENDED, s0));
    // The job stays in the queue while one of its steps has not ended, and its completed step is
    // still shown.
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_IDLE}), states(n));
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, s1));
    // No start was reported for this step. A step that ends at once may be reported as ended
    // straight from pending, so the last expected line goes from Pending to Completed.
    EXPECT_EQ(1, update(StepUpdate::ENDED, s1));
    EXPECT_TRUE(states(n).empty()) << "a job whose steps all ended leaves the queue";
    EXPECT_EQ((std::vector<std::string>{
                  s0 + " Idle -> Pending host:4711 alice",
                  s0 + " Pending -> Running host:4711 alice",
                  s0 + " Running -> Completed host:4711 alice",
                  s1 + " Idle -> Pending host:4711 alice",
                  s1 + " Pending -> Completed host:4711 alice",
              }),
              seen_);
}

// The history text of the steps a change ends is committed with it, so
// that it outlives a stop before the history file gets it; a refused change
// keeps none.
TEST_F(StepQueue, TheHistoryOfEndedStepsIsKeptWithTheirChange) {
    int n = submit(3);
    auto id = [n](int s) { return "node1." + std::to_string(n) + "." + std::to_string(s); };
    run(id(0), 0);
    // One entry for each change: dispatch and start ended nothing and give empty texts, and the
    // end gives the step's line. The submission did not call the change hook, or there would be a
    // fourth entry.
    EXPECT_EQ((std::vector<std::string>{"", "", id(0) + "\n"}), history_);
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(1)));
    EXPECT_EQ(id(0) + "\n", pending()) << "a change that ends nothing keeps the text";

    // Two ends in one call make one change, so they are kept or refused together, and their
    // history is one text.
    std::vector<StepUpdate> both(2);
    both[0].kind = both[1].kind = StepUpdate::ENDED;
    both[0].machine = both[1].machine = "node2";
    both[0].step = id(1).c_str();
    both[1].step = id(2).c_str();
    std::vector<int> answers;
    std::vector<std::string> whys;
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(2)));
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.file("job_queue.db").c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    history_.clear();
    queue_->update(both, answers, whys);
    // Both reports fit their steps, yet both answers are 0, because the one commit behind them
    // failed. The change hook is not called and the stored text is still that of step 0.
    EXPECT_EQ((std::vector<int>{0, 0}), answers);
    EXPECT_TRUE(history_.empty());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(id(0) + "\n", pending());

    queue_->update(both, answers, whys);
    EXPECT_EQ((std::vector<int>{1, 1}), answers);
    // A single entry with both lines in the order of the updates. These were the last steps of the
    // job, so the job leaves the queue with the same change.
    EXPECT_EQ(std::vector<std::string>{id(1) + "\n" + id(2) + "\n"}, history_);
    EXPECT_TRUE(states(n).empty());
    open();
    EXPECT_EQ(id(1) + "\n" + id(2) + "\n", pending()) << "the job left; its text is kept";
}

TEST_F(StepQueue, WhatTheStartdsHoldSettlesTheQueue) {
    int n = submit(4);
    auto id = [n](int s) { return "node1." + std::to_string(n) + "." + std::to_string(s); };
    // 0 runs on node2 and is held there; 1 runs on node2 and is not; 2 was
    // cancelled on node2, which no longer holds it; 3 was given out to
    // node3, which did not answer.
    for (int s : {0, 1, 2}) {
        EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(s)));
        EXPECT_EQ(1, update(StepUpdate::STARTED, id(s)));
    }
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(3), "node3"));
    CmdParms* cancel = qd_new_job_command_parms(QD_CANCEL_JOBS_TX, "test");
    // The factory returns the base class; the command code passed to it decides which class was
    // really made, so the cast has to match that code.
    static_cast<QdCancelParms&>(*cancel).step_list.insert(string(id(2).c_str()));
    static_cast<QdCancelParms&>(*cancel).requester = "root";
    command(QD_CANCEL_JOBS_TX, cancel);
    cancel->rel_ref("test");
    ASSERT_EQ((std::vector<int>{STEP_RUNNING, STEP_RUNNING, STEP_REMOVE_PENDING, STEP_PENDING}),
              states(n));

    // Holdings are looked up by the host key and not by the name as written, so the same function
    // has to make the key here.
    std::string node2 = JobQueryRequest::hostKey("node2");
    // node2 also runs a step of this queue that has ended here, and one of
    // another schedd's.
    JobQueue::Holdings held{{node2, {id(0), "node1.999.0", "other.1.0"}}};
    std::vector<JobQueue::Stray> strays;
    // Given out a moment ago: nothing is given back yet.
    EXPECT_EQ(0, queue_->reconcile(held, held, 3600, strays));
    EXPECT_EQ((std::vector<int>{STEP_RUNNING, STEP_RUNNING, STEP_REMOVE_PENDING, STEP_PENDING}),
              states(n));
    strays.clear();
    EXPECT_EQ(1, queue_->reconcile(held, held, 0, strays));
    // 1 waits again, 2 is removed; node3's step stays as it was.
    EXPECT_EQ((std::vector<int>{STEP_RUNNING, STEP_IDLE, STEP_REMOVED, STEP_PENDING}), states(n));
    ASSERT_EQ(1u, strays.size());
    EXPECT_EQ(node2, strays[0].machine);
    // node1.999.0 carries this schedd's name but is not in the queue, so the startd is running
    // something nobody waits for. other.1.0 belongs to another schedd and is not this queue's to
    // judge.
    EXPECT_EQ("node1.999.0", strays[0].step);
    // A step held only as ended, not yet reported, is no stray.
    strays.clear();
    // The first argument still lists node1.999.0 but the second, what is really running, does not.
    // Step 0 stays in its state because it is still in the first list.
    JobQueue::Holdings running{{node2, {}}};
    EXPECT_EQ(0, queue_->reconcile(held, running, 0, strays));
    EXPECT_TRUE(strays.empty());
}

TEST_F(StepQueue, ReportsThatDoNotFitChangeNothing) {
    int n = submit(1);
    std::string s0 = "node1." + std::to_string(n) + ".0";
    EXPECT_EQ(0, update(StepUpdate::STARTED, s0)) << "not given to a machine";
    EXPECT_EQ(0, update(StepUpdate::ENDED, s0));
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, s0));
    // The step is pending on node2 at this point, so the machine is the one thing wrong with this
    // report.
    EXPECT_EQ(0, update(StepUpdate::ENDED, s0, "node3")) << "another machine's report";
    EXPECT_EQ(0, update(StepUpdate::DISPATCHED, s0)) << "given out already";
    // The answers here are 0 for different reasons: a step number the job does not have, another
    // schedd's name, a name without job and step numbers, and an unknown kind of update.
    EXPECT_EQ(0, update(StepUpdate::ENDED, "node1." + std::to_string(n) + ".5"));
    EXPECT_EQ(0, update(StepUpdate::ENDED, "node9." + std::to_string(n) + ".0"));
    EXPECT_EQ(0, update(StepUpdate::ENDED, "node1"));
    EXPECT_EQ(0, update(99, s0));
    EXPECT_EQ((std::vector<int>{STEP_PENDING}), states(n));
    // Only the one dispatch that was taken is announced; a refused report does not reach the hook.
    EXPECT_EQ(1u, seen_.size());
}

TEST_F(StepQueue, WhatIsReportedIsKept) {
    int n = submit(1);
    std::string s0 = "node1." + std::to_string(n) + ".0";
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, s0));
    EXPECT_EQ(1, update(StepUpdate::STARTED, s0));
    // After the restart the state and the machine come from the store. The refused report of node3
    // shows that the machine's name was kept as well, and the vacated end from node2 is then
    // taken.
    open();
    EXPECT_EQ((std::vector<int>{STEP_RUNNING}), states(n));
    // The startd that ran it is the one that may end it.
    EXPECT_EQ(0, update(StepUpdate::ENDED, s0, "node3"));
    EXPECT_EQ(1, update(StepUpdate::VACATED, s0));
    EXPECT_EQ((std::vector<int>{STEP_IDLE}), states(n));
}

TEST_F(StepQueue, AReportTheStoreRefusesIsNotKeptNorAnnounced) {
    int n = submit(1);
    std::string s0 = "node1." + std::to_string(n) + ".0";
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, s0));
    seen_.clear();
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(dir_.file("job_queue.db").c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    // The report itself fits; only the commit fails. The hook is called after a commit, so nothing
    // is announced that a restart would undo, and sending the same report again later works and is
    // announced once.
    EXPECT_EQ(0, update(StepUpdate::ENDED, s0));
    EXPECT_EQ((std::vector<int>{STEP_PENDING}), states(n));
    EXPECT_TRUE(seen_.empty());
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(1, update(StepUpdate::ENDED, s0));
    EXPECT_EQ(1u, seen_.size());
}

TEST_F(StepQueue, ACancelOfARunningStepIsAnnouncedWithTheStateBefore) {
    int n = submit(2);
    std::string id = "node1." + std::to_string(n);
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id + ".0"));
    EXPECT_EQ(1, update(StepUpdate::STARTED, id + ".0"));
    seen_.clear();
    QdCancelParms* p = new QdCancelParms;
    p->get_ref("test");
    p->job_list.insert(string(id.c_str()));
    PeerIdentity root;
    root.valid = 1;
    root.uid = root.gid = 0;
    root.user = "root";
    std::string why;
    EXPECT_EQ(1, queue_->apply(QD_CANCEL_JOBS_TX, *p, root, why)) << why;
    p->rel_ref("test");
    // One command moves the two steps differently: the running one has to end on its machine first
    // and goes to Remove Pending, the idle one is removed at once. The job leaves the queue only
    // when the end of step 0 is reported.
    EXPECT_EQ((std::vector<std::string>{id + ".0 Running -> Remove Pending  alice",
                                        id + ".1 Idle -> Removed  alice"}),
              seen_);
    EXPECT_EQ(1, update(StepUpdate::ENDED, id + ".0"));
    EXPECT_TRUE(states(n).empty());
}

} // namespace

// The two bits that dependencyFlags looks at. WAITS is set while the dependency is undecided and
// MET once it holds. A step without a dependency, or one that is not run, has neither.
const unsigned MET = Step::DEPENDENCY_MET, WAITS = Step::REASON_DEPENDENCY;

TEST_F(StepQueue, AStepWaitsOnItsDependencyUntilItHolds) {
    // Step 1 needs step 0 to exit with 0. Step 2 needs that too, and step 1 to have ended with 0
    // or more.
    int n = submit(3, "host:4711", {"", "0 == 0", "1 >= 0 && 0 == 0"});
    std::string id = "node1." + std::to_string(n);
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_NOT_QUEUED, STEP_NOT_QUEUED}), states(n));
    EXPECT_EQ((std::vector<unsigned>{0, WAITS, WAITS}), dependencyFlags(n));
    EXPECT_EQ(0, update(StepUpdate::DISPATCHED, id + ".1")) << "its dependency is undecided";
    run(id + ".0", 0);
    // Half of step 2's condition is already true, but step 1 has no exit code yet, so the whole
    // stays undecided and step 2 does not move.
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_IDLE, STEP_NOT_QUEUED}), states(n));
    EXPECT_EQ((std::vector<unsigned>{0, MET, WAITS}), dependencyFlags(n));
    // What was settled is kept.
    open();
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_IDLE, STEP_NOT_QUEUED}), states(n));
    EXPECT_EQ((std::vector<unsigned>{0, MET, WAITS}), dependencyFlags(n));
    // Step 1 exits with 1. That is a failure for many uses but satisfies "1 >= 0", so step 2
    // becomes idle.
    run(id + ".1", 1 << 8);
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_COMPLETED, STEP_IDLE}), states(n));
    run(id + ".2", 0);
    EXPECT_TRUE(states(n).empty());
    EXPECT_EQ((std::vector<std::string>{
                  id + ".0 Idle -> Pending host:4711 alice",
                  id + ".0 Pending -> Running host:4711 alice",
                  id + ".0 Running -> Completed host:4711 alice",
                  id + ".1 Not Queued -> Idle host:4711 alice",
                  id + ".1 Idle -> Pending host:4711 alice",
                  id + ".1 Pending -> Running host:4711 alice",
                  id + ".1 Running -> Completed host:4711 alice",
                  id + ".2 Not Queued -> Idle host:4711 alice",
                  id + ".2 Idle -> Pending host:4711 alice",
                  id + ".2 Pending -> Running host:4711 alice",
                  id + ".2 Running -> Completed host:4711 alice",
              }),
              seen_);
}

// However the step named ends without the status asked for, the steps that
// depend on it, and on them, are Not Run, announced with the end.
TEST_F(StepQueue, AStepWhoseDependencyCannotHoldIsNotRun) {
    // A way for step 0 to end without exit code 0, with the name of the state it ends in. The
    // functions get the step's id only when called, since each case submits a job of its own.
    struct End {
        const char* title;
        std::function<void(const std::string&)> end;
        const char* state;
    } ends[] = {
        {"exits 1", [this](const std::string& s) { run(s, 1 << 8); }, "Completed"},
        {"ended by a signal", [this](const std::string& s) { run(s, SIGKILL); }, "Completed"},
        {"cancelled before it ran",
         [this](const std::string& s) {
             // No release is needed here: command takes the only reference and gives it back,
             // which frees the parameters.
             QdCancelParms* p = new QdCancelParms;
             p->step_list.insert(string(s.c_str()));
             command(QD_CANCEL_JOBS_TX, p);
         },
         "Removed"},
    };
    for (const End& e : ends) {
        seen_.clear();
        // The condition of step 2 would be true for any exit code of step 1. But step 1 is not run
        // and so has no exit code, which makes both halves fail and step 2 is not run either.
        int n = submit(3, "", {"", "0 == 0", "1 >= 0 || 1 < 0"});
        std::string id = "node1." + std::to_string(n);
        e.end(id + ".0");
        EXPECT_TRUE(states(n).empty()) << e.title << ": every step has ended";
        // The next line goes back three places from the end, so there have to be at least three
        // entries. Steps that ran have announced their dispatch and start before these, which is
        // why only the last three are compared.
        ASSERT_LE(3u, seen_.size()) << e.title;
        std::vector<std::string> last(seen_.end() - 3, seen_.end());
        // A state beginning with C is Completed, which step 0 reached from Running; the cancelled
        // one went to Removed straight from Idle.
        EXPECT_EQ((std::vector<std::string>{
                      id + ".0 " + (e.state[0] == 'C' ? "Running" : "Idle") + " -> " + e.state +
                          "  alice",
                      id + ".1 Not Queued -> Not Run  alice",
                      id + ".2 Not Queued -> Not Run  alice",
                  }),
                  last)
            << e.title;
    }
}

// A step is settled when a step its dependency names ends, however many it
// names and whatever ends between; what settling moved is kept.
TEST_F(StepQueue, AStepIsSettledByTheEndsOfTheStepsItNames) {
    int n = submit(6, "", {"", "0 == 0", "1 == 0", "0 == 1", "", "(2 == 0) || (3 == 0)"});
    std::string id = "node1." + std::to_string(n);
    // Exit code 1 decides most of the job at once: step 1 wanted 0 and cannot run, so step 2,
    // which names step 1, cannot either, while step 3 wanted just this 1 and becomes idle. Step 5
    // has lost one side of its "or" but still waits for step 3.
    run(id + ".0", 1 << 8);
    std::vector<int> first{STEP_COMPLETED, STEP_NOT_RUN, STEP_NOT_RUN,
                           STEP_IDLE,      STEP_IDLE,    STEP_NOT_QUEUED};
    EXPECT_EQ(first, states(n));
    run(id + ".4", 0);
    first[4] = STEP_COMPLETED;
    EXPECT_EQ(first, states(n)) << "no step names 4";
    open();
    EXPECT_EQ(first, states(n));
    // The steps not run have neither bit: their wait is over, though not because the condition
    // held. Step 5 still carries WAITS after the restart, so what it waits for was kept.
    EXPECT_EQ((std::vector<unsigned>{0, 0, 0, MET, 0, WAITS}), dependencyFlags(n));
    // Exit code 0 of step 3 makes "(3 == 0)" true, which is enough for step 5 although its other
    // side failed long before.
    run(id + ".3", 0);
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_NOT_RUN, STEP_NOT_RUN, STEP_COMPLETED,
                                STEP_COMPLETED, STEP_IDLE}),
              states(n));
    run(id + ".5", 0);
    EXPECT_EQ(0u, queue_->size());
}

TEST_F(StepQueue, AHeldStepKeepsItsHoldOverItsDependency) {
    int n = submit(2, "", {"", "0 == 0"});
    std::string id = "node1." + std::to_string(n);
    QdHoldParms* hold = new QdHoldParms;
    // The step is Not Queued at this time. The hold covers that state, so it shows as STEP_HOLD
    // while the dependency goes on being settled underneath.
    hold->step_list.insert(string((id + ".1").c_str()));
    command(QD_HOLD_JOBS_TX, hold);
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_HOLD}), states(n));
    run(id + ".0", 0);
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_HOLD}), states(n));
    // MET is set though the state did not move. Without it the release below could not know that
    // the step may go straight to idle.
    EXPECT_EQ((std::vector<unsigned>{0, MET}), dependencyFlags(n));
    QdHoldParms* release = new QdHoldParms;
    release->hold_type = QD_RELEASE_HOLD;
    release->step_list.insert(string((id + ".1").c_str()));
    command(QD_HOLD_JOBS_TX, release);
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_IDLE}), states(n));
}

TEST_F(StepQueue, ADependencyOnNoEarlierStepIsRefused) {
    // Three kinds of bad dependency: a step that names itself, a step that names a later one, and
    // an expression that breaks off. Naming only earlier steps also rules out a circle of steps
    // that wait for each other.
    for (const std::vector<std::string>& deps :
         std::vector<std::vector<std::string>>{{"0 == 0"}, {"", "2 == 0", ""}, {"", "0 =="}}) {
        PeerIdentity who;
        who.valid = 1;
        who.uid = who.gid = (uid_t)qdtest::alice_id();
        who.user = "alice";
        inet_pton(AF_INET, "127.0.0.1", &who.addr);
        Job* j = job((int)deps.size(), deps);
        string text;
        Job* queued = nullptr;
        // The comparison in the index on the next line gives 0 for the one-step list and 1 for the
        // others, which is where each list keeps its bad dependency.
        EXPECT_EQ(QD_SUBMIT_REFUSED, queue_->submit(*j, who, "", "", text, &queued, "test"))
            << deps[deps.size() > 1];
        EXPECT_EQ(nullptr, queued);
        EXPECT_NE(std::string::npos, std::string(text.data()).find("the dependency of step "))
            << text.data();
        j->rel_ref("test");
    }
    EXPECT_EQ(0u, queue_->size());
}

// A queue kept before its steps' dependencies were settled (as an older
// schedd kept it) is settled when it is loaded.
TEST_F(StepQueue, AQueueIsSettledWhenItIsLoaded) {
    // SetUp has already made an empty database; the queue is closed so that the row below can be
    // written behind its back.
    queue_.reset();
    Job* j = job(3, {"", "0 == 0", "0 == 1"});
    // Number and schedd are set by hand because this job does not pass through submit.
    j->number = 1;
    j->scheddHost = "node1";
    Step* first = j->stepList()->steps.at(0);
    // Step 0 is stored as ended with exit code 1 while the steps that name it were left as they
    // were. On loading, step 1 wanted 0 and is not run; step 2 wanted 1 and its dependency is met.
    first->state = STEP_COMPLETED;
    first->completionCode = 1 << 8;
    JobStore::Row row;
    row.number = 1;
    row.owner = "alice";
    // The job goes into its own row with its steps inside, and no step rows are written.
    ASSERT_TRUE(qd_job_to_bytes(*j, row.job));
    j->rel_ref("test");
    std::string why;
    {
        std::unique_ptr<JobStore> store = JobStore::open(dir_.file("job_queue.db"), why);
        ASSERT_TRUE(store) << why;
        JobStore::Change c;
        c.put.push_back(&row);
        c.nextNumber = 2;
        ASSERT_TRUE(store->commit(c, why)) << why;
    }
    open();
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_NOT_RUN, STEP_IDLE}), states(1));
    EXPECT_EQ((std::vector<unsigned>{0, 0, MET}), dependencyFlags(1));
    // Only step 1 is announced. Step 2 was idle and stays idle; just its flag changed, and the
    // hook is told of moves between states.
    EXPECT_EQ((std::vector<std::string>{"node1.1.1 Idle -> Not Run  alice"}), seen_);
    // Settled once: loaded again, nothing changes.
    open();
    EXPECT_EQ((std::vector<unsigned>{0, 0, MET}), dependencyFlags(1));
    // seen_ is not cleared by open, so a second settling would have added a line.
    EXPECT_EQ(1u, seen_.size());
}

namespace {

// Makes an update to be put in a list, for the tests that send several at once; StepQueue::update
// sends its own right away.
StepUpdate step_update(int kind, const std::string& step, const char* machine = "node2") {
    StepUpdate u;
    u.kind = kind;
    u.step = step.c_str();
    u.machine = machine;
    return u;
}

} // namespace

// Updates sent together are kept in one change: each is answered as alone,
// one that does not fit leaves the others be, and the hook sees each step's
// move once, from where the updates found it.
TEST_F(StepQueue, UpdatesSentTogether) {
    int n = submit(3, "host:4711");
    auto id = [n](int s) { return "node1." + std::to_string(n) + "." + std::to_string(s); };
    std::vector<int> answers;
    std::vector<std::string> whys;
    // The answers stand in the order of the updates: steps 0 and 1 are given out, step 2 cannot
    // start without a machine, and job 999 does not exist. whys runs parallel to them, so whys[3]
    // is the reason for the last.
    queue_->update({step_update(StepUpdate::DISPATCHED, id(0)),
                    step_update(StepUpdate::DISPATCHED, id(1)),
                    step_update(StepUpdate::STARTED, id(2)),
                    step_update(StepUpdate::DISPATCHED, "node1.999.0")},
                   answers, whys);
    EXPECT_EQ((std::vector<int>{1, 1, 0, 0}), answers);
    EXPECT_NE(std::string::npos, whys[3].find("not in the queue")) << whys[3];
    // The updates are applied in order within the change, so step 0 can start and end in one call.
    // The hook gets the state before the call and the state after it: Pending to Completed, with
    // no line for Running.
    queue_->update({step_update(StepUpdate::STARTED, id(0)), step_update(StepUpdate::ENDED, id(0)),
                    step_update(StepUpdate::STARTED, id(1))},
                   answers, whys);
    EXPECT_EQ((std::vector<int>{1, 1, 1}), answers);
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_RUNNING, STEP_IDLE}), states(n));
    EXPECT_EQ((std::vector<std::string>{
                  id(0) + " Idle -> Pending host:4711 alice",
                  id(1) + " Idle -> Pending host:4711 alice",
                  id(0) + " Pending -> Completed host:4711 alice",
                  id(1) + " Pending -> Running host:4711 alice",
              }),
              seen_);
    // Kept: a queue opened anew on the store has them.
    open();
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_RUNNING, STEP_IDLE}), states(n));
}

// What the central manager's view is told: everything at first, then what
// changed; a job whose steps all wait for something else than a machine is
// not in the view, and a job that left it or was held is named gone.
TEST_F(StepQueue, TheChangesOfTheQueue) {
    auto numbers = [](const QueueChanges& c) {
        std::vector<int> out;
        for (const QueueChanges::JobChange& j : c.jobs)
            out.push_back(j.job->number);
        return out;
    };
    // Empties the job lists of an answer once they have been looked at. epoch and last are still
    // read afterwards, so clear has to leave those two alone.
    auto release = [](QueueChanges& c) { c.clear(); };
    int a = submit(1), b = submit(1), c = submit(1);
    CmdParms* hold = qd_new_job_command_parms(QD_HOLD_JOBS_TX, "test");
    static_cast<QdHoldParms&>(*hold).hold_type = QD_USER_HOLD;
    static_cast<QdHoldParms&>(*hold).job_list.insert(
        string(("node1." + std::to_string(c)).c_str()));
    command(QD_HOLD_JOBS_TX, hold);

    QueueChanges all;
    // Epoch 0 and last 0 ask for everything, as a reader does that has no view yet. A queue's own
    // epoch must not be 0, or it could not be told from this.
    queue_->changes(0, 0, all);
    EXPECT_NE(0, all.epoch);
    EXPECT_EQ(1, all.whole);
    EXPECT_EQ((std::vector<int>{a, b}), numbers(all)) << "the held job is not in the view";
    release(all);

    QueueChanges none;
    // Asking again from where the last answer ended gives neither jobs nor departures, and the
    // answer is not marked whole.
    queue_->changes(all.epoch, all.last, none);
    EXPECT_EQ(0, none.whole);
    EXPECT_TRUE(none.jobs.empty() && none.gone.empty());

    // a runs to its end, b is held, c released, d submitted.
    run("node1." + std::to_string(a) + ".0", 0);
    // The same parameters serve three commands, so the list is cleared before each new job;
    // otherwise the earlier jobs would be held or released again.
    static_cast<QdHoldParms&>(*hold).job_list.clear();
    static_cast<QdHoldParms&>(*hold).job_list.insert(
        string(("node1." + std::to_string(b)).c_str()));
    command(QD_HOLD_JOBS_TX, hold);
    static_cast<QdHoldParms&>(*hold).hold_type = QD_RELEASE_HOLD;
    static_cast<QdHoldParms&>(*hold).job_list.clear();
    static_cast<QdHoldParms&>(*hold).job_list.insert(
        string(("node1." + std::to_string(c)).c_str()));
    command(QD_HOLD_JOBS_TX, hold);
    hold->rel_ref("test");
    int d = submit(1);
    QueueChanges since;
    // Job a left the queue and b has no step left that waits for a machine, so both are gone. Job
    // c returns because it was released, and d is new.
    queue_->changes(all.epoch, none.last, since);
    EXPECT_EQ(0, since.whole);
    EXPECT_EQ((std::vector<int>{c, d}), numbers(since));
    std::vector<int> gone = since.gone;
    // The order of the departures is not part of what is promised here, so they are sorted before
    // comparing.
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ((std::vector<int>{a, b}), gone);
    release(since);

    // Another queue on the store is another epoch: a view of this one is
    // sent whole.
    long epoch = since.epoch, last = since.last;
    open();
    QueueChanges anew;
    // The reader passes a position that was right for the old queue. Since the epoch no longer
    // fits, the position means nothing to the new queue and the answer is whole.
    queue_->changes(epoch, last, anew);
    EXPECT_NE(epoch, anew.epoch);
    EXPECT_EQ(1, anew.whole);
    EXPECT_EQ((std::vector<int>{c, d}), numbers(anew));
    release(anew);
}

namespace {

// A connection of its own to the queue's database, for what the queue's
// connection does not show.
class Database {
  public:
    explicit Database(const std::string& path) { sqlite3_open(path.c_str(), &db_); }
    ~Database() { sqlite3_close(db_); }
    // Returns true on success, as SQLite's code for that is 0.
    bool exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == 0; }
    // Runs sql with bytes bound to ?1.
    bool exec(const char* sql, const std::string& bytes) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return false;
        // SQLITE_STATIC tells SQLite not to copy the bytes, so they have to stay until the
        // statement is finalized, which happens before this function returns.
        sqlite3_bind_blob(s, 1, bytes.data(), (int)bytes.size(), SQLITE_STATIC);
        bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return done;
    }
    // The first column of each row sql gives, as text.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        // A statement that does not compile gives the single text "error", which no test expects.
        // An empty result would look like a table without rows.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return {"error"};
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            out.push_back(t ? (const char*)t : "");
        }
        sqlite3_finalize(s);
        return out;
    }
    // From now on, each row written to the jobs and steps tables is noted.
    void noteWrites() {
        // The triggers are part of the database file, so they also fire for rows written by the
        // queue's own connection. They watch inserts, so they see a changed step because the store
        // writes it with an INSERT. To be called once for a database, as the table can be created
        // only once.
        exec("CREATE TABLE written (what TEXT);"
             "CREATE TRIGGER step_written AFTER INSERT ON steps BEGIN"
             " INSERT INTO written VALUES ('step ' || new.job || '.' || new.step); END;"
             "CREATE TRIGGER job_written AFTER INSERT ON jobs BEGIN"
             " INSERT INTO written VALUES ('job ' || new.number); END;");
    }
    // Reading also empties the notes, so each call tells what was written since the one before.
    std::vector<std::string> written() {
        std::vector<std::string> w = column("SELECT what FROM written ORDER BY what");
        exec("DELETE FROM written");
        return w;
    }

  private:
    sqlite3* db_ = nullptr;
};

// Each step of job n as bytes, as a query shows it.
std::vector<std::string> step_bytes(JobQueue& queue, int n) {
    JobQueryRequest r;
    r.set(QF_ALL, nullptr);
    std::vector<Job*> jobs;
    queue.select(r, jobs, "test");
    std::vector<std::string> out;
    for (Job* j : jobs) {
        if (j->number == n)
            for (int i = 0; i < j->stepCount(); i++) {
                out.emplace_back();
                qd_step_to_bytes(*j->stepList()->steps.at(i), out.back());
            }
        j->rel_ref("test");
    }
    return out;
}

} // namespace

// A change of a step of a large job writes that step alone, and what it
// wrote is what the queue holds after a restart, every other step as it was.
TEST_F(StepQueue, AChangeOfAStepWritesThatStepAlone) {
    int n = submit(40);
    auto id = [n](int s) { return "node1." + std::to_string(n) + "." + std::to_string(s); };
    std::vector<std::string> before = step_bytes(*queue_, n);
    ASSERT_EQ(40u, before.size());
    Database db(dir_.file("job_queue.db"));
    // Called after the submission, so that its 40 step rows and its job row are not among the
    // notes.
    db.noteWrites();

    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(17)));
    // One step row and no job row: the job's own row does not hold the step's state and need not
    // be written for it.
    EXPECT_EQ((std::vector<std::string>{"step " + std::to_string(n) + ".17"}), db.written());
    CmdParms* hold = qd_new_job_command_parms(QD_HOLD_JOBS_TX, "test");
    static_cast<QdHoldParms&>(*hold).hold_type = QD_USER_HOLD;
    static_cast<QdHoldParms&>(*hold).step_list.insert(string(id(30).c_str()));
    command(QD_HOLD_JOBS_TX, hold);
    hold->rel_ref("test");
    EXPECT_EQ((std::vector<std::string>{"step " + std::to_string(n) + ".30"}), db.written());

    std::vector<std::string> changed = step_bytes(*queue_, n);
    open();
    EXPECT_TRUE(db.written().empty()) << "a queue kept a step a row is loaded as it is";
    std::vector<std::string> loaded = step_bytes(*queue_, n);
    ASSERT_EQ(40u, loaded.size());
    for (int s = 0; s < 40; s++) {
        EXPECT_EQ(changed[s], loaded[s]) << "step " << s;
        // Steps 17 and 30 were changed on purpose. The others have to match both the bytes after
        // the changes and those from before them, so a change that touched a neighbour would show.
        if (s != 17 && s != 30) {
            EXPECT_EQ(before[s], loaded[s]) << "step " << s;
        }
    }
    std::vector<int> want(40, STEP_IDLE);
    want[17] = STEP_PENDING;
    want[30] = STEP_HOLD;
    EXPECT_EQ(want, states(n));
    // The step index survives the load: reports find their steps.
    EXPECT_EQ(1, update(StepUpdate::STARTED, id(17)));
    // The steps are numbered 0 to 39, so 40 is the first number that must not be found.
    EXPECT_EQ(0, update(StepUpdate::STARTED, id(40)));
}

// A change the store refuses is taken back from what the store holds, also
// for the steps that settling a dependency moved with it; the job leaves
// the queue, with its rows, only once its last end is kept.
TEST_F(StepQueue, ARefusedChangeIsTakenBackAsStored) {
    int n = submit(3, "", {"", "", "1 == 0"});
    auto id = [n](int s) { return "node1." + std::to_string(n) + "." + std::to_string(s); };
    run(id(0), 0);
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(1)));
    EXPECT_EQ(1, update(StepUpdate::STARTED, id(1)));
    std::vector<int> running{STEP_COMPLETED, STEP_RUNNING, STEP_NOT_QUEUED};
    ASSERT_EQ(running, states(n));
    std::vector<unsigned> waits = dependencyFlags(n);
    Database db(dir_.file("job_queue.db"));
    seen_.clear();

    // BEGIN IMMEDIATE takes the write lock but lets others go on reading, so the queue can still
    // read the old rows back after its commit is refused.
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
    EXPECT_EQ(0, update(StepUpdate::ENDED, id(1)));
    // Had the end been kept, step 2 would have become idle along with it. Both steps have to
    // return to their old states, and the dependency bits too.
    EXPECT_EQ(running, states(n));
    EXPECT_EQ(waits, dependencyFlags(n));
    EXPECT_TRUE(seen_.empty());
    db.exec("ROLLBACK");

    EXPECT_EQ(1, update(StepUpdate::ENDED, id(1)));
    std::vector<int> ended{STEP_COMPLETED, STEP_COMPLETED, STEP_IDLE};
    EXPECT_EQ(ended, states(n));
    open();
    EXPECT_EQ(ended, states(n));
    EXPECT_EQ((std::vector<unsigned>{0, 0, Step::DEPENDENCY_MET}), dependencyFlags(n));

    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(2)));
    ASSERT_TRUE(db.exec("BEGIN IMMEDIATE"));
    // This would be the last end of the job. If the job were dropped from memory before the commit
    // succeeded, the step would be lost to the queue while its rows were still stored.
    EXPECT_EQ(0, update(StepUpdate::ENDED, id(2)));
    db.exec("ROLLBACK");
    EXPECT_EQ((std::vector<int>{STEP_COMPLETED, STEP_COMPLETED, STEP_PENDING}), states(n));
    EXPECT_EQ(1u, queue_->size()) << "the job stays until its end is kept";
    EXPECT_EQ(1, update(StepUpdate::ENDED, id(2)));
    EXPECT_EQ(0u, queue_->size());
    // Both tables are empty, so the steps' rows went with the job's row and nothing is left to be
    // loaded.
    EXPECT_EQ((std::vector<std::string>{"0"}), db.column("SELECT count(*) FROM steps"));
    EXPECT_EQ((std::vector<std::string>{"0"}), db.column("SELECT count(*) FROM jobs"));
    open();
    EXPECT_EQ(0u, queue_->size());
}

// A queue an earlier build kept, each job whole in its row, loads as it was
// and is kept a step a row from then on; while that cannot be written the
// queue is not taken over and the database stays as it was.
TEST_F(StepQueue, AQueueKeptWholeIsKeptAStepARow) {
    queue_.reset();
    std::string path = dir_.file("job_queue.db");
    // SQLite may keep a log and an index beside the database. They have to go with it, or a
    // leftover log could be taken for part of the new file.
    for (const char* end : {"", "-wal", "-shm"})
        unlink((path + end).c_str());
    Job* j = job(3);
    j->number = 4;
    j->scheddHost = "node1";
    j->stepList()->steps.at(0)->state = STEP_HOLD;
    j->stepList()->steps.at(0)->stepFlags = Step::USER_HOLD;
    std::string whole;
    ASSERT_TRUE(qd_job_to_bytes(*j, whole));
    j->rel_ref("test");
    {
        Database old(path);
        // Lays out tables without one for steps, so the job blob is the only place the steps can
        // be. The counter says 5, one more than the number of the job stored below.
        ASSERT_TRUE(old.exec(
            "CREATE TABLE jobs (number INTEGER PRIMARY KEY, owner TEXT NOT NULL, job BLOB NOT NULL,"
            " monitor_program TEXT NOT NULL DEFAULT '', monitor_arg TEXT NOT NULL DEFAULT '');"
            "CREATE TABLE counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
            "CREATE TABLE favored_users (name TEXT PRIMARY KEY);"
            "INSERT INTO counters VALUES ('next_job', 5);"));
        ASSERT_TRUE(
            old.exec("INSERT INTO jobs (number, owner, job) VALUES (4, 'alice', ?1)", whole));
    }
    std::string why;
    {
        std::unique_ptr<JobStore> s = JobStore::open(path, why, 100);
        ASSERT_TRUE(s) << why;
        Database other(path);
        // The lock is taken after the store is open, because opening has to add the missing steps
        // table and needs to write for that. Only the conversion in load is then blocked.
        ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
        JobQueue q(std::move(s), string("node1"));
        EXPECT_FALSE(q.load(why));
        EXPECT_NE(std::string::npos, why.find("a step a row")) << why;
        other.exec("ROLLBACK");
        // The table exists but has no rows: a conversion that fails leaves nothing half done, so
        // the next open can start over.
        EXPECT_EQ((std::vector<std::string>{"0"}), other.column("SELECT count(*) FROM steps"));
    }

    open();
    std::vector<int> stored{STEP_HOLD, STEP_IDLE, STEP_IDLE};
    EXPECT_EQ(stored, states(4));
    Database db(path);
    EXPECT_EQ((std::vector<std::string>{"0", "1", "2"}),
              db.column("SELECT step FROM steps WHERE job = 4 ORDER BY step"));
    // The job's own row no longer holds the steps.
    std::vector<JobStore::Row> rows;
    std::vector<JobStore::StepRow> steps;
    std::set<std::string> favored;
    int next = 0;
    {
        std::unique_ptr<JobStore> s = JobStore::open(path, why, 100);
        ASSERT_TRUE(s && s->load(rows, steps, favored, next, why)) << why;
    }
    ASSERT_EQ(1u, rows.size());
    // The row is turned back into a job to show that only the head is left in it: the number is
    // there, but no steps.
    Job* head = qd_job_from_bytes(rows[0].job, "test");
    ASSERT_NE(nullptr, head);
    EXPECT_EQ(0, head->stepCount());
    EXPECT_EQ(4, head->number);
    head->rel_ref("test");
    EXPECT_EQ(5, next);

    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, "node1.4.2"));
    open();
    EXPECT_EQ((std::vector<int>{STEP_HOLD, STEP_IDLE, STEP_PENDING}), states(4));
    // The counter of the old database was carried over, so the new job gets 5 and cannot collide
    // with job 4.
    EXPECT_EQ(5, submit(1));
}

namespace {

// What a view holds: per job, its steps as "number state flags".
std::map<int, std::vector<std::string>> held_by(const QueueView& v) {
    // Turns a view into plain text so that two views can be compared. The flags are included
    // because some changes, such as favoring a user, need not alter a state. A job held without
    // steps appears as an empty entry and is not passed over.
    std::map<int, std::vector<std::string>> out;
    for (const auto& [n, j] : v.jobs()) {
        std::vector<std::string>& steps = out[n];
        for (const auto& [k, st] : j.steps)
            steps.push_back(std::to_string(k) + " " + StepStateName(st->state, 1) + " " +
                            std::to_string(st->stepFlags));
    }
    return out;
}

// The numbers of the steps that a change of one job carries.
std::vector<int> steps_of(const QueueChanges::JobChange& c) {
    // The list keeps its position in cur, which getFirstJobStep sets and getNextJobStep moves on;
    // a null step ends the loop.
    std::vector<int> out;
    ContextList<Step>::Link* cur;
    StepList* l = c.job->stepList();
    for (Step* st = l->getFirstJobStep(cur); st; st = l->getNextJobStep(cur))
        out.push_back(st->number);
    return out;
}

} // namespace

class QueueViewTest : public StepQueue {
  protected:
    // The view brought up to date by what changed since it last asked.
    QueueChanges refresh() {
        // Asks from the view's own position, which is epoch 0 for a new view and so brings
        // everything. The answer is applied to the view at the end, and a copy of what was sent is
        // returned for the test to look at.
        QueueChanges c;
        queue_->changes(view_.epoch(), view_.last(), c);
        QueueChanges seen;
        seen.epoch = c.epoch;
        seen.last = c.last;
        seen.whole = c.whole;
        seen.gone = c.gone;
        // What was sent, before the view takes the steps out of it.
        for (const QueueChanges::JobChange& j : c.jobs) {
            QueueChanges::JobChange k;
            k.whole = j.whole;
            k.stepsGone = j.stepsGone;
            // The copy holds just the numbers of the job and its steps, which is all the tests
            // compare. It has to be made first because apply moves the steps out of the answer.
            k.job = new Job;
            k.job->get_ref(qd_job_query_reference);
            k.job->number = j.job->number;
            for (int n : steps_of(j)) {
                Step* st = new Step;
                st->number = n;
                k.job->addStep(st);
            }
            seen.jobs.push_back(std::move(k));
        }
        EXPECT_TRUE(view_.follows(c));
        view_.apply(c);
        return seen;
    }
    // The view of the queue as it is, asked for whole.
    std::map<int, std::vector<std::string>> whole() {
        // Uses a view of its own and leaves view_ untouched, so its result is an independent
        // measure of what view_ should hold after any series of changes.
        QueueView v;
        QueueChanges c;
        queue_->changes(0, 0, c);
        v.apply(c);
        return held_by(v);
    }
    // Serves for holding and for releasing, depending on type. The parameters carry the reference
    // from the factory, so they are released here after the command.
    void hold(int type, const std::string& step) {
        CmdParms* p = qd_new_job_command_parms(QD_HOLD_JOBS_TX, "test");
        static_cast<QdHoldParms&>(*p).hold_type = (QdHoldType)type;
        static_cast<QdHoldParms&>(*p).step_list.insert(string(step.c_str()));
        command(QD_HOLD_JOBS_TX, p);
        p->rel_ref("test");
    }
    std::string id(int job, int step) {
        return "node1." + std::to_string(job) + "." + std::to_string(step);
    }
    QueueView view_;
};

TEST_F(QueueViewTest, AChangeOfOneStepOfABigJobSendsThatStepAlone) {
    int big = submit(500);
    QueueChanges first = refresh();
    ASSERT_EQ(1u, first.jobs.size());
    EXPECT_EQ(1, first.jobs[0].whole);
    EXPECT_EQ(500u, steps_of(first.jobs[0]).size());

    // sent lists the step numbers the answer should carry, gone those it should name as having
    // left the view.
    struct Case {
        const char* title;
        std::function<void()> change;
        std::vector<int> sent, gone;
    };
    std::vector<Case> cases = {
        {"a step given out",
         [&] { EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(big, 7))); },
         {7},
         {}},
        {"the step runs", [&] { EXPECT_EQ(1, update(StepUpdate::STARTED, id(big, 7))); }, {7}, {}},
        {"the step ends and leaves the view",
         [&] { EXPECT_EQ(1, update(StepUpdate::ENDED, id(big, 7))); },
         {},
         {7}},
        {"a step held leaves it", [&] { hold(QD_USER_HOLD, id(big, 300)); }, {}, {300}},
        {"released it comes back", [&] { hold(QD_RELEASE_HOLD, id(big, 300)); }, {300}, {}},
        {"nothing changed", [] {}, {}, {}},
    };
    // The cases build on each other: step 7 is given out, runs and ends over the first three, and
    // step 300 is held and then released. Their order is therefore part of the test.
    for (const Case& c : cases) {
        c.change();
        QueueChanges got = refresh();
        EXPECT_EQ(0, got.whole) << c.title;
        EXPECT_TRUE(got.gone.empty()) << c.title;
        // When nothing changed, the job must not appear at all, not even with empty lists.
        if (c.sent.empty() && c.gone.empty()) {
            EXPECT_TRUE(got.jobs.empty()) << c.title;
        } else {
            ASSERT_EQ(1u, got.jobs.size()) << c.title;
            EXPECT_EQ(0, got.jobs[0].whole) << c.title;
            // With whole at 0 the job carries only the changed steps, and the view keeps the
            // others it has. Sending one step of 500 is what this is for.
            EXPECT_EQ(c.sent, steps_of(got.jobs[0])) << c.title;
            EXPECT_EQ(c.gone, got.jobs[0].stepsGone) << c.title;
        }
        EXPECT_EQ(whole(), held_by(view_)) << c.title;
    }
    ASSERT_EQ(1u, view_.jobs().size());
    // 499 of the 500 are left: step 7 has completed, and step 300 came back with its release.
    EXPECT_EQ(499u, view_.jobs().begin()->second.steps.size());
}

TEST_F(QueueViewTest, AJobHeldLeavesTheViewAndComesBackWhole) {
    int a = submit(3), b = submit(2);
    refresh();
    for (int i = 0; i < 3; i++)
        hold(QD_USER_HOLD, id(a, i));
    QueueChanges held = refresh();
    // The steps were held one at a time, but the view asks only after the last. By then no step of
    // the job waits for a machine, so the job as a whole is gone and no single steps are named.
    EXPECT_EQ(std::vector<int>{a}, held.gone);
    // The lambda is called on the spot and collects the numbers of the jobs the view still holds,
    // which is b alone.
    EXPECT_EQ(std::vector<int>{b}, [&] {
        std::vector<int> in;
        for (const auto& [n, j] : view_.jobs())
            in.push_back(n);
        return in;
    }());
    // One step released: the view holds the job again, with that step.
    hold(QD_RELEASE_HOLD, id(a, 1));
    QueueChanges back = refresh();
    ASSERT_EQ(1u, back.jobs.size());
    // The view dropped the job earlier and has nothing to add a single step to, so the job is sent
    // as whole. It carries step 1 alone because the other two are still held.
    EXPECT_EQ(1, back.jobs[0].whole);
    EXPECT_EQ(std::vector<int>{1}, steps_of(back.jobs[0]));
    EXPECT_EQ(whole(), held_by(view_));
}

TEST_F(QueueViewTest, TheViewKeptByChangesIsTheWholeView) {
    // Step 1 waits for step 0, step 2 for step 1's failure.
    int a = submit(4, "", {"", "(0 == 0)", "(1 != 0)"});
    int b = submit(1);
    refresh();
    struct Step_ {
        const char* title;
        std::function<void()> change;
    };
    std::vector<Step_> steps = {
        {"step 0 runs", [&] { run(id(a, 0), 0); }},
        {"its dependants settle", [&] { run(id(a, 1), 0); }},
        {"a step given out and given back",
         [&] {
             EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(a, 3)));
             EXPECT_EQ(1, update(StepUpdate::RETURNED, id(a, 3)));
         }},
        {"the owner favored",
         [&] {
             CmdParms* p = qd_new_job_command_parms(QD_FAVOR_USERS_TX, "test");
             static_cast<QdFavoruserParms&>(*p).favor_type = QD_FAVOR_USER;
             static_cast<QdFavoruserParms&>(*p).user_list.insert(string("alice"));
             command(QD_FAVOR_USERS_TX, p);
             p->rel_ref("test");
         }},
        {"a job ends and leaves the queue", [&] { run(id(b, 0), 0); }},
        {"another job", [&] { submit(2); }},
    };
    // After each change the view that was kept up by differences is compared with one fetched
    // whole. Running step 1 with exit code 0 makes "(1 != 0)" fail, so this also covers a step
    // that is settled as not run without ever being in the view.
    for (const Step_& s : steps) {
        s.change();
        refresh();
        EXPECT_EQ(whole(), held_by(view_)) << s.title;
    }
}

TEST_F(QueueViewTest, ARestartedScheddOrCentralManagerGetsTheWholeView) {
    int a = submit(3);
    refresh();
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(a, 0)));
    // The schedd starts anew: another epoch, whatever the number asked.
    open();
    // view_ still has the position of the old queue. follows has to accept the answer
    // nevertheless, since it is whole and comes from a new epoch.
    QueueChanges anew = refresh();
    EXPECT_EQ(1, anew.whole);
    EXPECT_EQ(whole(), held_by(view_));
    // A central manager that starts anew asks for everything.
    EXPECT_EQ(1, update(StepUpdate::STARTED, id(a, 0)));
    view_.clear();
    QueueView fresh;
    QueueChanges c;
    queue_->changes(0, 0, c);
    EXPECT_EQ(1, c.whole);
    fresh.apply(c);
    EXPECT_EQ(whole(), held_by(fresh));
    // A change of a job the view does not hold has the view asked anew.
    QueueChanges stale;
    // Asks from a position at which the job was already known, so only the changed step is sent.
    // view_ has been cleared and has no such job.
    queue_->changes(anew.epoch, anew.last, stale);
    ASSERT_EQ(1u, stale.jobs.size());
    EXPECT_EQ(0, stale.jobs[0].whole);
    view_.apply(stale);
    // The view cannot fit a single step into a job it does not have, so it goes back to epoch 0.
    // That makes the next refresh ask for everything, and the view is complete again.
    EXPECT_EQ(0, view_.epoch());
    refresh();
    EXPECT_EQ(whole(), held_by(view_));
}

// Two rounds may ask at once: an answer older than what the view holds is
// not taken, a newer one is.
TEST_F(QueueViewTest, AnAnswerOlderThanTheViewIsNotTaken) {
    int a = submit(2);
    refresh();
    QueueChanges older;
    // Both answers are asked from the same position, this one before the dispatch and the other
    // after it. Applying the newer moves the view past the older, which would otherwise turn its
    // position back.
    queue_->changes(view_.epoch(), view_.last(), older);
    EXPECT_EQ(1, update(StepUpdate::DISPATCHED, id(a, 0)));
    QueueChanges newer;
    queue_->changes(view_.epoch(), view_.last(), newer);
    EXPECT_TRUE(view_.follows(newer));
    view_.apply(newer);
    EXPECT_FALSE(view_.follows(older));
    QueueChanges whole;
    queue_->changes(0, 0, whole);
    EXPECT_TRUE(view_.follows(whole)) << "a whole view as recent as the view";
    // The local variable whole hides the method of the same name, so the method has to be called
    // through this.
    EXPECT_EQ(this->whole(), held_by(view_));
}
