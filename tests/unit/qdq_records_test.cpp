// qdq's flat copies of jobs and steps, and the routines every listing shares:
// state texts, identifiers, dates, categories. Every record tree gives its
// references back when it is freed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "Lists.h"
#include "Qdq.h"
#include "Records.h"
#include "StepStatus.h"
#include "model/Job.h"
#include "qdq/JobBuilder.h"
#include "support/LabelledContext.h"

namespace {

using qdqtest::JobSpec;
using qdqtest::StepSpec;

// Jobs are made and released under this label. The references that the record tree takes carry
// other labels, those of the functions that build and free it.
const char* const LABEL = "qdq_records_test";

// A job and its record tree, freed again at the end.
class Records : public ::testing::Test {
  protected:
    // The counts are process-wide, so they are taken before the test makes a job and compared
    // after everything is released. A test that builds extra jobs must free them itself.
    void SetUp() override {
        refs_ = LabelledContext::outstandingRefs();
        live_ = LabelledContext::liveObjects();
    }
    void TearDown() override {
        if (rec_) {
            // Free_QDQ_JOB gives back the contents and the references of the record but not the
            // record's own memory, so std::free must follow. The reverse order would read freed
            // memory.
            Free_QDQ_JOB(rec_);
            std::free(rec_);
        }
        // The job goes after its record, whose freeing still gives back references to the job and
        // its steps. Only then can both counts match the start.
        if (job_) job_->rel_ref(LABEL);
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs());
        EXPECT_EQ(live_, LabelledContext::liveObjects());
    }

    // The fixture remembers one job. A second call in the same test would overwrite the pointer
    // and leave the first job unreleased, so tests that loop over cases make their jobs directly.
    Job* job(const JobSpec& spec) { return job_ = qdqtest::make_job(spec, LABEL); }
    Step* step(int i) { return job_->stepList()->steps.at(i); }
    // The record is a copy made at this moment: changes to the job must come before the call. Like
    // job(), it may be called once per test, as TearDown frees only the last record.
    QDQ_JOB* record() { return rec_ = Create_QDQ_JOB(job_); }

    long refs_ = 0, live_ = 0;
    Job* job_ = nullptr;
    QDQ_JOB* rec_ = nullptr;
};

TEST_F(Records, AJobWithoutStepsIsSerialWithNoArray) {
    // The empty braces mean a job without steps. The doubled braces in later tests mean one step
    // with default settings.
    job({"n1.example.org", 4, "ann", 100, {}});
    QDQ_JOB* r = record();
    EXPECT_EQ(10, r->version);
    EXPECT_EQ(0, r->step_count);
    EXPECT_EQ(nullptr, r->steps);
    EXPECT_EQ(1, r->job_type);
    EXPECT_STREQ("ann", r->owner);
    EXPECT_STREQ("n1.example.org", r->schedd_host);
    EXPECT_EQ(nullptr, r->scheduling_cluster) << "no multicluster part";
}

TEST_F(Records, TheFirstParallelOrPvmStepDecidesTheJobType) {
    // The second case has both kinds after a serial step and gives 2, for the parallel one that
    // comes first. In the third the PVM step comes first and gives 4.
    struct Case {
        std::vector<int> modes;
        int job_type;
    } cases[] = {
        {{Step::SERIAL, Step::SERIAL}, 1},
        {{Step::SERIAL, Step::PARALLEL, Step::PVM}, 2},
        {{Step::PVM, Step::PARALLEL}, 4},
    };
    for (const Case& c : cases) {
        JobSpec spec{"n1", 1, "ann", 100, {}};
        for (int m : c.modes) {
            StepSpec s;
            s.mode = m;
            spec.steps.push_back(s);
        }
        Job* j = qdqtest::make_job(spec, LABEL);
        QDQ_JOB* r = Create_QDQ_JOB(j);
        EXPECT_EQ(c.job_type, r->job_type);
        // The same order as in TearDown: contents, record, then job. The loop needs its own
        // cleanup because the fixture holds only one job.
        Free_QDQ_JOB(r);
        std::free(r);
        j->rel_ref(LABEL);
    }
}

TEST_F(Records, AStepCopiesWhatTheListingsRead) {
    job({"sched.example.org", 31, "ann", 100, {{STEP_RUNNING, 0, 7, "m1.example.org"}}});
    Step* st = step(0);
    st->machines[0].speed = 2.5;
    st->stepUsage.ru_utime_sec = 3;
    StepVars* v = st->stepVars();
    // The slash at the end is dropped in the record, which holds "/var/ckpt".
    v->ckptDir = "/var/ckpt/";
    // Two values the record does not take over as they are: a negative image size becomes 0, and
    // an id that is no number becomes -1.
    v->imageSize = -5;
    v->holdfastJobId = "abc";
    v->blocking = StepVars::BLOCKING_FACTOR;
    v->blockingFactor = 4;
    v->environment().insert("A=1");
    // An empty element between two others. It still gets its separating blank, so the joined text
    // has two blanks between "A=1" and "C=3".
    v->environment().insert("");
    v->environment().insert("C=3");
    st->reservationFlags = Step::RESERVATION_SOFT;
    st->reservationRecurring = 1;
    QDQ_STEP* s = record()->steps[0];
    EXPECT_STREQ("sched.example.org", s->host) << "the job id without its number";
    EXPECT_EQ(31, s->job_number);
    EXPECT_EQ(7, s->q_sysprio);
    ASSERT_EQ(1, s->machine_count);
    EXPECT_STREQ("m1.example.org", s->machines[0]->name);
    EXPECT_EQ(nullptr, s->machines[0]->state_name) << "step machines carry their name only";
    ASSERT_NE(nullptr, s->usage);
    EXPECT_STREQ("m1.example.org", s->usage->running_host);
    // The usage takes its host and speed from the step's machine and its times from the step,
    // which is why both were set above.
    EXPECT_DOUBLE_EQ(2.5, s->usage->machine_speed);
    EXPECT_EQ(3, s->usage->step_rusage.ru_utime_sec);
    EXPECT_STREQ("/var/ckpt", s->ckpt_dir);
    EXPECT_EQ(0, s->image_size);
    EXPECT_EQ(-1, s->holdfast_job_id);
    EXPECT_STREQ("4", s->blocking);
    EXPECT_STREQ("A=1  C=3", s->environment) << "one blank between elements, empty ones too";
    // No reservation id was set, and the record shows that as a null pointer rather than an empty
    // text. Readers of the record must test for null.
    EXPECT_EQ(nullptr, s->reservation_id);
    EXPECT_STREQ("(soft)", s->reservation_soft);
    EXPECT_STREQ("True", s->recurring);
    EXPECT_STREQ("False", s->stripe_min_networks);
    EXPECT_EQ(0, s->user_space_windows);
    // The back pointer is borrowed: it is good only as long as the job record that owns the step.
    EXPECT_EQ(rec_, s->qdq_job) << "a step points at its job record";
}

TEST_F(Records, AStepWithoutMachinesHasNoUsage) {
    job({"n1", 1, "ann", 100, {{}}});
    QDQ_STEP* s = record()->steps[0];
    EXPECT_EQ(0, s->machine_count);
    // With a count of 0 there is no array at all, so code that walks the machines must go by the
    // count and not by an end mark.
    EXPECT_EQ(nullptr, s->machines);
    EXPECT_EQ(nullptr, s->usage);
}

TEST_F(Records, AOneSlashCheckpointDirectoryStays) {
    job({"n1", 1, "ann", 100, {{}}});
    // The exception to dropping the slash at the end: for the root directory that would leave an
    // empty path.
    step(0)->stepVars()->ckptDir = "/";
    EXPECT_STREQ("/", record()->steps[0]->ckpt_dir);
}

TEST_F(Records, FlagWordFromTheStepAndItsVariables) {
    // Each row gives bits that must be set and bits that must not, and says nothing of the rest.
    // The second mask shows what excludes what: with inbound and outbound staging both given, only
    // the inbound bit appears.
    struct Case {
        const char* what;
        unsigned step_flags;
        int checkpoint;
        unsigned var_flags;
        int sharing;
        unsigned expected; // bits that must be set
        unsigned absent;   // bits that must not
    } cases[] = {
        {"user hold", Step::USER_HOLD, 2, 0, 0, QDQ_USER_HOLD | QDQ_CKPT_NO, QDQ_SYSTEM_HOLD},
        {"move-job hold is a system hold", Step::MOVE_HOLD, 3, 0, 1,
         QDQ_SYSTEM_HOLD | QDQ_MOVE_HOLD | QDQ_CKPT_YES | QDQ_SHARED_STEP, QDQ_USER_HOLD},
        {"resource hold", Step::RESOURCE_HOLD, 5, 0, 3,
         QDQ_SYSTEM_HOLD | QDQ_CKPT_INTERVAL | QDQ_NOT_SHARED, QDQ_MOVE_HOLD},
        {"favored", Step::FAVORED, 4, 0, 4, QDQ_FAVORED | QDQ_SLICE_NOT_SHARED,
         QDQ_CKPT_NO | QDQ_CKPT_YES | QDQ_CKPT_INTERVAL},
        {"restart and inbound staging", 0, 2,
         StepVars::RESTART | StepVars::DSTG_INBOUND | StepVars::DSTG_OUTBOUND, 0,
         QDQ_RESTART | QDQ_DSTG_INBOUND | QDQ_SHARED, QDQ_NO_RESTART | QDQ_DSTG_OUTBOUND},
        {"no restart, outbound staging", 0, 2, StepVars::DSTG_OUTBOUND, 2,
         QDQ_NO_RESTART | QDQ_DSTG_OUTBOUND | QDQ_NOT_SHARED_STEP, QDQ_RESTART},
    };
    for (const Case& c : cases) {
        Job* j = qdqtest::make_job({"n1", 1, "ann", 100, {{}}}, LABEL);
        Step* st = j->stepList()->steps.at(0);
        st->stepFlags = c.step_flags;
        st->sharing = c.sharing;
        st->stepVars()->checkpoint = c.checkpoint;
        // Assigned rather than or-ed, so that defaults of the step variables cannot change what a
        // row tests.
        st->stepVars()->flags = c.var_flags;
        QDQ_JOB* r = Create_QDQ_JOB(j);
        unsigned f = r->steps[0]->flags;
        // Masked and compared with the whole mask, as all the expected bits have to be there; a
        // plain test of the masked value would pass with just one.
        EXPECT_EQ(c.expected, f & c.expected) << c.what;
        EXPECT_EQ(0u, f & c.absent) << c.what;
        EXPECT_TRUE(f & QDQ_SERIAL) << c.what;
        EXPECT_TRUE(f & QDQ_BATCH) << c.what;
        Free_QDQ_JOB(r);
        std::free(r);
        j->rel_ref(LABEL);
    }
}

TEST_F(Records, WithoutStepVariablesTheirBitsStayClear) {
    job({"n1", 1, "ann", 100, {{}}});
    step(0)->setStepVars(nullptr);
    QDQ_STEP* s = record()->steps[0];
    EXPECT_EQ(nullptr, s->job_class);
    EXPECT_EQ(nullptr, s->limits);
    // Restart and no restart are both clear. A reader must not take a missing restart bit for no
    // restart when the step has no variables.
    EXPECT_EQ(0u, s->flags & (QDQ_RESTART | QDQ_NO_RESTART | QDQ_CKPT_NO));
}

TEST_F(Records, NodesTasksAndTheirMachines) {
    job({"n1", 1, "ann", 100, {{STEP_RUNNING, 0, 0, "m1"}}});
    Step* st = step(0);
    // Set on the step's machine, from which the node's machine of the same name takes its state
    // when the record is made.
    st->machines[0].state = "Running";
    Node* n = new Node;
    n->name = "node";
    n->resourceReqs.reqs.insert({"ConsumableCpus", 2});
    // The same request a second time. The resource text names it once with its own amount,
    // "ConsumableCpus(2)", and does not add the two up to 4.
    n->resourceReqs.reqs.insert({"ConsumableCpus", 2});
    n->resourceReqs.reqs.insert({"Licenses", 1});
    NodeMachine nm;
    nm.name = "m1";
    nm.address = "10.0.0.9";
    CpuUsage cu;
    cu.cpus.insert(0);
    cu.cpus.insert(1);
    nm.cpuUsages.insert(cu);
    n->machines.insert(nm);
    NodeMachine other;
    // A name that is not among the step's machines, so no state can be found for it and the record
    // falls back to "IDLE".
    other.name = "m9";
    n->machines.insert(other);
    Task* t = new Task;
    t->name = "tasks";
    // 1610612736 is 1.5 * 1024 * 1024 * 1024, so it is shown as "1.5 gb". The plain count of
    // licenses below gets no unit.
    t->resourceReqs.reqs.insert({"ConsumableMemory", 1610612736});
    t->resourceReqs.reqs.insert({"ConsumableMemory", 1610612736});
    t->resourceReqs.reqs.insert({"Licenses", 3});
    TaskInstance* ti = new TaskInstance;
    ti->taskId = 5;
    ti->machineName = "m1";
    ti->cpuUsage = cu;
    t->instances.append(ti);
    n->tasks.append(t);
    st->nodes.append(n);

    QDQ_STEP* s = record()->steps[0];
    ASSERT_EQ(1, s->node_count);
    _qdq_node* rn = s->nodes[0];
    EXPECT_STREQ("ConsumableCpus(2) Licenses(1)", rn->resources);
    ASSERT_EQ(2, rn->machine_count);
    EXPECT_STREQ("Running", rn->machines[0]->state_name);
    EXPECT_STREQ("IDLE", rn->machines[1]->state_name) << "none of the step's machines";
    ASSERT_EQ(1, rn->machines[0]->cpu_count);
    // The neighbouring CPUs 0 and 1 are drawn together into one range.
    EXPECT_STREQ("0-1", rn->machines[0]->cpus[0]->cpu_text);
    EXPECT_EQ(nullptr, rn->machines[0]->vip) << "only for a step of the checkpoint product";
    ASSERT_EQ(1, rn->task_count);
    EXPECT_STREQ("ConsumableMemory(1.5 gb) Licenses(3)", rn->tasks[0]->resources);
    ASSERT_EQ(1, rn->tasks[0]->instance_count);
    _qdq_task_inst* ri = rn->tasks[0]->instances[0];
    EXPECT_EQ(5, ri->task_id);
    EXPECT_STREQ("m1", ri->mach->name);
    EXPECT_STREQ("0-1", ri->cpus[0]->cpu_text);
    // The array of CPUs ends with a null pointer, so it can be walked without a count.
    EXPECT_EQ(nullptr, ri->cpus[1]);
    EXPECT_EQ(rn, rn->tasks[0]->node);
    EXPECT_EQ(s, rn->qdq_step);
}

TEST_F(Records, ReferencesCarryTheBuildersAndFreersNames) {
    job({"n1", 1, "ann", 100, {{}, {}}});
    // The strings are the labels under which references are counted and must match character by
    // character. The counters only grow, so the values before the record is made are kept and the
    // differences tested.
    long job_taken = LabelledContext::refsTaken("QDQ_JOB* Create_QDQ_JOB(Job*)");
    long job_released = LabelledContext::refsReleased("void Free_QDQ_JOB(QDQ_JOB*)");
    long step_taken = LabelledContext::refsTaken("QDQ_STEP* Create_QDQ_STEP(Step*, QDQ_JOB*)");
    long step_released = LabelledContext::refsReleased("void Free_QDQ_STEP(QDQ_STEP*)");
    record();
    EXPECT_EQ(job_taken + 1, LabelledContext::refsTaken("QDQ_JOB* Create_QDQ_JOB(Job*)"));
    // One reference for each of the two steps, taken while the job's record is built.
    EXPECT_EQ(step_taken + 2,
              LabelledContext::refsTaken("QDQ_STEP* Create_QDQ_STEP(Step*, QDQ_JOB*)"));
    Free_QDQ_JOB(rec_);
    std::free(rec_);
    // Without this TearDown would free the same record a second time. The test frees early because
    // it has to read the release counters itself.
    rec_ = nullptr;
    EXPECT_EQ(job_released + 1, LabelledContext::refsReleased("void Free_QDQ_JOB(QDQ_JOB*)"));
    EXPECT_EQ(step_released + 2, LabelledContext::refsReleased("void Free_QDQ_STEP(QDQ_STEP*)"));
}

// One call of GetStepStatus and its expected results. The flags are the QDQ_ bits of a flat
// record, not the flags of a Step.
struct StatusCase {
    int state;
    unsigned flags;
    const char* initiator;
    const char* long_name;
    const char* short_name;
    int active, waiting;
};

TEST(StepStatus, TextsOfEveryState) {
    // A move hold comes together with the system hold bit, as records set both for it. The long
    // text then names the move, while the short one stays "S" or "HS".
    const unsigned U = QDQ_USER_HOLD, S = QDQ_SYSTEM_HOLD, M = QDQ_MOVE_HOLD | QDQ_SYSTEM_HOLD;
    // Hold bits change the text of state 0 but leave it waiting. State 17 is not waiting and reads
    // "User Hold" even without bits. State 20 names the initiator in its text, state 21 only says
    // that the system began it. Numbers outside the known range give "Unknown".
    const StatusCase cases[] = {
        {0, 0, "", "Idle", "I", 0, 1},
        {15, 0, "", "Idle", "I", 0, 1},
        {0, U, "", "User Hold", "H", 0, 1},
        {0, S, "", "System Hold", "S", 0, 1},
        {0, M, "", "System Hold (MoveJob)", "S", 0, 1},
        {17, U | S, "", "User & System Hold", "HS", 0, 0},
        {17, U | M, "", "User & System Hold (Move Job)", "HS", 0, 0},
        {17, 0, "", "User Hold", "H", 0, 0},
        {1, 0, "", "Pending", "P", 1, 0},
        {2, 0, "", "Starting", "ST", 1, 0},
        {3, 0, "", "Running", "R", 1, 0},
        {3, QDQ_CHECKPOINTING, "", "Checkpointing", "CK", 1, 0},
        {4, 0, "", "Complete Pending", "CP", 0, 0},
        {5, 0, "", "Reject Pending", "XP", 0, 0},
        {6, 0, "", "Remove Pending", "RP", 0, 0},
        {7, 0, "", "Vacate Pending", "VP", 0, 0},
        {8, 0, "", "Completed", "C", 0, 0},
        {9, 0, "", "Rejected", "X", 0, 0},
        {10, 0, "", "Removed", "RM", 0, 0},
        {11, 0, "", "Vacated", "V", 0, 0},
        {12, 0, "", "Canceled", "CA", 0, 0},
        {13, 0, "", "Not Run", "NR", 0, 0},
        {14, 0, "", "Terminated", "TX", 0, 0},
        {16, 0, "", "Submission Error", "SX", 0, 0},
        {18, 0, "", "Deferred", "D", 0, 0},
        {19, 0, "", "Not Queued", "NQ", 0, 0},
        {20, 0, "", "Preempted (user-initiated)", "E", 0, 0},
        {20, 0, "load", "Preempted (system-initiated-load)", "E", 0, 0},
        {21, 0, "", "Preempt Pending (user-initiated)", "EP", 0, 0},
        {21, 0, "load", "Preempt Pending (system-initiated)", "EP", 0, 0},
        {22, 0, "", "Resume Pending", "MP", 0, 0},
        {23, 0, "", "Unknown", "?", 0, 0},
        {-1, 0, "", "Unknown", "?", 0, 0},
    };
    for (const StatusCase& c : cases) {
        // Started at 7, which is no valid answer, so that an output the function fails to write is
        // noticed. Both are checked after the first call, before the second writes them again.
        int active = 7, waiting = 7;
        EXPECT_STREQ(c.long_name,
                     GetStepStatus(c.state, (int)c.flags, 1, &active, &waiting, c.initiator))
            << c.state;
        EXPECT_EQ(c.active, active) << c.state;
        EXPECT_EQ(c.waiting, waiting) << c.state;
        EXPECT_STREQ(c.short_name,
                     GetStepStatus(c.state, (int)c.flags, 2, &active, &waiting, c.initiator))
            << c.state;
    }
}

TEST(StepStatus, ALongReasonIsCutTo63Characters) {
    int a, w;
    std::string reason(100, 'r');
    // The whole text would have 129 characters: 28 up to the reason, the 100 of the reason and the
    // closing bracket. The cut therefore falls inside the reason.
    EXPECT_EQ(63u, std::strlen(GetStepStatus(20, 0, 1, &a, &w, reason.c_str())));
}

TEST(StepStatus, DatesAndCutting) {
    // The texts are in local time, so the zone is fixed first, and tzset() makes the library take
    // it over. The setting stays for the rest of the process.
    setenv("TZ", "UTC0", 1);
    tzset();
    time_t t = 1772701620; // 03/05/2026 09:07
    EXPECT_STREQ("03/05 09:07", CreateTimeString(&t, 0));
    EXPECT_STREQ("03/05/2026 09:07", CreateTimeString(&t, 1));
    char text[] = "abcdef";
    EXPECT_STREQ("abc", trunc_string(text, 3));
    // EXPECT_EQ on char pointers compares addresses, not text. It is also made after the cut to 3,
    // so together with the next line it shows that cutting leaves the caller's text whole.
    EXPECT_EQ(text, trunc_string(text, 7)) << "a shorter text is handed back itself";
    EXPECT_STREQ("abcdef", trunc_string(text, 6));
}

TEST(StepStatus, IdentifiersKeepTheirFullFormWithWideColumns) {
    QDQ_STEP s{};
    // An array rather than a literal, since the record's host is a pointer to characters that may
    // be written.
    char host[] = "averyveryverylonghostnamexyz12.example.org";
    s.host = host;
    s.job_number = 12345678;
    s.step_number = 0;
    // With the option set the widths passed are ignored: host and job number appear in full, only
    // the domain is dropped.
    W_option = 1;
    EXPECT_STREQ("averyveryverylonghostnamexyz12.12345678.0", CreateIdString(&s, 24, 18, 5));
    W_option = 0;
    // Widths 24, 18 and 5: the host is cut to 17 characters and a dash, the job number to 4 digits
    // and a dash, which with the point fills all 24. No room is left for the step number.
    EXPECT_STREQ("averyveryverylong-.1234-", CreateIdString(&s, 24, 18, 5));
    EXPECT_STREQ("averyveryve-.123-", CreateIdString(&s, 17, 12, 4));
}

TEST(Categories, KeywordsAndTheirBits) {
    int bits[32] = {};
    int bit = 0;
    // The count of 0 says that no categories are in the list yet, so the contents of bits do not
    // matter until the last case.
    EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("jn"), bits, 0, &bit));
    EXPECT_EQ(0x1, bit);
    EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("dd"), bits, 0, &bit));
    EXPECT_EQ(0x40, bit);
    EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("dc"), bits, 0, &bit));
    EXPECT_EQ(0x100, bit) << "bit 128 belongs to no keyword";
    EXPECT_EQ(0, CheckUserFormat(const_cast<char*>("CZ"), bits, 0, &bit));
    // The highest bit makes the int negative, hence the cast. A caller has to test such a value
    // with & and not by its sign.
    EXPECT_EQ((int)0x80000000u, bit);
    EXPECT_EQ(-1, CheckUserFormat(const_cast<char*>("JN"), bits, 0, &bit)) << "case counts";
    EXPECT_EQ(-1, bit);
    bits[0] = 0x8;
    // The list already holds 0x8, the bit of "o". A repeated keyword is told from an unknown one
    // by -2 instead of -1, and its bit is still handed back.
    EXPECT_EQ(-2, CheckUserFormat(const_cast<char*>("o"), bits, 1, &bit));
    EXPECT_EQ(0x8, bit);
}

TEST(Categories, MoreWordsThanTheListHoldsAreRefused) {
    // 33 words: the 32 entries are filled, the rest refuses the list
    // rather than being written past its end.
    std::vector<std::string> words(33, "%jn");
    // Holds pointers into the strings of words, which must not be changed or resized after this.
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // One entry more than the length passed on. Its value is set beforehand and must be unchanged
    // afterwards, which shows a write past the 32 entries.
    int bits[32 + 1];
    bits[32] = 0x5a5a;
    int count = 0;
    // A separate variable, because the function takes the address of the cursor and may move it
    // along the words; argv itself stays as it is.
    char** cursor = argv.data();
    EXPECT_EQ(-1, GetUserFormatList(&cursor, bits, 32, &count));
    EXPECT_EQ(0x5a5a, bits[32]);
}

} // namespace
