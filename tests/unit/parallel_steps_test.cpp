// Parallel steps: how the job command file's node, tasks_per_node,
// total_tasks, blocking and task_geometry lay the tasks out over the
// machines chosen; the placement the schedd keeps (and stores); and the
// end of a step on several machines, part by part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/Submitter.h"
#include "common/StepPlacement.h"
#include "common/StepStates.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/Node.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "model/Task.h"
#include "negotiator/Scheduler.h"
#include "negotiator/TaskLayout.h"
#include "support/Hierarchical.h"
#include "support/QdError.h"
#include "support/QdStream.h"

namespace {

// Takes a step from the text of a job command file to its end on several machines. Parsed yields
// the step, qd_step_machines() and qd_task_layout() turn its keywords into machine counts and one
// host per task, and StepPlacement records such a host list in the step. StepStates then
// dispatches a step and applies reports from its machines, one part at a time. The tests share no
// state, and the fixed time keeps the clock out of the results.
const long NOW = 1700000000;

// The first step of a job command file with these keyword lines.
class Parsed {
  public:
    // Adds the executable and queue statements around the case's lines, so a case states only the
    // keywords it is about. The message is copied before err is deleted, which lets a failed parse
    // be explained later.
    explicit Parsed(const std::string& lines) {
        std::string text = "# @quend executable = /bin/true\n" + lines + "# @quend queue\n";
        QdError* err = nullptr;
        SubmitEnvironment env = qdtest::alice_submitter();
        job_ = JobCommandFile::parse("job.cmd", text.data(), text.size(), env, &err);
        if (err) errors_ = err->text().data();
        delete err;
    }
    // The job is reference counted, and this gives up the reference held under the parser's label.
    // A pointer from step() must therefore not be used after the Parsed object is gone.
    ~Parsed() {
        if (job_) job_->rel_ref(JobCommandFile::LABEL);
    }
    Step* step() const { return job_ ? job_->stepList()->steps.at(0) : nullptr; }
    const std::string& errors() const { return errors_; }

  private:
    Job* job_ = nullptr;
    std::string errors_;
};

struct LayoutCase {
    const char* title;
    const char* lines;
    // The fewest and most machines the step accepts, and the number of tasks to pack, which stays
    // 0 except with unlimited blocking.
    int min, max, pack;
    std::vector<std::string> hosts;
    // Runs parallel to hosts: cpus[i] belongs to hosts[i].
    std::vector<int> cpus;
    // Indexed by task number: want[i] is the host of task i, and a serial step leaves it empty.
    std::vector<std::string> want;
};

TEST(TaskLayout, TheJobCommandFileSaysWhereEachTaskRuns) {
    const char* PAR = "# @quend job_type = parallel\n";
    std::string par = PAR;
    // Five tasks on two nodes are split 3 and 2. In blocks of two they need three machines,
    // holding 2, 2 and 1. With unlimited blocking the first machine takes as many as its 4 CPUs
    // and the second gets the one left. In the geometry, tasks 0 and 3 go to a, 1 and 2 to b,
    // which read by task number is a, b, b, a.
    const LayoutCase cases[] = {
        {"a serial step has no layout", "", 1, 1, 0, {"a"}, {1}, {}},
        {"two nodes of two tasks",
         "# @quend node = 2\n# @quend tasks_per_node = 2\n",
         2,
         2,
         0,
         {"a", "b"},
         {1, 1},
         {"a", "a", "b", "b"}},
        {"one task per node by default, from one to three nodes",
         "# @quend node = 1,3\n",
         1,
         3,
         0,
         {"a", "b"},
         {1, 1},
         {"a", "b"}},
        {"total tasks spread evenly, the first node one more",
         "# @quend node = 2\n"
         "# @quend total_tasks = 5\n",
         2,
         2,
         0,
         {"a", "b"},
         {1, 1},
         {"a", "a", "a", "b", "b"}},
        {"total tasks without nodes: up to one machine each",
         "# @quend total_tasks = 3\n",
         1,
         3,
         0,
         {"a", "b"},
         {1, 1},
         {"a", "a", "b"}},
        {"blocks of two tasks, the last one short",
         "# @quend total_tasks = 5\n"
         "# @quend blocking = 2\n",
         3,
         3,
         0,
         {"a", "b", "c"},
         {1, 1, 1},
         {"a", "a", "b", "b", "c"}},
        {"blocking unlimited fills each machine's CPUs",
         "# @quend total_tasks = 5\n"
         "# @quend blocking = unlimited\n",
         1,
         5,
         5,
         {"a", "b"},
         {4, 4},
         {"a", "a", "a", "a", "b"}},
        {"a geometry names the tasks of each machine",
         "# @quend task_geometry = {(0,3) (1,2)}\n",
         2,
         2,
         0,
         {"a", "b"},
         {1, 1},
         {"a", "b", "b", "a"}},
    };
    for (const LayoutCase& c : cases) {
        // The serial case has no lines of its own and must not get the parallel job type either.
        std::string lines = *c.lines ? par + c.lines : std::string();
        Parsed p(lines);
        ASSERT_NE(nullptr, p.step()) << c.title << ": " << p.errors();
        SchedStep s;
        qd_step_machines(*p.step(), s);
        EXPECT_EQ(c.min, s.machinesMin) << c.title;
        EXPECT_EQ(c.max, s.machinesMax) << c.title;
        EXPECT_EQ(c.pack, s.tasksToPack) << c.title;
        // The layout follows the hosts actually given, not the maximum: node = 1,3 with two hosts
        // yields two tasks.
        EXPECT_EQ(c.want, qd_task_layout(*p.step(), c.hosts, c.cpus)) << c.title;
    }
}

TEST(StepPlacement, ThePlacementIsKeptWithTheStepAndTravelsWithIt) {
    Parsed p("# @quend job_type = parallel\n# @quend node = 2\n# @quend tasks_per_node = 2\n");
    Step* st = p.step();
    ASSERT_NE(nullptr, st) << p.errors();
    // Host names are one machine with or without the domain, in any case.
    std::vector<std::string> hosts = {"a.example.org", "A", "b", "b"};
    StepPlacement::place(*st, hosts);
    // Four task entries become two machines, because "A" matches a.example.org. The machine keeps
    // the spelling that came first.
    ASSERT_EQ(2, st->machines.size());
    EXPECT_STREQ("a.example.org", st->machines[0].name.data());
    EXPECT_STREQ("b", st->machines[1].name.data());
    Node* n = st->nodes.at(0);
    ASSERT_EQ(2, n->machines.size());
    EXPECT_STREQ("b", n->machines[1].name.data());
    Task* par = StepPlacement::parallelTask(*st);
    ASSERT_NE(nullptr, par);
    // All four tasks belong to the parallel task; the master task gets no instance.
    EXPECT_EQ(4, par->instances.count());
    EXPECT_EQ(0, st->masterTask()->instances.count());
    EXPECT_EQ(HierarchicalCommunique::global_fanout, st->fanOut);

    // Through a stream, as the schedd stores the job and sends it.
    QdMemoryStream s;
    ASSERT_TRUE(st->route(s));
    // The same stream is written and then read, so it has to be turned round before the copy
    // decodes it.
    s.rewindForDecode();
    Step* copy = new Step;
    copy->get_ref("test");
    ASSERT_TRUE(copy->route(s));
    // Compared with the full list, "A" included: the tasks keep the names they were given, though
    // the machines were merged.
    EXPECT_EQ(hosts, StepPlacement::taskHosts(*copy));
    copy->rel_ref("test");

    // Clearing undoes all that place() set: the machines of the step and of its node, the task
    // instances and the fan-out.
    StepPlacement::clear(*st);
    EXPECT_EQ(0, st->machines.size());
    EXPECT_EQ(0, n->machines.size());
    EXPECT_EQ(0, par->instances.count());
    EXPECT_EQ(0, st->fanOut);
    EXPECT_TRUE(StepPlacement::taskHosts(*st).empty());
}

// What becomes of a step of two machines (a: tasks 0 and 1, b: 2 and 3)
// through a run of reports.
struct Report {
    // START, END and VACATED are reports of a machine about its part. LOST and RETURNED both
    // become giveBack() calls, and CANCEL concerns the whole step, so it names no machine.
    enum Kind { START, END, VACATED, LOST, RETURNED, CANCEL } kind;
    const char* machine;
    int status;
    // False for a report that repeats one already applied, comes after the part was given back, or
    // names a foreign machine. Such a report must leave the state and the ending list as they
    // were.
    bool taken;                      // the report is applied
    int state;                       // the step's state after it
    std::vector<std::string> ending; // the parts to end then
};

struct PartsCase {
    const char* title;
    bool restart;
    std::vector<Report> reports;
    int code; // the completion code at the end
};

TEST(StepParts, AStepOnSeveralMachinesEndsPartByPartAndOnce) {
    using R = Report;
    const int RUN = STEP_RUNNING;
    // A step leaves its running or pending state only when both parts are over. In the failing
    // case b ends with 3 << 8, the wait status of exit code 3, and a must follow; its later 15
    // does not replace that status. RESTART matters only for a part vacated after the step has
    // started: without the flag the step ends Vacated. If a part never started or was returned,
    // the step goes back to idle even without the flag.
    const PartsCase cases[] = {
        {"both parts end well",
         true,
         {{R::START, "a", 0, true, RUN, {}},
          {R::START, "b", 0, true, RUN, {}},
          {R::END, "a", 0, true, RUN, {}},
          {R::END, "a", 0, false, RUN, {}},
          {R::END, "b", 0, true, STEP_COMPLETED, {}},
          {R::END, "b", 0, false, STEP_COMPLETED, {}}},
         0},
        {"a failing task ends the other part; its status is the step's",
         true,
         {{R::START, "a", 0, true, RUN, {}},
          {R::START, "b", 0, true, RUN, {}},
          {R::END, "b", 3 << 8, true, RUN, {"a"}},
          {R::VACATED, "a", 15, true, STEP_COMPLETED, {}}},
         3 << 8},
        {"a lost part sends the step back to the queue once the other has ended",
         true,
         {{R::START, "a", 0, true, RUN, {}},
          {R::START, "b", 0, true, RUN, {}},
          {R::LOST, "b", 0, true, RUN, {"a"}},
          {R::END, "a", 0, true, STEP_IDLE, {}}},
         0},
        {"one that may not restart ends Vacated",
         false,
         {{R::START, "a", 0, true, RUN, {}},
          {R::VACATED, "b", 9, true, RUN, {"a"}},
          {R::VACATED, "a", 9, true, STEP_VACATED, {}}},
         9},
        {"a part that could not start: the step waits again, though it may not restart",
         false,
         {{R::VACATED, "b", 0, true, STEP_PENDING, {"a"}},
          {R::VACATED, "a", 0, true, STEP_IDLE, {}}},
         0},
        {"a machine that did not take its part: the other is ended, the step waits again",
         false,
         {{R::START, "a", 0, true, RUN, {}},
          {R::RETURNED, "b", 0, true, RUN, {"a"}},
          {R::RETURNED, "b", 0, false, RUN, {"a"}},
          {R::START, "b", 0, false, RUN, {"a"}},
          {R::VACATED, "a", 15, true, STEP_IDLE, {}}},
         15},
        {"no machine took it",
         true,
         {{R::RETURNED, "a", 0, true, STEP_PENDING, {"b"}},
          {R::RETURNED, "b", 0, true, STEP_IDLE, {}}},
         0},
        {"a cancelled step is removed when its last part has ended",
         true,
         {{R::START, "a", 0, true, RUN, {}},
          {R::CANCEL, "", 0, true, STEP_REMOVE_PENDING, {}},
          {R::VACATED, "a", 15, true, STEP_REMOVE_PENDING, {}},
          {R::VACATED, "b", 15, true, STEP_REMOVED, {}}},
         15},
        {"a machine that is none of the step's is not heard",
         true,
         {{R::START, "c", 0, false, STEP_PENDING, {}}, {R::END, "c", 0, false, STEP_PENDING, {}}},
         0},
    };
    for (const PartsCase& c : cases) {
        Parsed p("# @quend job_type = parallel\n# @quend node = 2\n# @quend tasks_per_node = 2\n");
        Step* st = p.step();
        ASSERT_NE(nullptr, st) << p.errors();
        // Assigned, not added, so that the flags hold RESTART or nothing, whatever the parser set.
        st->stepVars()->flags = c.restart ? StepVars::RESTART : 0;
        st->state = STEP_IDLE;
        // Tasks 0 and 1 go to a, 2 and 3 to b. Until the first START the step is pending, as the
        // cases with a foreign or unwilling machine show.
        ASSERT_TRUE(StepStates::dispatch(*st, "a", 1, NOW, {"a", "a", "b", "b"})) << c.title;
        // The reports act on one step in turn, so each expectation depends on all reports before
        // it. The index in the message tells which one went wrong.
        for (size_t i = 0; i < c.reports.size(); i++) {
            const Report& r = c.reports[i];
            std::string at = std::string(c.title) + ", report " + std::to_string(i);
            bool taken = false;
            switch (r.kind) {
            case R::START:
                taken = StepStates::start(*st, r.machine, 1, NOW);
                break;
            case R::END:
            case R::VACATED:
                // Both kinds share this call; only the last argument tells a vacated part from one
                // that ended by itself.
                taken = StepStates::end(*st, r.machine, 1, r.status, rusage64{}, NOW,
                                        r.kind == R::VACATED);
                break;
            case R::LOST:
                taken = StepStates::giveBack(*st, r.machine, 0, NOW, StepStates::SCHEDD);
                break;
            case R::RETURNED:
                taken = StepStates::giveBack(*st, r.machine, 1, NOW, StepStates::CENTRAL_MANAGER);
                break;
            case R::CANCEL:
                StepStates::cancel(*st, NOW);
                // cancel() gives no result to compare, so the report counts as taken.
                taken = true;
                break;
            }
            EXPECT_EQ(r.taken, taken) << at;
            EXPECT_EQ(r.state, st->state) << at;
            // Checked after refused reports too, since a part that was to be ended must stay on
            // the list until its own end is reported.
            EXPECT_EQ(r.ending, StepStates::partsToEnd(*st)) << at;
        }
        // The code outlives the return to the queue: a step that is idle again after its part was
        // vacated with 15 still shows 15.
        EXPECT_EQ(c.code, st->completionCode) << c.title;
        // A step back in the queue has no machines and no task instances.
        if (st->state == STEP_IDLE) {
            // Old machines left here would mix with those of the next dispatch.
            EXPECT_EQ(0, st->machines.size()) << c.title;
            EXPECT_TRUE(StepPlacement::taskHosts(*st).empty()) << c.title;
        }
    }
}

} // namespace
