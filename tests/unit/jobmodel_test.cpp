// The job object model: whole jobs travel on XDR streams and every reference
// an owner takes is released again.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "model/Job.h"
#include "support/QdStream.h"
#include "support/RouteUtil.h"

namespace {

// Every reference a test takes through JobRef, roundTrip or a bare get_ref(LABEL) must be released
// under this same label. ReferencesAreCountedByLabel uses its own label instead, so its totals are
// not mixed with these.
const char* const LABEL = "jobmodel_test";

// A job with one reference held by the test.
struct JobRef {
    Job* job = new Job;
    JobRef() { job->get_ref(LABEL); }
    ~JobRef() {
        if (job) job->rel_ref(LABEL);
    }
    // A copy would release the single reference a second time in its destructor, so copying is
    // ruled out.
    JobRef(const JobRef&) = delete;
    JobRef& operator=(const JobRef&) = delete;
    Job* operator->() { return job; }
};

// Hangs a new step with its own StepVars on the job and returns a borrowed pointer. No reference
// is taken for the caller: the step lives as long as the job keeps it.
Step* addStep(Job* job, const char* name, int mode) {
    Step* st = new Step;
    st->name = name;
    // Read before the step is added, so numbers start at 0 and follow the order of the calls: prep
    // 0, solve 1, post 2.
    st->number = job->stepCount();
    st->mode = mode;
    StepVars* v = new StepVars;
    st->setStepVars(v);
    job->addStep(st);
    return st;
}

// Precondition: exe contains a slash, because strrchr returns null without one. For
// "/opt/sim/bin/sim" the last slash precedes "sim", which becomes execBase. execPath is fixed and
// does not follow exe.
TaskVars* program(const char* exe, const char* args) {
    TaskVars* tv = new TaskVars;
    tv->executable = exe;
    tv->execArgs = args;
    tv->execBase = std::strrchr(exe, '/') + 1;
    tv->execPath = "/opt/sim/bin";
    // Needs more than 32 bits (2^32 is 4294967296), so a size narrowed on the wire would show up
    // in the comparison after the round trip.
    tv->execSize = 123456789012L;
    return tv;
}

// The node's list takes over the task, and the task takes its own reference on tv. The same tv may
// therefore be passed for several tasks, as fillParallelStep does.
Task* addTask(Node* node, int type, int count, TaskVars* tv) {
    Task* t = new Task;
    t->name = type == Task::MASTER ? "master" : "tasks";
    t->parallelType = type;
    t->numTasks = count;
    t->setTaskVars(tv);
    node->tasks.append(t);
    return t;
}

// Sets the job-level fields only; steps are added separately. scheddHost and number together give
// the id the tests expect, "node1.example.org.42".
void fillJob(Job* job) {
    job->number = 42;
    job->setName("sim");
    job->scheddHost = "node1.example.org";
    job->submitHost = "login.example.org";
    job->queued = 1700000000;
    job->queueKey = 7;
    job->kind = Job::INTERACTIVE;
    job->jobCmdFile = "#!/bin/sh\n# @quend queue\necho hi\n";
    Credential* c = new Credential;
    c->uname = "alice";
    c->uid = 1001;
    c->gname = "staff";
    c->gid = 50;
    job->setCredential(c);
    JobClusterInfo& mc = job->makeClusterInfo();
    mc.schedulingCluster = "east";
    // Two entries, so the test can check order as well as count: "s2" must come back at index 1.
    mc.scheddHistory.insert("s1");
    mc.scheddHistory.insert("s2");
    mc.submittingUser = "alice@west";
    // The pair is local path first, remote path second; the tests read one side from the input
    // list and the other from the output list.
    job->clusterInputFiles.insert({"/home/alice/in", "/scratch/in"});
    job->clusterOutputFiles.insert({"/home/alice/out", "/scratch/out"});
}

// Gives a step a value of nearly every kind that has to cross the wire: flags, nested vectors,
// limits, usage counters, an adapter, and a node with a task and an instance.
// SerialJobTravelsWhole checks these literals, so change both together.
void fillSerialStep(Step* st) {
    st->state = STEP_RUNNING;
    // Two flags at once, so that a decoder keeping only one bit would fail the test.
    st->stepFlags = Step::USER_HOLD | Step::REASON_DEPENDENCY;
    st->dependency = "(prep == 0)";
    st->dependencyCount = 1;
    st->umask = "022";
    st->reservationId = "r1.3";
    st->preemptWaitList.insert("node2.9.0");
    st->preemptHistory = "E#1700000100#node2.9.0##R\n";
    st->coreReq.unit = PCoreReq::CORE;
    st->coreReq.count = 2;
    // Only entry 1 is set, so the test also notices a value that lands at the wrong index.
    st->mcmAffinity[1] = MEMORY_PREFERRED;
    st->machines.insert(StepMachine{"node3", 2.5, "RUNNING"});
    st->machines.insert(StepMachine{"node4", 1.0, "IDLE"});
    st->stepUsage.ru_utime_sec = 5;
    // Negative on purpose: the sign has to survive the trip. The next value, 2^40, likewise checks
    // that the upper half of a long is carried.
    st->stepUsage.ru_nivcsw = -3;
    st->starterUsage.ru_maxrss = 1L << 40;
    NetworkUsage nu;
    nu.networkId = 17;
    nu.name = "ib0";
    nu.window = 65535;
    st->networkUsages.insert(nu);
    st->clusterList.insert("east");
    // A vector inside a vector: this machine comes back as clusterMachines[0][0].
    SimpleVector<StepMachine> east;
    east.insert(StepMachine{"e1", 1.0, "IDLE"});
    st->clusterMachines.insert(east);
    st->coreSpan.basePartitions.insert("bp0");
    // The message is read back through getMessages and the third argument, 1700000300, through
    // estimatedStartTime.
    st->setSchedulingInfo("waiting for node3", 1700000200, 1700000300, 1);

    StepVars* v = st->stepVars();
    v->jobClass = "long";
    v->initialDir = "/home/alice";
    v->outputFile = "sim.out";
    v->notification = StepVars::NOTIFY_ERROR;
    // ORed in rather than assigned, to keep the flags a new StepVars starts with. The test expects
    // restart() to be true although nothing here sets it.
    v->flags |= StepVars::RESTART_FROM_CKPT;
    // Hard limit first, then soft. The data limit below pairs a hard value of 2^33, too wide for
    // 32 bits, with an unlimited soft one; cpuLimit is left alone, and the test expects its hard
    // side to be unlimited.
    v->wallClockLimit = QdLimit{3600, 3000};
    v->dataLimit = QdLimit{1L << 33, QdLimit::UNLIMITED};
    v->startdate = 1800000000;
    v->environment().insert("PATH=/bin:/usr/bin");
    v->environment().insert("HOME=/home/alice");

    // Only three fields are set. The formatted text the test expects,
    // "(ib0,MPI,NOT_SHARED,IP,AVERAGE,instances=1)", takes IP, AVERAGE and the instance count from
    // the defaults.
    AdapterReq* a = new AdapterReq;
    a->name = "ib0";
    a->comm = "MPI";
    a->sharing = AdapterReq::NOT_SHARED;
    st->adapterReqs.append(a);

    Node* n = new Node;
    n->name = "n0";
    n->requirements = "(Arch == \"x86_64\")";
    // 512 << 20 is 536870912. The test looks the entry up as "consumablememory", so finding it
    // must not depend on letter case.
    n->resourceReqs.reqs.insert(QdResourceReq{"ConsumableMemory", 512UL << 20});
    // The master is the step's only task, which is why the test expects getAnyNonMasterTask to
    // return null.
    Task* t = addTask(n, Task::MASTER, 1, program("/opt/sim/bin/sim", "-n 4"));
    TaskInstance* ti = new TaskInstance;
    ti->taskId = 0;
    ti->state = STEP_RUNNING;
    ti->machineName = "node3";
    ti->cpuUsage.cpus.insert(0);
    ti->cpuUsage.cpus.insert(1);
    t->instances.append(ti);
    st->nodes.append(n);
}

// Two nodes of two machines each; the tasks of a node share one program.
void fillParallelStep(Step* st) {
    st->mode = Step::PARALLEL;
    st->sharing = Step::NOT_SHARED;
    st->taskGeometry = "{(0,1) (2,3)}";
    for (int i = 0; i < 2; i++) {
        Node* n = new Node;
        n->name = i ? "n1" : "n0";
        n->minInstances = n->maxInstances = 2;
        // One TaskVars per node, handed to both of its tasks. Each task holds a reference, so the
        // program goes away only with the second of them.
        TaskVars* tv = program("/opt/sim/bin/mpisim", "");
        addTask(n, Task::MASTER, 1, tv);
        // Added after the master: the test relies on the master being task 0 and the parallel task
        // being task 1.
        Task* par = addTask(n, Task::PARALLEL, 2, tv);
        par->resourceReqs.reqs.insert(QdResourceReq{"ConsumableCpus", 1});
        for (int k = 0; k < 2; k++) {
            NodeMachine m;
            // Names run on across the nodes: i=0 gives m0 and m1, i=1 gives m2 and m3. The CPU is
            // k, so m1 and m3 are the machines that use CPU 1.
            m.name = string("m") + string(i * 2 + k);
            CpuUsage cu;
            cu.cpus.insert(k);
            m.cpuUsages.insert(cu);
            n->machines.insert(m);
        }
        st->nodes.append(n);
    }
}

// Returns the exact bytes the job routes to, and their number in *size. The checks are EXPECT
// because gtest's ASSERT macros can only be used in functions returning void.
std::vector<char> encode(Job* job, unsigned* size) {
    QdMemoryStream s(1 << 20);
    EXPECT_EQ(1, job->route(s));
    *size = s.position();
    std::vector<char> bytes(*size);
    // Re-read what was written through a decoding pass of the raw bytes.
    s.rewindForDecode();
    // XDR data comes in units of four bytes, so the size is a multiple of four and xdr_opaque
    // looks for no padding behind the record.
    EXPECT_TRUE(xdr_opaque(s.xdrs(), bytes.data(), *size));
    return bytes;
}

// Decodes a job from what job encodes; the new job has one reference.
Job* roundTrip(Job* job) {
    // The same route call writes or reads depending on the direction of the stream, so one buffer
    // serves both after rewindForDecode. The caller must end with rel_ref(LABEL) on the copy, or
    // the fixture reports a leak.
    QdMemoryStream s(1 << 20);
    EXPECT_EQ(1, job->route(s));
    s.rewindForDecode();
    Job* copy = new Job;
    copy->get_ref(LABEL);
    EXPECT_EQ(1, copy->route(s));
    return copy;
}

// Compares the global reference and object counts before and after each test. Differences are
// used, not absolute zeros, so objects that already existed do not matter. Locals of the test
// body, JobRef included, are destroyed before TearDown runs.
class JobModel : public ::testing::Test {
  protected:
    void SetUp() override {
        refs_ = LabelledContext::outstandingRefs();
        live_ = LabelledContext::liveObjects();
    }
    void TearDown() override {
        // Whatever a test made and released is gone, with every reference.
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs());
        EXPECT_EQ(live_, LabelledContext::liveObjects());
    }
    long refs_ = 0, live_ = 0;
};

TEST_F(JobModel, SerialJobTravelsWhole) {
    JobRef job;
    fillJob(job.job);
    fillSerialStep(addStep(job.job, "prep", Step::SERIAL));
    Job* copy = roundTrip(job.job);

    EXPECT_EQ(42, copy->number);
    EXPECT_STREQ("sim", copy->name().data());
    EXPECT_STREQ("node1.example.org.42", copy->id().data());
    EXPECT_TRUE(copy->isInteractive());
    EXPECT_EQ(1700000000, copy->queued);
    EXPECT_STREQ(job->jobCmdFile.data(), copy->jobCmdFile.data());
    ASSERT_NE(nullptr, copy->credential());
    EXPECT_STREQ("alice", copy->credential()->uname.data());
    EXPECT_EQ(50, copy->credential()->gid);
    ASSERT_NE(nullptr, copy->clusterInfo());
    EXPECT_EQ(2, copy->clusterInfo()->scheddHistory.size());
    EXPECT_STREQ("s2", copy->clusterInfo()->scheddHistory[1].data());
    ASSERT_EQ(1, copy->clusterInputFiles.size());
    EXPECT_STREQ("/scratch/in", copy->clusterInputFiles[0].remote.data());
    ASSERT_EQ(1, copy->clusterOutputFiles.size());
    EXPECT_STREQ("/home/alice/out", copy->clusterOutputFiles[0].local.data());

    ASSERT_EQ(1, copy->stepCount());
    ContextList<Step>::Link* c;
    Step* st = copy->stepList()->getFirstJobStep(c);
    ASSERT_NE(nullptr, st);
    // The link back to the job must point at the decoded job, not at the one that was encoded.
    EXPECT_EQ(copy, st->job());
    // The step id is the job id followed by the step number: "node1.example.org.42" and 0.
    EXPECT_STREQ("node1.example.org.42.0", st->id().data());
    EXPECT_EQ(STEP_RUNNING, st->state);
    EXPECT_EQ(Step::USER_HOLD | Step::REASON_DEPENDENCY, st->flags());
    EXPECT_STREQ("(prep == 0)", st->dependency.data());
    EXPECT_STREQ("Core(2)", st->coreReq.to_string().data());
    EXPECT_EQ(MEMORY_PREFERRED, st->mcmAffinity[1]);
    // pos is the cursor of the walk: getFirstMachine sets it, getNextMachine moves it on, and null
    // marks the end after the second machine.
    int pos;
    StepMachine* m = st->getFirstMachine(pos);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("node3", m->name.data());
    EXPECT_DOUBLE_EQ(2.5, m->speed);
    m = st->getNextMachine(pos);
    ASSERT_NE(nullptr, m);
    EXPECT_STREQ("IDLE", m->stateName());
    EXPECT_EQ(nullptr, st->getNextMachine(pos));
    EXPECT_EQ(5, st->stepUsage.ru_utime_sec);
    EXPECT_EQ(-3, st->stepUsage.ru_nivcsw);
    EXPECT_EQ(1L << 40, st->starterUsage.ru_maxrss);
    EXPECT_EQ(65535, st->networkUsages[0].window);
    EXPECT_STREQ("e1", st->clusterMachines[0][0].name.data());
    EXPECT_STREQ("bp0", st->coreSpan.basePartitions[0].data());
    string msg;
    st->getMessages(msg);
    EXPECT_STREQ("waiting for node3", msg.data());
    long when = 0;
    EXPECT_EQ(1, st->estimatedStartTime(when));
    EXPECT_EQ(1700000300, when);

    StepVars* v = st->stepVars();
    ASSERT_NE(nullptr, v);
    EXPECT_STREQ("long", v->jobClass.data());
    EXPECT_EQ(StepVars::NOTIFY_ERROR, v->notification);
    EXPECT_TRUE(v->restart() && v->restartFromCkpt() && !v->restartOnSameNodes());
    EXPECT_EQ(3600, v->wallClockLimit.hard);
    EXPECT_EQ(3000, v->wallClockLimit.soft);
    EXPECT_EQ(1L << 33, v->dataLimit.hard);
    EXPECT_EQ(QdLimit::UNLIMITED, v->dataLimit.soft);
    EXPECT_EQ(QdLimit::UNLIMITED, v->cpuLimit.hard);
    // The addresses are compared, so environment(0) has to hand out the step's own vector and not
    // a copy. With a single step, index 1 yields null.
    ASSERT_EQ(&v->environment(), copy->environment(0));
    EXPECT_STREQ("HOME=/home/alice", v->environment()[1].data());
    EXPECT_EQ(nullptr, copy->environment(1));

    ASSERT_EQ(1, st->adapterReqs.count());
    string text;
    EXPECT_STREQ("(ib0,MPI,NOT_SHARED,IP,AVERAGE,instances=1)",
                 st->adapterReqs.at(0)->format(text).data());
    ASSERT_EQ(1, st->nodeCount());
    Node* n = st->nodes.at(0);
    EXPECT_STREQ("(Arch == \"x86_64\")", n->requirements.data());
    EXPECT_EQ(512UL << 20, n->resourceReqs.find("consumablememory")->amount);
    Task* t = st->masterTask();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(nullptr, st->getAnyNonMasterTask());
    ASSERT_NE(nullptr, t->taskVars());
    EXPECT_STREQ("-n 4", t->taskVars()->execArgs.data());
    EXPECT_EQ(123456789012L, t->taskVars()->execSize);
    TaskInstance* ti = t->instances.at(0);
    ASSERT_NE(nullptr, ti);
    EXPECT_STREQ("Running", ti->stateName());
    EXPECT_STREQ("node3", ti->machineName.data());
    EXPECT_STREQ("0-1", string(ti->cpuUsage).data());

    copy->rel_ref(LABEL);
}

TEST_F(JobModel, ParallelJobOfTwoNodesTravelsWhole) {
    JobRef job;
    fillJob(job.job);
    fillParallelStep(addStep(job.job, "solve", Step::PARALLEL));
    Job* copy = roundTrip(job.job);

    ContextList<Step>::Link* c;
    Step* st = copy->stepList()->getFirstJobStep(c);
    ASSERT_NE(nullptr, st);
    EXPECT_TRUE(st->isParallel());
    EXPECT_EQ(Step::NOT_SHARED, st->sharing);
    EXPECT_STREQ("{(0,1) (2,3)}", st->taskGeometry.data());
    ASSERT_EQ(2, st->nodeCount());
    for (int i = 0; i < 2; i++) {
        Node* n = st->nodes.at(i);
        EXPECT_EQ(2, n->maxInstances);
        ASSERT_EQ(2, n->taskCount());
        EXPECT_TRUE(n->tasks.at(0)->isMaster());
        Task* par = n->tasks.at(1);
        EXPECT_EQ(Task::PARALLEL, par->parallelType);
        EXPECT_EQ(2, par->numTasks);
        EXPECT_STREQ("/opt/sim/bin/mpisim", par->taskVars()->executable.data());
        ASSERT_EQ(2, n->machines.size());
        // Picks the second machine of each node, the one given CPU 1. A name the node does not
        // have, "m9", must give null.
        NodeMachine* nm = n->machine(i ? "m3" : "m1");
        ASSERT_NE(nullptr, nm);
        EXPECT_STREQ("1", string(nm->cpuUsages[0]).data());
        EXPECT_EQ(nullptr, n->machine("m9"));
    }
    EXPECT_EQ(st->nodes.at(0)->tasks.at(1), st->getAnyNonMasterTask());
    copy->rel_ref(LABEL);
}

// Encodes, decodes and encodes again. Comparing the two byte strings covers fields no test names
// one by one, provided they were written the first time.
TEST_F(JobModel, MultiStepJobKeepsOrderAndOwnership) {
    JobRef job;
    fillJob(job.job);
    fillSerialStep(addStep(job.job, "prep", Step::SERIAL));
    fillParallelStep(addStep(job.job, "solve", Step::PARALLEL));
    Step* post = addStep(job.job, "post", Step::SERIAL);
    post->dependency = "(solve == 0) && (prep == 0)";
    // Set by hand to match the two terms in the dependency text above.
    post->dependencyCount = 2;

    unsigned size1 = 0, size2 = 0;
    std::vector<char> first = encode(job.job, &size1);
    Job* copy = roundTrip(job.job);
    // The copy encodes to the very same bytes: nothing routed one way only.
    std::vector<char> second = encode(copy, &size2);
    EXPECT_EQ(size1, size2);
    EXPECT_EQ(first, second);

    const char* names[] = {"prep", "solve", "post"};
    ContextList<Step>::Link* c;
    int i = 0;
    for (Step* st = copy->stepList()->getFirstJobStep(c); st;
         st = copy->stepList()->getNextJobStep(c), i++) {
        // Keeps names[i] within its three entries should the copy hold too many steps; the check
        // after the loop catches too few.
        ASSERT_LT(i, 3);
        EXPECT_STREQ(names[i], st->name.data());
        EXPECT_EQ(i, st->number);
        EXPECT_EQ(copy, st->job());
    }
    EXPECT_EQ(3, i);
    EXPECT_EQ(2, copy->stepList()->find("post")->dependencyCount);
    EXPECT_EQ(nullptr, copy->stepList()->find("missing"));
    // Steps in this job carry dependency text, yet the list is expected to be independent, so the
    // answer does not follow from that text alone.
    EXPECT_TRUE(copy->stepList()->isIndependent());
    copy->rel_ref(LABEL);
}

// What a machine that runs one step is given: the job with that step alone,
// and the command file only when the step runs it (no program named).
TEST_F(JobModel, AStepGoesAloneWithTheCommandFileOnlyWhenItRunsIt) {
    JobRef job;
    fillJob(job.job);
    fillSerialStep(addStep(job.job, "prep", Step::SERIAL));
    Step* script = addStep(job.job, "script", Step::SERIAL);
    Node* n = new Node;
    TaskVars* tv = new TaskVars;
    // This flag, with no executable set, is what makes the step need the command file.
    tv->runsJobFile = 1;
    addTask(n, Task::MASTER, 1, tv);
    script->nodes.append(n);
    // A step without nodes, and so without any task that could run the command file.
    addStep(job.job, "bare", Step::SERIAL);

    const struct {
        const char* step;
        bool commandFile;
    } cases[] = {{"prep", false}, {"script", true}, {"bare", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        Step* st = job->stepList()->find(c.step);
        ASSERT_NE(nullptr, st);
        QdMemoryStream s(1 << 20);
        // Written with routeWithStep but read back with the ordinary route: the receiver needs no
        // special call for a job reduced to one step.
        ASSERT_EQ(1, job->routeWithStep(s, *st));
        s.rewindForDecode();
        // Declared inside the loop, so each decoded job is released at the end of its pass, also
        // when an ASSERT leaves the test early.
        JobRef copy;
        ASSERT_EQ(1, copy->route(s));
        EXPECT_STREQ(c.commandFile ? job->jobCmdFile.data() : "", copy->jobCmdFile.data());
        EXPECT_STREQ("node1.example.org.42", copy->id().data());
        ASSERT_NE(nullptr, copy->credential());
        EXPECT_STREQ("alice", copy->credential()->uname.data());
        ASSERT_EQ(1, copy->stepCount());
        ContextList<Step>::Link* l;
        Step* one = copy->stepList()->getFirstJobStep(l);
        EXPECT_STREQ(c.step, one->name.data());
        // The step keeps its number although it now travels alone: "script" is still 1 in a job
        // whose stepCount is 1.
        EXPECT_EQ(st->number, one->number);
        EXPECT_EQ(copy.job, one->job());
    }
    // The job whole still carries its command file.
    Job* whole = roundTrip(job.job);
    EXPECT_STREQ(job->jobCmdFile.data(), whole->jobCmdFile.data());
    EXPECT_EQ(3, whole->stepCount());
    whole->rel_ref(LABEL);
}

TEST_F(JobModel, TruncatedOrForeignStreamsAreRefusedWithoutLeaks) {
    JobRef job;
    fillJob(job.job);
    fillSerialStep(addStep(job.job, "prep", Step::SERIAL));
    fillParallelStep(addStep(job.job, "solve", Step::PARALLEL));
    unsigned size = 0;
    std::vector<char> bytes = encode(job.job, &size);
    ASSERT_GT(size, 100u);

    // Every cut of the record fails to decode; what was decoded is freed
    // with the job (checked by the fixture).
    for (unsigned cut = 0; cut < size; cut += 13) {
        std::vector<char> part(bytes.begin(), bytes.begin() + cut);
        // Decodes straight from the given bytes. xdrmem_create does not copy them, so part must
        // outlive the stream, which its earlier declaration ensures.
        struct Stream : QdStream {
            Stream(char* p, unsigned n) { xdrmem_create(&xdr_, p, n, XDR_DECODE); }
        } s(part.data(), cut);
        Job* copy = new Job;
        copy->get_ref(LABEL);
        EXPECT_EQ(0, copy->route(s)) << "cut at " << cut;
        // The job is released the same way after a failed decode; its destruction has to cope with
        // whatever part was filled in.
        copy->rel_ref(LABEL);
    }

    // A job of another wire version is refused at once.
    QdMemoryStream s(64);
    int version = Job::WIRE_VERSION + 1;
    ASSERT_TRUE(s.route(version));
    s.rewindForDecode();
    Job* other = new Job;
    other->get_ref(LABEL);
    EXPECT_EQ(0, other->route(s));
    other->rel_ref(LABEL);
}

TEST_F(JobModel, ForgedCountsAllocateNothingAhead) {
    // A peer's count is only a promise: with no elements behind it the
    // decoding fails, quickly and without reserving room for them.
    QdMemoryStream s(4);
    int count = 0x7fffffff;
    ASSERT_TRUE(s.route(count));
    s.rewindForDecode();
    Vector<string> v;
    EXPECT_EQ(0, route_vector(s, v));
    EXPECT_EQ(0, v.capacity());

    QdMemoryStream s2(4);
    ASSERT_TRUE(s2.route(count));
    s2.rewindForDecode();
    ContextList<Node> nodes("test nodes");
    EXPECT_EQ(0, nodes.route(s2));
    // One is tolerated: the list may already hold the element whose decoding failed, but it must
    // not go on to further ones.
    EXPECT_LE(nodes.count(), 1);
}

TEST_F(JobModel, ReferencesAreCountedByLabel) {
    const char* label = "ReferencesAreCountedByLabel";
    // The totals per label only grow, so the starting value is kept and the test checks the
    // increase.
    long taken = LabelledContext::refsTaken(label);
    Job* job = new Job;
    job->get_ref(label);
    fillSerialStep(addStep(job, "only", Step::SERIAL));
    // Exactly one more: the references taken while building the step are not booked under this
    // label.
    EXPECT_EQ(taken + 1, LabelledContext::refsTaken(label));
    EXPECT_GT(LabelledContext::outstandingRefs(), refs_);
    EXPECT_GT(LabelledContext::liveObjects(), live_);

    // A program shared by two tasks lives until the second lets it go.
    TaskVars* shared = program("/bin/true", "");
    // The test holds its own reference while the tasks take theirs. Once it is dropped, two
    // remain, one for each task; releasing a leaves the 1 checked below.
    shared->get_ref(label);
    Task* a = new Task;
    Task* b = new Task;
    a->get_ref(label);
    b->get_ref(label);
    a->setTaskVars(shared);
    b->setTaskVars(shared);
    shared->rel_ref(label);
    a->rel_ref(label);
    EXPECT_EQ(1, shared->display_ref());
    EXPECT_STREQ("/bin/true", b->taskVars()->executable.data());
    b->rel_ref(label);

    // rel_ref returns the references left, so 0 means the job is gone along with its step. Under
    // this label four were taken (job, shared, a, b) and four released.
    EXPECT_EQ(0, job->rel_ref(label));
    EXPECT_EQ(LabelledContext::refsTaken(label), LabelledContext::refsReleased(label));
}

// The second argument of StepStateName selects the form, 1 for the long name and 2 for the short
// one. STEP_IDLE2 shares its names with STEP_IDLE, and the values 23 and -1 give "Unknown" and
// "?".
TEST(JobModelValues, StepStateNames) {
    struct {
        int state;
        const char *longName, *shortName;
    } cases[] = {
        {STEP_IDLE, "Idle", "I"},
        {STEP_RUNNING, "Running", "R"},
        {STEP_REMOVE_PENDING, "Remove Pending", "RP"},
        {STEP_TERMINATED, "Terminated", "TX"},
        {STEP_IDLE2, "Idle", "I"},
        {STEP_SUBMISSION_ERROR, "Submission Error", "SX"},
        {STEP_HOLD, "User Hold", "H"},
        {STEP_DEFERRED, "Deferred", "D"},
        {STEP_NOT_QUEUED, "Not Queued", "NQ"},
        {STEP_RESUME_PENDING, "Resume Pending", "MP"},
        {23, "Unknown", "?"},
        {-1, "Unknown", "?"},
    };
    for (auto& c : cases) {
        EXPECT_STREQ(c.longName, StepStateName(c.state, 1)) << c.state;
        EXPECT_STREQ(c.shortName, StepStateName(c.state, 2)) << c.state;
    }
}

TEST(JobModelValues, CpuListsAndSoftLimits) {
    CpuUsage u;
    // Consecutive CPUs collapse into ranges joined by plus signs: 0 to 3 becomes "0-3", 6 stands
    // alone, and the pair 8, 9 is already a range. An empty list gives an empty string.
    for (int cpu : {0, 1, 2, 3, 6, 8, 9})
        u.cpus.insert(cpu);
    EXPECT_STREQ("0-3+6+8-9", string(u).data());
    EXPECT_STREQ("", string(CpuUsage()).data());

    // The soft limit is capped at the hard one, with unlimited ranking above any number: 200 under
    // a hard 100 becomes 100, while 50 under an unlimited hard limit stays 50.
    struct {
        long hard, soft, adjusted;
    } cases[] = {
        {100, 50, 50},
        {100, 200, 100},
        {100, QdLimit::UNLIMITED, 100},
        {QdLimit::UNLIMITED, 50, 50},
        {QdLimit::UNLIMITED, QdLimit::UNLIMITED, QdLimit::UNLIMITED},
    };
    for (auto& c : cases) {
        long h = c.hard, s = c.soft;
        AdjustSoftLimit64(h, s);
        // Only the soft value may be adjusted; the hard one has to come back unchanged.
        EXPECT_EQ(c.hard, h);
        EXPECT_EQ(c.adjusted, s) << c.hard << "," << c.soft;
        // The same rows narrowed to int: 50, 100 and 200 fit, and UNLIMITED has to keep its
        // meaning after the cast for the 32-bit results to match.
        int h32 = (int)c.hard, s32 = (int)c.soft;
        AdjustSoftLimit32(h32, s32);
        EXPECT_EQ((int)c.adjusted, s32);
    }
}

} // namespace
