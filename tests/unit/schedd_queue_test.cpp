// The schedd's job queue: how a step's state follows from what is done to
// it, the database that keeps the queue, and a queue whose database
// refuses a change.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <arpa/inet.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../common/FreeIds.h"
#include "../common/QueueStates.h"
#include "../common/TempDir.h"
#include "api/CmdParms.h"
#include "api/JobCommandTx.h"
#include "api/StepTx.h"
#include "api/SubmitTx.h"
#include "common/StepStates.h"
#include "core/Config.h"
#include "core/Process.h"
#include "model/Job.h"
#include "model/JobBytes.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "schedd/JobQueue.h"
#include "schedd/JobStore.h"
#include "support/QdError.h"

namespace {

// The operations take the time as an argument, so a fixed value makes the expected dates exact. A
// start date offset of 60 is 1700000060 on each run, whatever the clock says.
const long NOW = 1700000000;

// One row of the table: a step is built from state, flags and startdate, op is run on it, and the
// result is compared with the two want fields. want_flags is the whole flag word, so a row must
// also name the flags that op leaves alone, as "a held step is removed" still wants U.
struct Transition {
    const char* title;
    int state;
    unsigned flags;
    long startdate; // relative to NOW, 0 for none
    std::function<void(Step&)> op;
    int want_state;
    unsigned want_flags;
};

// Bits of Step::stepFlags under short names so that a row fits its line. They combine with |, so U
// | S is a step under both holds, and releasing one leaves the other bit standing.
const unsigned U = Step::USER_HOLD, S = Step::SYSTEM_HOLD, F = Step::FAVORED;

// Builds the table that the first test runs. Each lambda fixes the arguments of one StepStates
// call, so that calls with different parameters all fit the one signature of Transition::op.
std::vector<Transition> transitions() {
    using namespace StepStates;
    // The trailing underscore keeps the local name apart from StepStates::cancel. A lambda called
    // cancel would hide the function that its own body has to call, and would not compile. The
    // same holds for vacate_ and resume_.
    auto cancel_ = [](Step& s) { cancel(s, NOW); };
    auto user_hold = [](Step& s) { hold(s, U, NOW); };
    auto system_hold = [](Step& s) { hold(s, S, NOW); };
    // The second argument says whether an administrator asks. With U | S set, an administrator's
    // release takes S and leaves U, so a second release is needed to free the step; the owner's
    // release takes U and leaves S.
    auto admin_release = [](Step& s) { release(s, true, NOW); };
    auto owner_release = [](Step& s) { release(s, false, NOW); };
    auto vacate_ = [](Step& s) { vacate(s, NOW); };
    auto favor_on = [](Step& s) { favor(s, true); };
    auto favor_off = [](Step& s) { favor(s, false); };
    // Makes an operation for a given preemption method. The method is captured by value because
    // the returned lambda runs long after this call has ended.
    auto preempt_by = [](int method) { return [method](Step& s) { preempt(s, method, NOW); }; };
    auto resume_ = [](Step& s) { resume(s, NOW); };
    auto ended = [](Step& s) { end(s, string("node1"), 0, 0, rusage64{}, NOW); };
    // Differs from ended in the status 15 and in the last argument, which says that the end came
    // from a vacate. From STEP_VACATE_PENDING without a hold, ended gives STEP_COMPLETED while
    // this gives STEP_IDLE.
    auto vacated = [](Step& s) { end(s, string("node1"), 0, 15, rusage64{}, NOW, true); };
    auto move_hold = [](Step& s) { hold(s, Step::MOVE_HOLD, NOW); };
    // unhold clears just the bit it is given. From M | U the step stays in STEP_HOLD with U; from
    // M alone nothing holds it any more and it goes to STEP_IDLE.
    auto move_unhold = [](Step& s) { unhold(s, Step::MOVE_HOLD, NOW); };
    const unsigned M = Step::MOVE_HOLD;
    // Each row reads: title, state, flags, start date offset, operation, wanted state, wanted
    // flags. The three "released" rows show how the start date decides: from STEP_HOLD with U, an
    // offset of 0 or -60 gives STEP_IDLE, while 60 lies ahead and gives STEP_DEFERRED.
    return {
        {"an idle step is removed", STEP_IDLE, 0, 0, cancel_, STEP_REMOVED, 0},
        {"a held step is removed", STEP_HOLD, U, 0, cancel_, STEP_REMOVED, U},
        {"a deferred step is removed", STEP_DEFERRED, 0, 60, cancel_, STEP_REMOVED, 0},
        {"a running step ends first", STEP_RUNNING, 0, 0, cancel_, STEP_REMOVE_PENDING, 0},
        {"a completed step stays", STEP_COMPLETED, 0, 0, cancel_, STEP_COMPLETED, 0},
        {"user hold", STEP_IDLE, 0, 0, user_hold, STEP_HOLD, U},
        {"system hold", STEP_IDLE, 0, 0, system_hold, STEP_HOLD, S},
        {"both holds", STEP_HOLD, U, 0, system_hold, STEP_HOLD, U | S},
        {"a deferred step held", STEP_DEFERRED, 0, 60, user_hold, STEP_HOLD, U},
        {"a running step keeps running, held for later", STEP_RUNNING, 0, 0, user_hold,
         STEP_RUNNING, U},
        {"a removed step is not held", STEP_REMOVED, 0, 0, user_hold, STEP_REMOVED, 0},
        {"released", STEP_HOLD, U, 0, owner_release, STEP_IDLE, 0},
        {"released to its start date", STEP_HOLD, U, 60, owner_release, STEP_DEFERRED, 0},
        {"released past its start date", STEP_HOLD, U, -60, owner_release, STEP_IDLE, 0},
        {"the owner cannot release a system hold", STEP_HOLD, S, 0, owner_release, STEP_HOLD, S},
        {"the owner releases the user hold only", STEP_HOLD, U | S, 0, owner_release, STEP_HOLD, S},
        {"an administrator releases the system hold first", STEP_HOLD, U | S, 0, admin_release,
         STEP_HOLD, U},
        {"an administrator releases a user hold", STEP_HOLD, U, 0, admin_release, STEP_IDLE, 0},
        {"a vacated step's processes end first", STEP_RUNNING, 0, 0, vacate_, STEP_VACATE_PENDING,
         0},
        {"a vacated step keeps its hold", STEP_RUNNING, U, 0, vacate_, STEP_VACATE_PENDING, U},
        {"a step given out is vacated too", STEP_PENDING, 0, 0, vacate_, STEP_VACATE_PENDING, 0},
        {"a step being removed stays so when vacated", STEP_REMOVE_PENDING, 0, 0, vacate_,
         STEP_REMOVE_PENDING, 0},
        {"an idle step is not vacated", STEP_IDLE, 0, 0, vacate_, STEP_IDLE, 0},
        {"favored", STEP_IDLE, 0, 0, favor_on, STEP_IDLE, F},
        {"unfavored", STEP_HOLD, F | U, 0, favor_off, STEP_HOLD, U},
        {"a completed step is not favored", STEP_COMPLETED, 0, 0, favor_on, STEP_COMPLETED, 0},
        {"suspended", STEP_RUNNING, 0, 0, preempt_by(QD_PREEMPT_SUSPEND), STEP_PREEMPTED, 0},
        {"only a running step is preempted", STEP_IDLE, 0, 0, preempt_by(QD_PREEMPT_SUSPEND),
         STEP_IDLE, 0},
        {"preempted by removal", STEP_RUNNING, 0, 0, preempt_by(QD_PREEMPT_REMOVE),
         STEP_REMOVE_PENDING, 0},
        {"preempted to wait again", STEP_RUNNING, 0, 0, preempt_by(QD_PREEMPT_VACATE),
         STEP_VACATE_PENDING, 0},
        {"preempted into user hold", STEP_RUNNING, 0, 0, preempt_by(QD_PREEMPT_USER_HOLD),
         STEP_VACATE_PENDING, U},
        {"preempted into system hold", STEP_RUNNING, 0, 0, preempt_by(QD_PREEMPT_SYSTEM_HOLD),
         STEP_VACATE_PENDING, S},
        {"resumed", STEP_PREEMPTED, 0, 0, resume_, STEP_RUNNING, 0},
        {"a running step is not resumed", STEP_RUNNING, 0, 0, resume_, STEP_RUNNING, 0},
        {"a suspended step is cancelled on its machine", STEP_PREEMPTED, 0, 0, cancel_,
         STEP_REMOVE_PENDING, 0},
        {"a step ended to wait again waits", STEP_VACATE_PENDING, 0, 0, vacated, STEP_IDLE, 0},
        {"a step ended into hold is held", STEP_VACATE_PENDING, U, 0, vacated, STEP_HOLD, U},
        {"a step that ended before its vacate has completed", STEP_VACATE_PENDING, 0, 0, ended,
         STEP_COMPLETED, 0},
        {"a step being removed that is vacated is removed", STEP_REMOVE_PENDING, 0, 0, vacated,
         STEP_REMOVED, 0},
        {"a suspended step that ends has completed", STEP_PREEMPTED, 0, 0, ended, STEP_COMPLETED,
         0},
        {"held for its move", STEP_IDLE, 0, 0, move_hold, STEP_HOLD, M},
        {"its move undone", STEP_HOLD, M, 0, move_unhold, STEP_IDLE, 0},
        {"its move undone, its user hold stays", STEP_HOLD, M | U, 0, move_unhold, STEP_HOLD, U},
    };
}

// Returns a step holding one reference named "test", which the caller gives back with
// rel_ref("test"). The state is set directly, without going through StepStates, so a test can
// start from a state that would otherwise take several operations to reach.
Step* make_step(int state, unsigned flags, long startdate) {
    Step* st = new Step;
    st->get_ref("test");
    StepVars* v = new StepVars;
    // Zero has to stay zero, as it stands for no start date; adding NOW to it would give the step
    // a date. An offset of -60 becomes 1699999940, a date already past.
    v->startdate = startdate ? NOW + startdate : 0;
    st->setStepVars(v);
    st->state = state;
    st->stepFlags = flags;
    // The step is on node1 even when its state is idle. end and giveBack take a report from the
    // machine the step is on, and the tests of this file that use this machine report as node1.
    StepMachine m;
    m.name = "node1";
    st->machines.insert(m);
    return st;
}

// Each row gets a step of its own, so no row depends on the one before. EXPECT is used rather than
// ASSERT so that a failing row still releases its step and the remaining rows run; the title tells
// which one failed.
TEST(StepStatesTable, EachOperationLeavesTheStateItNames) {
    for (const Transition& t : transitions()) {
        Step* st = make_step(t.state, t.flags, t.startdate);
        t.op(*st);
        EXPECT_EQ(t.want_state, st->state) << t.title;
        EXPECT_EQ(t.want_flags, st->stepFlags) << t.title;
        // The completion date is checked only where the operation itself ended the step. A row
        // such as "a completed step stays" starts in a terminal state, and make_step gave that
        // step no completion date to compare.
        if (StepStates::terminal(t.want_state) && !StepStates::terminal(t.state)) {
            EXPECT_EQ(NOW, st->completionDate) << t.title;
        }
        st->rel_ref("test");
    }
}

TEST(StepStatesTable, AStepBeingRemovedMovesOnlyToRemoved) {
    using namespace StepStates;
    // Tries each of these actors against each state number below STEP_STATE_COUNT, so a state
    // added to the enumeration is covered too: may has to refuse it here unless it is
    // STEP_REMOVED.
    for (Actor who : {COMMAND, SCHEDD, CENTRAL_MANAGER, STARTD})
        for (int to = 0; to < STEP_STATE_COUNT; to++) {
            if (to == STEP_REMOVE_PENDING) continue;
            // The expected answer is computed rather than listed: true for STEP_REMOVED when the
            // startd or the schedd asks, false otherwise. COMMAND and CENTRAL_MANAGER are thus
            // refused even for STEP_REMOVED.
            EXPECT_EQ(to == STEP_REMOVED && (who == STARTD || who == SCHEDD),
                      may(STEP_REMOVE_PENDING, to, who))
                << StepStateName(to, 1) << " by " << who;
        }
    // Nothing a job command does brings it back.
    Step* st = make_step(STEP_REMOVE_PENDING, 0, 0);
    // One step goes through all four operations in turn. That works because each must leave it in
    // STEP_REMOVE_PENDING, which is again the starting point of the next; their return values are
    // ignored, since the state is what counts.
    for (auto op : std::vector<std::function<void(Step&)>>{
             [](Step& s) { vacate(s, NOW); },
             [](Step& s) { preempt(s, QD_PREEMPT_VACATE, NOW); },
             [](Step& s) { release(s, true, NOW); },
             [](Step& s) { dispatch(s, "node1", 0, NOW); },
         }) {
        op(*st);
        EXPECT_EQ(STEP_REMOVE_PENDING, st->state);
    }
    // Giving back a pending or running step puts it back to waiting, but here removal was already
    // asked for, so the same call finishes the removal.
    EXPECT_TRUE(giveBack(*st, "node1", 0, NOW, SCHEDD));
    EXPECT_EQ(STEP_REMOVED, st->state);
    st->rel_ref("test");
}

TEST(StepStatesTable, AVacatedStepRestartsOnlyIfItMay) {
    using namespace StepStates;
    for (bool restart : {true, false}) {
        Step* st = make_step(STEP_RUNNING, 0, 0);
        // Replaces the whole flag word of the StepVars, so the result hangs on the RESTART bit
        // alone and not on whatever a new StepVars starts with.
        st->stepVars()->flags = restart ? StepVars::RESTART : 0;
        vacate(*st, NOW);
        EXPECT_EQ(STEP_VACATE_PENDING, st->state);
        // The same vacated end leads to two states: with RESTART the step becomes STEP_IDLE and
        // can be given out again, without it STEP_VACATED. ASSERT is used because the state says
        // nothing if the report was refused.
        ASSERT_TRUE(end(*st, "node1", 0, 9, rusage64{}, NOW, true));
        EXPECT_EQ(restart ? STEP_IDLE : STEP_VACATED, st->state) << restart;
        st->rel_ref("test");
    }
    // One that never ran waits again whatever it says.
    Step* st = make_step(STEP_PENDING, 0, 0);
    // Without RESTART a step that had run would end in STEP_VACATED. This one was only pending, so
    // nothing of it has started and giving it back makes it idle all the same.
    st->stepVars()->flags = 0;
    EXPECT_TRUE(giveBack(*st, "node1", 0, NOW, SCHEDD));
    EXPECT_EQ(STEP_IDLE, st->state);
    st->rel_ref("test");
}

TEST(StepStatesTable, EachDispatchIsAnAttemptOfItsOwn) {
    using namespace StepStates;
    Step* st = make_step(STEP_IDLE, 0, 0);
    // make_step puts each step on node1, but a step that waits for its first dispatch has no
    // machine yet; dispatch is to fill the list.
    st->machines.clear();
    // A view of the queue that is out of date gives nothing.
    EXPECT_FALSE(dispatch(*st, "node1", 2, NOW));
    // The third argument is the number the new attempt is to have, one more than the step's
    // current one. From attempt 0, asking for 2 was refused and asking for 1 is taken; attempt is
    // then 1, so asking for 1 again fails.
    ASSERT_TRUE(dispatch(*st, "node1", 1, NOW));
    EXPECT_EQ(1, st->attempt);
    EXPECT_FALSE(dispatch(*st, "node2", 1, NOW)) << "the same attempt is not given twice";
    ASSERT_TRUE(giveBack(*st, "node1", 1, NOW, CENTRAL_MANAGER));
    // Giving the step back made it idle but did not set the attempt number back, so the next
    // dispatch is number 2 and not 1.
    ASSERT_TRUE(dispatch(*st, "node2", 2, NOW));
    // The first attempt's reports do not touch the second.
    EXPECT_FALSE(start(*st, "node2", 1, NOW));
    // The machine is right and only the attempt number is old, so this shows that the number is
    // checked by itself. Without that check a late report of attempt 1 would complete attempt 2.
    EXPECT_FALSE(end(*st, "node2", 1, 0, rusage64{}, NOW));
    EXPECT_EQ(STEP_PENDING, st->state);
    EXPECT_TRUE(start(*st, "node2", 2, NOW));
    EXPECT_TRUE(end(*st, "node2", 2, 0, rusage64{}, NOW));
    EXPECT_EQ(STEP_COMPLETED, st->state);
    st->rel_ref("test");
}

TEST(StepStatesTable, UserHoldTimeIsCounted) {
    Step* st = make_step(STEP_IDLE, 0, 0);
    StepStates::hold(*st, U, NOW);
    // If a second hold restarted the clock, the release at NOW + 100 would count 50 seconds
    // instead of the 100 expected below.
    StepStates::hold(*st, U, NOW + 50); // held already: the hold began at NOW
    StepStates::release(*st, false, NOW + 100);
    EXPECT_EQ(100, st->userHoldTime);
    // The start time goes back to 0 once the hold is counted, so that a later hold begins its own
    // period.
    EXPECT_EQ(0, st->holdStartTime);
    st->rel_ref("test");
}

TEST(StepStatesTable, PreemptionsAreKeptInTheHistory) {
    Step* st = make_step(STEP_RUNNING, 0, 0);
    StepStates::preempt(*st, QD_PREEMPT_SUSPEND, NOW, "alice");
    StepStates::resume(*st, NOW + 120, "bob");
    StepStates::preempt(*st, QD_PREEMPT_VACATE, NOW + 240, "");
    // Not running: nothing happens and nothing is kept.
    StepStates::preempt(*st, QD_PREEMPT_SUSPEND, NOW + 300, "alice");
    // Formats a time in the local zone down to the minute, the form the history uses, so the
    // expected text does not depend on the zone of the machine. The test's times lie 120 seconds
    // apart and therefore differ in their text.
    auto at = [](long t) {
        char b[32];
        time_t tt = (time_t)t;
        struct tm tm;
        localtime_r(&tt, &tm);
        strftime(b, sizeof b, "%m/%d %H:%M", &tm);
        return std::string(b);
    };
    // The first record's fourth field is filled in later, by the resume at NOW + 120; the last
    // record keeps it empty because the step is not resumed again. An empty requester is written
    // as "-". The refused preemption at NOW + 300 adds no line.
    std::string want = "Pmpt#" + at(NOW) + "#alice#" + at(NOW + 120) + "#E\n" + "Rsum#" +
                       at(NOW + 120) + "#bob##R\n" + "Pmpt#" + at(NOW + 240) + "#-##VP\n";
    EXPECT_EQ(want, st->preemptHistory.data());
    st->rel_ref("test");
}

TEST(StepStatesTable, PrioritiesStayInTheirRange) {
    struct Case {
        int from, type, value, want;
    } cases[] = {
        {50, QD_PRIO_ABSOLUTE, 80, 80},
        {50, QD_PRIO_RELATIVE, 5, 55},
        {50, QD_PRIO_RELATIVE, -70, 0},
        {50, QD_PRIO_RELATIVE, 70, 100},
        {50, QD_PRIO_ABSOLUTE, 101, 100},
        {50, QD_PRIO_RELATIVE, 2147483647, 100},
        {50, QD_PRIO_RELATIVE, -2147483647 - 1, 0},
    };
    // The result is kept between 0 and 100: 50 - 70 gives 0 and 50 + 70 gives 100. The two extreme
    // values would overflow an int if simply added to or taken from 50, so prioritize has to limit
    // them without such a sum. The smallest int is written as -2147483647 - 1 because 2147483648
    // itself does not fit an int.
    for (const Case& c : cases) {
        Step* st = make_step(STEP_IDLE, 0, 0);
        st->prio = c.from;
        StepStates::prioritize(*st, c.type, c.value);
        EXPECT_EQ(c.want, st->prio) << c.type << " " << c.value;
        st->rel_ref("test");
    }
}

TEST(StepStatesTable, AdmittedStepsKeepWhatTheUserAskedOnly) {
    // admin says who submits, and admitted whether the step is let in. For a refused row state and
    // flags are not looked at, so they are left 0. A system hold, alone or with a user hold, is
    // refused from anyone but an administrator.
    struct Case {
        int hold;
        long startdate;
        bool admin;
        bool admitted;
        int state;
        unsigned flags;
    } cases[] = {
        {StepVars::NO_HOLD, 0, false, true, STEP_IDLE, 0},
        {StepVars::USER_HOLD, 0, false, true, STEP_HOLD, U},
        {StepVars::SYSTEM_HOLD, 0, false, false, 0, 0},
        {StepVars::USERSYS_HOLD, 0, false, false, 0, 0},
        {StepVars::SYSTEM_HOLD, 0, true, true, STEP_HOLD, S},
        {StepVars::USERSYS_HOLD, 0, true, true, STEP_HOLD, U | S},
        {StepVars::NO_HOLD, 60, false, true, STEP_DEFERRED, 0},
        {StepVars::USER_HOLD, 60, false, true, STEP_HOLD, U},
    };
    for (const Case& c : cases) {
        // The step arrives claiming to be running, favored, under system hold and on node1, with a
        // sysprio of 99 set below. admit must drop all of this and work out the state from the
        // hold keyword and the start date; BULKXFER is the one flag that comes through.
        Step* st = make_step(STEP_RUNNING, F | S | Step::BULKXFER, c.startdate);
        st->stepVars()->hold = c.hold;
        st->sysprio = 99;
        string why;
        EXPECT_EQ(c.admitted, StepStates::admit(*st, NOW, c.admin, why)) << c.hold;
        if (c.admitted) {
            EXPECT_EQ(c.state, st->state) << c.hold;
            EXPECT_EQ(c.flags | Step::BULKXFER, st->stepFlags) << c.hold;
            EXPECT_EQ(0, st->sysprio);
            EXPECT_EQ(0, st->machineCount());
        }
        st->rel_ref("test");
    }
}

class Store : public ::testing::Test {
  protected:
    // Only names the file; it exists once JobStore::open has made it. Each test has its own
    // fixture object and so its own directory, and starts without a database.
    std::string path() const { return dir_.file("job_queue.db"); }
    qdtest::TempDir dir_;
};

TEST_F(Store, KeepsWhatWasCommittedAndOnlyForItsOwner) {
    std::string why;
    {
        std::unique_ptr<JobStore> s = JobStore::open(path(), why);
        ASSERT_TRUE(s) << why;
        // The length is given because the bytes begin with a zero: built from the literal alone
        // the string would be empty. It shows that the job is stored as raw bytes and not as text
        // that ends at a zero.
        JobStore::Row a{1, "alice", std::string("\0job\1", 5), "/bin/notify", "h:1"};
        JobStore::Row b{2, "bob", "two", "", ""};
        JobStore::Change c;
        // A Change holds pointers to the rows, so the rows have to live until commit returns.
        c.put = {&a, &b};
        c.nextNumber = 3;
        c.favor = {"bob", "carol"};
        ASSERT_TRUE(s->commit(c, why)) << why;
        JobStore::Change d;
        d.remove = {2};
        d.unfavor = {"carol"};
        ASSERT_TRUE(s->commit(d, why)) << why;
    }
    struct stat st;
    ASSERT_EQ(0, stat(path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Opening the file again reads what is on disk and not what the first store may have kept in
    // memory. Bob's job is gone while bob is still favored, as the two are kept apart, and the
    // counter is still 3 because the second change did not set it.
    std::unique_ptr<JobStore> s = JobStore::open(path(), why);
    ASSERT_TRUE(s) << why;
    std::vector<JobStore::Row> rows;
    std::vector<JobStore::StepRow> steps;
    std::set<std::string> favored;
    int next = 0;
    ASSERT_TRUE(s->load(rows, steps, favored, next, why)) << why;
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(1, rows[0].number);
    EXPECT_EQ("alice", rows[0].owner);
    EXPECT_EQ(std::string("\0job\1", 5), rows[0].job);
    EXPECT_EQ("/bin/notify", rows[0].monitorProgram);
    EXPECT_EQ("h:1", rows[0].monitorArg);
    EXPECT_EQ(std::set<std::string>{"bob"}, favored);
    EXPECT_EQ(3, next);
}

// The history text of the steps a change ends is kept with that change
// until a change that ends others; a store made before it kept any opens
// with none.
TEST_F(Store, TheHistoryOfTheLastChangeThatEndedStepsIsKept) {
    // text starts as "x" so that the empty result below shows that pendingHistory really set it.
    std::string why, text = "x";
    {
        std::unique_ptr<JobStore> s = JobStore::open(path(), why);
        ASSERT_TRUE(s) << why;
        ASSERT_TRUE(s->pendingHistory(text, why)) << why;
        EXPECT_EQ("", text);
        JobStore::Row a{1, "alice", "one", "", ""};
        JobStore::Change c;
        c.put = {&a};
        // Fourteen bytes: 6 for the first line, 1 for the zero, 7 for the second. The zero in the
        // middle must not cut the text short.
        c.history = std::string("first\n\0second\n", 14);
        ASSERT_TRUE(s->commit(c, why)) << why;
        JobStore::Change none;
        none.nextNumber = 2;
        ASSERT_TRUE(s->commit(none, why)) << why;
    }
    std::unique_ptr<JobStore> s = JobStore::open(path(), why);
    ASSERT_TRUE(s) << why;
    ASSERT_TRUE(s->pendingHistory(text, why)) << why;
    EXPECT_EQ(std::string("first\n\0second\n", 14), text);
    JobStore::Change d;
    d.remove = {1};
    // The new text takes the place of the old one and is not added to it, as the result "third\n"
    // shows.
    d.history = "third\n";
    ASSERT_TRUE(s->commit(d, why)) << why;
    ASSERT_TRUE(s->pendingHistory(text, why)) << why;
    EXPECT_EQ("third\n", text);
    s.reset();

    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &db));
    // Makes the file look like one without the history table. The store was closed first, and the
    // next open has to create the table again, so that reading gives an empty text and a commit
    // with history works.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, "DROP TABLE pending_history", nullptr, nullptr, nullptr));
    sqlite3_close(db);
    s = JobStore::open(path(), why);
    ASSERT_TRUE(s) << why;
    ASSERT_TRUE(s->pendingHistory(text, why)) << why;
    EXPECT_EQ("", text);
    JobStore::Change e;
    e.history = "fourth\n";
    EXPECT_TRUE(s->commit(e, why)) << why;
}

// Steps are kept a row each: stored anew one by one, read back by number,
// and gone with their job.
TEST_F(Store, StepsAreRowsOfTheirJob) {
    std::string why;
    std::unique_ptr<JobStore> s = JobStore::open(path(), why);
    ASSERT_TRUE(s) << why;
    JobStore::Row a{1, "alice", "head1", "", ""}, b{2, "bob", "head2", "", ""};
    // The literal of step 2 is split after \0 because "\02" would be read as one octal escape. The
    // length 3 then keeps the zero and the 2.
    std::vector<JobStore::StepRow> steps{{1, 0, "a0"},
                                         {1, 1, "a1"},
                                         {1, 2,
                                          std::string("a\0"
                                                      "2",
                                                      3)},
                                         {2, 0, "b0"}};
    JobStore::Change c;
    c.put = {&a, &b};
    for (const JobStore::StepRow& st : steps)
        c.steps.push_back(&st);
    ASSERT_TRUE(s->commit(c, why)) << why;
    // The same job and step number as a row already stored, so it replaces that row. The change
    // carries no job row: a step can be written without its job being written again.
    JobStore::StepRow again{1, 1, "a1 again"};
    JobStore::Change d;
    d.steps = {&again};
    ASSERT_TRUE(s->commit(d, why)) << why;

    std::vector<std::string> bytes;
    // The bytes come back in the order asked for, 2 before 1, and not in the order stored. If one
    // number is missing, as 3 is in the next read, the whole read fails even though step 0 exists.
    ASSERT_TRUE(s->readSteps(1, {2, 1}, bytes, why)) << why;
    EXPECT_EQ((std::vector<std::string>{std::string("a\0"
                                                    "2",
                                                    3),
                                        "a1 again"}),
              bytes);
    EXPECT_FALSE(s->readSteps(1, {0, 3}, bytes, why));
    EXPECT_FALSE(s->readSteps(3, {0}, bytes, why));

    JobStore::Change gone;
    gone.remove = {1};
    ASSERT_TRUE(s->commit(gone, why)) << why;
    EXPECT_FALSE(s->readSteps(1, {0}, bytes, why));
    std::vector<JobStore::Row> rows;
    std::vector<JobStore::StepRow> loaded;
    std::set<std::string> favored;
    int next = 0;
    ASSERT_TRUE(s->load(rows, loaded, favored, next, why)) << why;
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("head2", rows[0].job);
    ASSERT_EQ(1u, loaded.size());
    EXPECT_EQ(2, loaded[0].job);
    EXPECT_EQ(0, loaded[0].step);
    EXPECT_EQ("b0", loaded[0].bytes);
}

TEST_F(Store, NamesAreDataNotStatements) {
    std::string why;
    std::unique_ptr<JobStore> s = JobStore::open(path(), why);
    ASSERT_TRUE(s) << why;
    // The quote in the name would end a string literal if the name were pasted into the statement
    // text. Both names must go in as values: the owner is read back unchanged and the jobs table
    // is still there.
    JobStore::Row r{7, "x'); DROP TABLE jobs; --", "bytes", "", ""};
    JobStore::Change c;
    c.put = {&r};
    c.favor = {"'; DELETE FROM favored_users; --"};
    ASSERT_TRUE(s->commit(c, why)) << why;
    std::vector<JobStore::Row> rows;
    std::vector<JobStore::StepRow> steps;
    std::set<std::string> favored;
    int next = 0;
    ASSERT_TRUE(s->load(rows, steps, favored, next, why)) << why;
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(r.owner, rows[0].owner);
    EXPECT_EQ(1u, favored.size());
}

TEST_F(Store, APathThatCannotBeMadeIsRefused) {
    std::string why;
    // The directory "missing" does not exist and open does not make it. The answer is a null
    // pointer, with the path named in why.
    EXPECT_FALSE(JobStore::open(dir_.file("missing/job_queue.db"), why));
    EXPECT_NE(std::string::npos, why.find("missing/job_queue.db"));
}

// A queue over a store, with a job submitted by root from this host.
class Queue : public Store {
  protected:
    void SetUp() override {
        std::string cfg = dir_.write("Quend_config", "QUEND_ADMIN = root\n");
        QdError* err = nullptr;
        config_ = QdConfig::loadFile(cfg.c_str(), &err);
        ASSERT_NE(nullptr, config_);
        // The configuration is reached through a process-wide pointer, so it is set before the
        // queue is made. root is named as administrator there, which lets the tests act as one.
        QdNetProcess::theConfig = config_;
        std::string why;
        std::unique_ptr<JobStore> s = JobStore::open(path(), why, 100);
        ASSERT_TRUE(s) << why;
        queue_ = std::make_unique<JobQueue>(std::move(s), string("node1"));
        ASSERT_TRUE(queue_->load(why)) << why;
    }
    void TearDown() override {
        // The queue goes first, while the configuration still exists; the shared pointer is then
        // cleared before its object is deleted, so that it does not point at freed memory.
        queue_.reset();
        QdNetProcess::theConfig = nullptr;
        delete config_;
    }
    static PeerIdentity user(const char* name, int uid) {
        PeerIdentity p;
        p.valid = 1;
        p.uid = (uid_t)uid;
        p.gid = (gid_t)uid;
        p.user = name;
        inet_pton(AF_INET, "127.0.0.1", &p.addr);
        return p;
    }
    // Submits a job of the given number of steps in the name of who, and returns the number the
    // queue gave it, or -1 if none was queued. In a fresh store the first job gets 1, which is why
    // the tests can write "node1.1".
    int submit(const PeerIdentity& who, const char* group, int steps) {
        Job* j = new Job;
        j->get_ref("test");
        j->submitHost = "localhost";
        Credential* c = new Credential;
        c->uname = who.user;
        c->uid = (int)who.uid;
        c->gid = (int)who.gid;
        c->gname = group;
        j->setCredential(c);
        for (int i = 0; i < steps; i++) {
            Step* st = new Step;
            st->number = i;
            st->setStepVars(new StepVars);
            j->addStep(st);
        }
        string text;
        Job* queued = nullptr;
        int rc = queue_->submit(*j, who, "", "", text, &queued, "test");
        EXPECT_EQ(QD_SUBMIT_QUEUED, rc) << text.data();
        int n = queued ? queued->number : -1;
        // submit hands back the queued job with a reference under the name passed to it, apart
        // from the one held on j, so both are released.
        if (queued) queued->rel_ref("test");
        j->rel_ref("test");
        return n;
    }
    // The states of the steps of job n, as a query shows them.
    std::vector<int> states(int n) { return qdtest::step_states(*queue_, n); }
    // Returns what apply answers: in these tests 1 when the command was carried out, 0 when it
    // could not be, and -1 when the user may not do it. QD_RELEASE_HOLD as the type makes it a
    // release.
    int hold(const PeerIdentity& who, const char* id, QdHoldType type = QD_USER_HOLD) {
        QdHoldParms* p = new QdHoldParms;
        p->get_ref("test");
        p->hold_type = type;
        p->job_list.insert(string(id));
        std::string why;
        int rc = queue_->apply(QD_HOLD_JOBS_TX, *p, who, why);
        p->rel_ref("test");
        return rc;
    }

    QdConfig* config_ = nullptr;
    std::unique_ptr<JobQueue> queue_;
};

TEST_F(Queue, OwnersAndAdministratorsOnly) {
    int n = submit(user("alice", qdtest::alice_id()), "alice", 2);
    EXPECT_EQ(-1, hold(user("bob", qdtest::bob_id()), "node1.1"));
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_IDLE}), states(n));
    EXPECT_EQ(1, hold(user("alice", qdtest::alice_id()), "node1.1"));
    EXPECT_EQ((std::vector<int>{STEP_HOLD, STEP_HOLD}), states(n));
    EXPECT_EQ(1, hold(user("root", 0), "node1.1", QD_RELEASE_HOLD));
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_IDLE}), states(n));
    // A job of another schedd is not this one's.
    EXPECT_EQ(1, hold(user("bob", qdtest::bob_id()), "node2.1"));
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_IDLE}), states(n));
}

// While another holds the database, a change cannot be written: it is not
// made, and the queue shows the jobs as they were.
TEST_F(Queue, ARefusedChangeLeavesTheJobsAsTheyWere) {
    int n = submit(user("alice", qdtest::alice_id()), "alice", 2);
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &other));
    // A second connection holds the write lock, so the queue's commit fails. Memory and database
    // must then agree on the old states, and the same command succeeds once the lock is given up.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, hold(user("alice", qdtest::alice_id()), "node1.1"));
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_IDLE}), states(n));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(1, hold(user("alice", qdtest::alice_id()), "node1.1"));
    EXPECT_EQ((std::vector<int>{STEP_HOLD, STEP_HOLD}), states(n));
}

// A step that has been given to a machine keeps what it was started with,
// and its job stays in this cluster.
TEST_F(Queue, AStepGivenToAMachineIsNeitherModifiedNorMoved) {
    int n = submit(user("alice", qdtest::alice_id()), "alice", 2);
    StepUpdate u;
    u.kind = StepUpdate::DISPATCHED;
    u.step = "node1.1.1";
    u.machine = "node1";
    u.time = NOW;
    std::string why;
    ASSERT_EQ(1, queue_->update(u, why)) << why;
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_PENDING}), states(n));

    auto modify = [&](const char* step) {
        QdModifyParms* p = new QdModifyParms;
        p->get_ref("test");
        EXPECT_EQ(0, p->setQdModifyParms(5, "acct", step));
        std::string w;
        int rc = queue_->apply(QD_MODIFY_JOBS_TX, *p, user("alice", qdtest::alice_id()), w);
        p->rel_ref("test");
        return rc;
    };
    // The check is made for each step: .1 is pending and keeps its values, while its idle
    // neighbour .0 in the same job can be modified.
    EXPECT_EQ(0, modify("node1.1.1"));
    EXPECT_EQ(1, modify("node1.1.0"));

    QdMoveJobParms* m = new QdMoveJobParms;
    m->get_ref("test");
    ASSERT_EQ(0, m->setQdMoveJobParms("west", "node1.1"));
    why.clear();
    // A move takes the whole job, so one pending step is enough to refuse it. For bob the answer
    // is -1 and not 0, so whether he may ask is decided before the state of the steps.
    EXPECT_EQ(0, queue_->apply(QD_MOVE_JOB_TX, *m, user("alice", qdtest::alice_id()), why));
    EXPECT_NE(std::string::npos, why.find("not waiting")) << why;
    EXPECT_EQ(-1, queue_->apply(QD_MOVE_JOB_TX, *m, user("bob", qdtest::bob_id()), why));
    m->rel_ref("test");
    EXPECT_EQ((std::vector<int>{STEP_IDLE, STEP_PENDING}), states(n));
}

TEST_F(Queue, ASubmissionThatCannotBeWrittenIsNotQueued) {
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path().c_str(), &other));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr));
    PeerIdentity alice = user("alice", qdtest::alice_id());
    // Built by hand because the submit helper expects success. The test's own reference keeps j
    // alive, so the very same job can be submitted a second time after the refusal.
    Job* j = new Job;
    j->get_ref("test");
    j->submitHost = "localhost";
    Credential* c = new Credential;
    c->uname = "alice";
    c->uid = qdtest::alice_id();
    c->gid = qdtest::alice_id();
    j->setCredential(c);
    Step* st = new Step;
    st->setStepVars(new StepVars);
    j->addStep(st);
    string text;
    Job* queued = nullptr;
    EXPECT_EQ(QD_SUBMIT_FAILED, queue_->submit(*j, alice, "", "", text, &queued, "test"));
    EXPECT_EQ(nullptr, queued);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The number was not used up.
    string t2;
    EXPECT_EQ(QD_SUBMIT_QUEUED, queue_->submit(*j, alice, "", "", t2, &queued, "test"));
    ASSERT_NE(nullptr, queued);
    // 1 is the first number of a new store. Had the failed submission taken a number, this job
    // would be 2.
    EXPECT_EQ(1, queued->number);
    queued->rel_ref("test");
    j->rel_ref("test");
}

} // namespace
