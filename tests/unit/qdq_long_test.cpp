// qdq's long listing from job objects: a serial step, a parallel step of
// two nodes as a schedd shows it, a job of several steps and a step that
// spans clusters against golden outputs; the checkpoint file, the schedd's
// blank priorities and the lines that only some step types get; every
// reference the listing takes is released.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../common/CapturePrinter.h"
#include "Qdq.h"
#include "Standard.h"
#include "StepStatus.h"
#include "api/QdQueryJobs.h"
#include "model/JobQueryRequest.h"
#include "qdq/JobBuilder.h"
#include "qdq/ListingTest.h"
#include "support/FormatUtil.h"
#include "support/Hierarchical.h"
#include "support/LabelledContext.h"

namespace {

// new_job takes the job's reference under this label and list() hands the same label to display().
// The tests release no job themselves, so both places must use the same text.
const char* const LABEL = "qdq_long_test";

// Seconds since the epoch, read as UTC: 2026-12-01 08:00 and, below, 2026-03-05 09:07. The second
// has a one-digit month, day and hour, so dates made from it need leading zeros.
const long DEC1_0800 = 1796112000;
const long MAR5_0907 = 1772701620;
const long HOUR = 3600;

QdResourceReq req(const char* name, unsigned long amount) {
    QdResourceReq r;
    r.name = name;
    r.amount = amount;
    return r;
}

// Collects the CPU numbers one by one into a single usage. One CpuUsage stands for the CPUs of one
// task instance, so two tasks on a machine need two of them, not one longer list.
CpuUsage cpus(std::initializer_list<int> list) {
    CpuUsage u;
    for (int c : list)
        u.cpus.insert(c);
    return u;
}

// Hangs a new task on the node and returns it, so that the caller can still add resource requests
// and instances. The node's list keeps the pointer, which is why the task comes from the heap. Any
// type other than MASTER is named "worker".
Task* add_task(Node* n, int type, const char* exe, const char* args) {
    Task* t = new Task;
    t->name = type == Task::MASTER ? "master" : "worker";
    t->parallelType = type;
    TaskVars* tv = new TaskVars;
    tv->executable = exe;
    tv->execArgs = args;
    t->setTaskVars(tv);
    n->tasks.append(t);
    return t;
}

// The instance names its machine by text only, and that name is not checked against the node. A
// caller that wants a consistent step also calls place() for the same machine with the same CPUs.
void add_instance(Task* t, int id, const char* machine, CpuUsage u) {
    TaskInstance* i = new TaskInstance;
    i->taskId = id;
    i->state = STEP_RUNNING;
    i->machineName = machine;
    i->cpuUsage = u;
    t->instances.append(i);
}

// The node is appended before it is filled. The returned pointer stays usable for adding
// requirements, tasks and machines afterwards.
Node* add_node(Step* st, const char* name, int min, int max) {
    Node* n = new Node;
    n->name = name;
    n->minInstances = min;
    n->maxInstances = max;
    st->nodes.append(n);
    return n;
}

// Puts a machine under the node with one CpuUsage for each task instance there. An empty list
// gives a machine without CPUs, and the default address stands for a machine whose address is not
// known.
void place(Node* n, const char* machine, std::vector<CpuUsage> used, const char* address = "") {
    NodeMachine m;
    m.name = machine;
    m.address = address;
    for (const CpuUsage& u : used)
        m.cpuUsages.insert(u);
    n->machines.insert(m);
}

// Adds to the step's own machines, a list apart from those that place() gives to a node. The state
// belongs here: a node's machine takes its state from the step machine of the same name, and reads
// IDLE when there is none.
void run_on(Step* st, const char* machine, const char* state) {
    StepMachine m;
    m.name = machine;
    m.state = state;
    st->machines.insert(m);
}

// Builds a job without steps and takes the first reference to it. Submit host, queue date, queue
// key and group are the same for all the jobs here; number, schedd host and owner tell them apart.
Job* new_job(const char* schedd, int number, const char* owner) {
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = number;
    j->scheddHost = schedd;
    j->submitHost = "login1.example.org";
    j->queued = DEC1_0800;
    // The schedd's listing pads this key to six digits, so it comes out as 000417.
    j->queueKey = 417;
    j->setName("nightly");
    Credential* c = new Credential;
    c->uname = owner;
    c->gname = "staff";
    j->setCredential(c);
    return j;
}

// Gives a step the settings that all the tests share, then adds it to the job. Callers change the
// returned step, or its variables through stepVars(), before they list the job.
Step* new_step(Job* j, int mode, int state) {
    Step* st = new Step;
    // Must be read before addStep() below, while the count still leaves this step out. The first
    // step so gets number 0 and the name "step0", the second number 1.
    st->number = j->stepCount();
    st->name = (std::string("step") + std::to_string(st->number)).c_str();
    st->mode = mode;
    st->state = state;
    StepVars* v = new StepVars;
    v->jobClass = "long";
    v->group = "physics";
    v->account = "acct42";
    v->shell = "/bin/bash";
    v->initialDir = "/home/alice/run";
    v->inputFile = "/dev/null";
    v->outputFile = "run.out";
    v->errorFile = "run.err";
    v->notifyUser = "alice@example.org";
    st->setStepVars(v);
    j->addStep(st);
    return st;
}

// A serial step running on one machine, with most settings given.
Job* serial_job() {
    // With number 12 and a first step numbered 0, the step's full identifier is
    // node1.example.org.12.0, which the test of the schedd's detail block looks for.
    Job* j = new_job("node1.example.org", 12, "alice");
    j->clusterInputFiles.insert({"/home/alice/in.dat", "/scratch/in.dat"});
    j->clusterOutputFiles.insert({"/home/alice/out.dat", "/scratch/out.dat"});
    Step* st = new_step(j, Step::SERIAL, STEP_RUNNING);
    st->stepFlags = Step::FAVORED | Step::BULKXFER;
    st->prio = 70;
    st->sysprio = -1234;
    // Values other than 0, so that a listing that should leave the priorities blank cannot pass
    // merely because they were never set. ScheddLeavesThePrioritiesBlank relies on this.
    st->qSysprio = 88;
    st->prevQSysprio = 80;
    st->userSysprio = 3;
    st->classSysprio = 2;
    st->groupSysprio = 1;
    st->dispatchTime = DEC1_0800 + HOUR;
    st->eligibilityTime = DEC1_0800 + 60;
    st->reservationId = "node1.example.org.7.r";
    st->reservationFlags = Step::RESERVATION_SOFT;
    st->dependency = "(step0 == 0)";
    st->taskGeometry = "";
    // The sum is a long and is narrowed by the cast. 1796112000 + 7200 = 1796119200 still lies
    // below 2147483647, so a 32-bit int holds it.
    st->ckptStartTime = (int)(DEC1_0800 + 2 * HOUR);
    st->ckptElapseTime = 42;
    st->ckptAccumTime = 84;
    st->preemptWaitList.insert("node2.9.0");
    st->rsetSupport = RSET_AFFINITY;
    st->cpusPerCore = 2;
    st->parallelThreads = 4;
    st->setSchedulingInfo("", 0, 0, 0);
    StepVars* v = st->stepVars();
    v->comment = "the nightly run";
    v->imageSize = 1536;
    v->checkpoint = StepVars::CHECKPOINT_INTERVAL;
    v->ckptDir = "/ckpt/alice";
    v->ckptFile = "run.ckpt";
    v->startdate = MAR5_0907;
    v->notification = StepVars::NOTIFY_ERROR;
    // The limits are given as pairs with the larger value first, except nofileLimit, whose second
    // value is UNLIMITED. Both a plain number and the unlimited mark thus reach the listing.
    v->cpuLimit = {2 * HOUR, HOUR};
    v->dataLimit = {1L << 30, 512L << 20};
    v->nofileLimit = {1024, QdLimit::UNLIMITED};
    v->wallClockLimit = {4 * HOUR, 3 * HOUR};
    v->ckptTimeLimit = {600, 300};
    // The two elements are stored apart and joined with one blank when shown: "HOME=/home/alice
    // PATH=/bin" in the schedd's listing.
    v->environment().insert("HOME=/home/alice");
    v->environment().insert("PATH=/bin");
    // The machine is named three times in this job: here for the step, in the task's instance and
    // in the node's placement. The names must agree, since they are matched as text.
    run_on(st, "c01.example.org", "RUNNING");
    Node* n = add_node(st, "", 1, 1);
    n->requirements = "(Arch == \"x86_64\")";
    n->preferences = "(Memory > 1024)";
    // The UL suffix matters: 2 shifted by 30 is 2147483648, one more than a 32-bit signed int can
    // hold.
    n->resourceReqs.reqs.insert(req("ConsumableMemory", 2UL << 30));
    Task* t = add_task(n, Task::MASTER, "/home/alice/bin/run", "--all -v");
    t->resourceReqs.reqs.insert(req("ConsumableCpus", 2));
    t->resourceReqs.reqs.insert(req("ConsumableMemory", 512UL << 20));
    add_instance(t, 0, "c01.example.org", cpus({0, 1}));
    place(n, "c01.example.org", {cpus({0, 1})});
    AdapterReq* a = new AdapterReq;
    a->name = "ib0";
    a->comm = "MPI";
    a->subsystem = AdapterReq::US;
    st->adapterReqs.append(a);
    NetworkUsage u1;
    u1.networkId = 7;
    u1.instance = 1;
    u1.window = 12;
    u1.memory = 65536;
    u1.name = "ib0";
    // Starts as a copy, so the second usage keeps instance 1, window 12 and 65536 of memory. Only
    // the id, the protocol and the name differ, and the id is the mark for having none.
    NetworkUsage u2 = u1;
    u2.networkId = NetworkUsage::NO_ID;
    u2.protocol = 1;
    u2.name = "eth0";
    st->networkUsages.insert(u1);
    st->networkUsages.insert(u2);
    return j;
}

// A parallel step of two nodes as a schedd shows it: a master task and two
// workers on two machines of the first node, two workers on the second.
Job* parallel_job() {
    Job* j = new_job("node2.example.org", 31, "bob");
    Step* st = new_step(j, Step::PARALLEL, STEP_RUNNING);
    // A fan-out given by the step itself, in contrast to cross_cluster_job, where 0 leaves the
    // choice to the configured value.
    st->fanOut = 2;
    // Or-ed in, so that flags a new StepVars already carries stay set. MPICH makes the step type
    // read "MPICH Parallel".
    st->stepVars()->flags |= StepVars::HOLDFAST | StepVars::MPICH;
    // The id is held as text and must be a number to be shown as one; other text comes out as -1.
    st->stepVars()->holdfastJobId = "5501";
    st->stepVars()->vip = "10.9.0.1";
    st->stepVars()->blocking = StepVars::BLOCKING_UNSPECIFIED;
    st->stepVars()->environment().insert("OMP_NUM_THREADS=2");
    run_on(st, "c01.example.org", "SOME_RUNNING");
    run_on(st, "c02.example.org", "RUNNING");
    run_on(st, "c03.example.org", "RUNNING");
    // The step's and the starter's times are chosen for their carry. User time 10.6 s and 0.4 s
    // make exactly 11 s, with 1000000 microseconds at the limit. System time 2.5 s and 0.599999 s
    // make 3.099999 s.
    st->stepUsage.ru_utime_sec = 10;
    st->stepUsage.ru_utime_usec = 600000;
    st->stepUsage.ru_stime_sec = 2;
    st->stepUsage.ru_stime_usec = 500000;
    st->stepUsage.ru_maxrss = 20480;
    st->starterUsage.ru_utime_usec = 400000;
    st->starterUsage.ru_stime_usec = 599999;
    st->starterUsage.ru_nvcsw = 17;

    Node* a = add_node(st, "big", 2, 2);
    a->requirements = "(Memory >= 4096)";
    a->resourceReqs.reqs.insert(req("ConsumableMemory", 1UL << 30));
    Task* m = add_task(a, Task::MASTER, "/usr/bin/mpirun", "-np 4 ./solver");
    // Task ids run on through the whole step: 0 for the master, 1 and 2 for the first node's
    // workers, 3 for the second node's.
    add_instance(m, 0, "c01.example.org", cpus({0}));
    Task* w = add_task(a, Task::PARALLEL, "./solver", "");
    w->resourceReqs.reqs.insert(req("ConsumableCpus", 1));
    add_instance(w, 1, "c01.example.org", cpus({1}));
    add_instance(w, 2, "c02.example.org", cpus({0}));
    // Two usages for one machine, because the master holds CPU 0 there and worker 1 holds CPU 1.
    // The second machine runs only worker 2 and gets a single usage.
    place(a, "c01.example.org", {cpus({0}), cpus({1})}, "10.9.0.11");
    place(a, "c02.example.org", {cpus({0})}, "10.9.0.12");

    Node* b = add_node(st, "small", 1, 1);
    Task* w2 = add_task(b, Task::PARALLEL, "./solver", "");
    w2->resourceReqs.reqs.insert(req("ConsumableCpus", 1));
    add_instance(w2, 3, "c03.example.org", cpus({2, 3}));
    place(b, "c03.example.org", {cpus({2, 3})}); // no address there
    return j;
}

// Three steps: a completed serial one, a PVM step of two blocked nodes and
// a Core Span step on its partition.
Job* multistep_job() {
    Job* j = new_job("node3.example.org", 5, "carol");
    // The returned reference lets the fields be filled in place. Jobs that do not call
    // makeClusterInfo() have no multicluster part.
    JobClusterInfo& mc = j->makeClusterInfo();
    mc.schedulingCluster = "east";
    mc.submittingCluster = "west";
    mc.scheddHistory.insert("gw1.west");
    mc.scheddHistory.insert("gw2.east");
    mc.submittingUser = "carol";

    Step* done = new_step(j, Step::SERIAL, STEP_COMPLETED);
    done->completionDate = DEC1_0800 + 5 * HOUR;
    done->completionCode = 256;
    // A one-slash directory together with an absolute file name, a pair that the table in
    // CheckpointFile does not contain.
    done->stepVars()->ckptDir = "/";
    done->stepVars()->ckptFile = "/abs/run.ckpt";
    add_task(add_node(done, "", 1, 1), Task::MASTER, "./prepare", "in.cfg");

    Step* pvm = new_step(j, Step::PVM, STEP_IDLE);
    pvm->userHoldTime = 90;
    pvm->stepVars()->blocking = StepVars::BLOCKING_FACTOR;
    pvm->stepVars()->blockingFactor = 4;
    Node* p1 = add_node(pvm, "pvm_a", 1, 8);
    // Machines without any CPU usage, under a step that is idle and has no machines of its own.
    // The node below has neither machines nor tasks.
    place(p1, "c05.example.org", {});
    place(p1, "c06.example.org", {});
    add_node(pvm, "pvm_b", 1, 2);

    Step* cs = new_step(j, Step::CORESPAN, STEP_RUNNING);
    cs->stepFlags = 0;
    StepVars* v = cs->stepVars();
    // The size agrees with the shape: 8 * 8 * 8 = 512. The allocated size further down is the
    // same, while the partition differs: "P-ANY" is requested and "P-000123" is allocated.
    v->csRequested.size = 512;
    v->csRequested.shape[0] = 8;
    v->csRequested.shape[1] = 8;
    v->csRequested.shape[2] = 8;
    v->csRequested.wiring = CS_PREFER_TORUS;
    v->csRequested.partition = "P-ANY";
    v->csPartitionType = CS_PARTITION_DEDICATED;
    v->csRequirements = "(Memory > 0)";
    v->flags |= StepVars::CS_ROTATE;
    cs->coreSpan.allocated.size = 512;
    cs->coreSpan.allocated.wiring = 7; // no wiring the listing knows
    cs->coreSpan.allocated.partition = "P-000123";
    cs->coreSpan.jobState = CS_JOB_RUNNING;
    cs->coreSpan.jobId = 99;
    cs->coreSpan.partitionCount = 1;
    cs->coreSpan.partitionState = CS_PARTITION_READY;
    cs->coreSpan.basePartitions.insert("R00-M0");
    cs->coreSpan.basePartitions.insert("R00-M1");
    cs->coreSpan.ioNodes.insert("io0");
    cs->coreSpan.errorText = "";
    add_task(add_node(cs, "", 1, 1), Task::MASTER, "./cs_app", "-x");
    run_on(cs, "cs-front.example.org", "RUNNING");
    return j;
}

// A parallel step that spans three clusters, of which one sent no hosts.
Job* cross_cluster_job() {
    Job* j = new_job("gw1.example.org", 8, "dan");
    Step* st = new_step(j, Step::PARALLEL, STEP_RUNNING);
    st->stepVars()->flags |= StepVars::CROSS_CLUSTER;
    st->fanOut = 0; // the configured fan-out
    // The order of insertion is the order shown, "east west north ". The machine lists inserted
    // below follow the same order.
    for (const char* c : {"east", "west", "north"})
        st->clusterList.insert(c);
    SimpleVector<StepMachine> east, west, north;
    for (const char* m : {"e1", "e2", "e3"}) {
        StepMachine sm;
        sm.name = m;
        // The std::string is needed for a comparison of the text; == between two const char
        // pointers would compare addresses.
        sm.state = std::string(m) == "e2" ? "SOME_RUNNING" : "RUNNING";
        east.insert(sm);
    }
    StepMachine n1; // a machine whose state did not come along
    n1.name = "n1";
    n1.state = "";
    north.insert(n1);
    st->clusterMachines.insert(east);
    // The empty list is inserted all the same, to hold west's place. Without it north's machine
    // would sit second, where west belongs.
    st->clusterMachines.insert(west);
    st->clusterMachines.insert(north);
    Node* n = add_node(st, "span", 1, 4);
    place(n, "e1", {cpus({0})});
    add_instance(add_task(n, Task::PARALLEL, "./span", ""), 0, "e1", cpus({0}));
    return j;
}

// Resets the global switches around each test and checks that neither machines of the host tree
// nor counted objects remain. A test sets schedd_query or query_main itself, before it calls
// list().
class LongListing : public qdqtest::ListingTest {
  protected:
    void SetUp() override {
        schedd_query = 0;
        query_main = 0;
        // The fan-out for a step whose own value is 0, as in cross_cluster_job. A fixed value
        // keeps the shape of the host tree the same from run to run.
        HierarchicalCommunique::global_fanout = 2;
        beginListing(1);
        // Has to run before the test builds its job, so that the job belongs to what must be gone
        // again in TearDown.
        countObjects();
    }
    void TearDown() override {
        // Cleared here as well as in SetUp, because the switches are globals and would otherwise
        // reach tests outside this fixture.
        schedd_query = 0;
        query_main = 0;
        EXPECT_EQ(0, step_all_machines.size()) << "the host tree's machines stay behind";
        expectNothingLeft();
    }

    // The long listing of the job, as one query's answer.
    std::string list(Job* j, int query_type = QDQ_QUERY_STANDARD) {
        return display({j}, LABEL, QDQ_DISPLAY_LONG, query_type);
    }
};

// The value of the first line with that label, or "(none)".
std::string value_of(const std::string& out, const std::string& label) {
    // Labels stand right-aligned in 19 columns: "Cluster List" has 12 characters and gets 7 blanks
    // in front. A label longer than 19 would wrap the unsigned subtraction, so none may be passed.
    std::string key = std::string(19 - label.size(), ' ') + label + ": ";
    // The newline ties the match to the start of a line, so a label inside other text is not
    // taken. It also means that the very first line of the output cannot be found.
    size_t at = out.find("\n" + key);
    if (at == std::string::npos) return "(none)";
    at += 1 + key.size();
    // When the last line has no line end, find() gives npos and the huge length is cut to the rest
    // of the text. An empty result means a label with a blank value, unlike "(none)".
    return out.substr(at, out.find('\n', at) - at);
}

TEST_F(LongListing, SerialStep) {
    std::string out = list(serial_job());
    EXPECT_EQ(qdqtest::golden("long_serial.txt", out), out);
}

TEST_F(LongListing, ParallelStepOfTwoNodesFromTheSchedd) {
    // The global has to be set before list(), besides the query type passed to it.
    // ParallelStepOutsideSchedds lists the same job without either and gets a shorter answer.
    schedd_query = 1;
    std::string out = list(parallel_job(), QDQ_QUERY_SCHEDD);
    EXPECT_EQ(qdqtest::golden("long_parallel.txt", out), out);
}

TEST_F(LongListing, JobOfSeveralSteps) {
    std::string out = list(multistep_job());
    EXPECT_EQ(qdqtest::golden("long_multistep.txt", out), out);
}

TEST_F(LongListing, StepAcrossClustersFromTheSchedd) {
    schedd_query = 1;
    query_main = 1;
    std::string out = list(cross_cluster_job(), QDQ_QUERY_SCHEDD);
    EXPECT_EQ(qdqtest::golden("long_cross_cluster.txt", out), out);
}

TEST_F(LongListing, StepAcrossClustersEndsWithItsClustersOutsideSchedds) {
    query_main = 1;
    std::string out = list(cross_cluster_job());
    // The blank after the last cluster belongs to the expected text, since value_of() returns the
    // line up to its end untrimmed.
    EXPECT_EQ("east west north ", value_of(out, "Cluster List"));
    EXPECT_EQ(std::string::npos, out.find("Node\n")) << "no node blocks after the clusters";
    EXPECT_EQ("(none)", value_of(out, "Allocated Host"));
}

TEST_F(LongListing, ParallelStepOutsideSchedds) {
    std::string out = list(parallel_job());
    // The negotiator's priorities, no environment, no usage detail, no
    // states and no tree of the hosts, which only a schedd knows.
    EXPECT_EQ("0", value_of(out, "q_sysprio"));
    // The job does set OMP_NUM_THREADS, so the empty value shows that the line is printed with its
    // content held back.
    EXPECT_EQ("", value_of(out, "Env"));
    EXPECT_EQ("", value_of(out, "Job Queue Key"));
    EXPECT_EQ(std::string::npos, out.find("Detail for"));
    EXPECT_NE(std::string::npos, out.find("   Allocated Hosts : c01.example.org::,0,1\n"));
    EXPECT_EQ(std::string::npos, out.find("Job Step Status on Allocated Hosts"));
    EXPECT_EQ(std::string::npos, out.find("VIP="));
    EXPECT_EQ("(none)", value_of(out, "Cmd")) << "a parallel step names its tasks instead";
    EXPECT_EQ("(none)", value_of(out, "Min Processors"));
    EXPECT_EQ("MPICH Parallel", value_of(out, "Step Type"));
    // value_of() takes the first such line. The master comes first but has no resource requests,
    // so the line found is that of a worker asking for one CPU.
    EXPECT_EQ("ConsumableCpus(1)", value_of(out, "Resources")) << "a task that is no master";
}

// One directory and file pair with the line it must produce. holdfast is used as a yes or no, and
// label names the line to look up, since that flag changes the label.
struct CkptCase {
    const char* dir;
    const char* file;
    int holdfast;
    const char* label;
    const char* shown;
};

TEST_F(LongListing, CheckpointFile) {
    // A slash joins directory and file unless the directory already ends in one, so "/" gives
    // "/run.ckpt". An absolute file name replaces the directory, an empty directory adds no slash,
    // and an empty file leaves "/ckpt/".
    const CkptCase cases[] = {
        {"/ckpt", "run.ckpt", 0, "Checkpoint File", "/ckpt/run.ckpt"},
        {"/ckpt/", "run.ckpt", 0, "Checkpoint File", "/ckpt/run.ckpt"},
        {"/", "run.ckpt", 0, "Checkpoint File", "/run.ckpt"},
        {"/ckpt", "/abs/run.ckpt", 0, "Checkpoint File", "/abs/run.ckpt"},
        {"", "run.ckpt", 0, "Checkpoint File", "run.ckpt"},
        {"/ckpt", "", 0, "Checkpoint File", "/ckpt/"},
        {"/ckpt", "sub", 1, "Checkpoint SubDir", "/ckpt/sub"},
    };
    for (const CkptCase& c : cases) {
        Job* j = new_job("n1", 1, "erin");
        StepVars* v = new_step(j, Step::SERIAL, STEP_IDLE)->stepVars();
        v->ckptDir = c.dir;
        v->ckptFile = c.file;
        if (c.holdfast) v->flags |= StepVars::HOLDFAST;
        std::string out = list(j);
        EXPECT_EQ(c.shown, value_of(out, c.label)) << c.dir << " " << c.file;
        // A holdfast id that is no number shows as -1.
        EXPECT_EQ(c.holdfast ? "-1" : "(none)", value_of(out, "HoldFast JobID"));
    }
}

TEST_F(LongListing, ScheddLeavesThePrioritiesBlank) {
    schedd_query = 1;
    std::string out = list(serial_job(), QDQ_QUERY_SCHEDD);
    // Searched as raw text because this line ends right after the colon. value_of() wants a blank
    // there and would report "(none)", while the two lines below do keep that blank.
    EXPECT_NE(std::string::npos, out.find("\n    System Priority:\n"));
    EXPECT_NE(std::string::npos, out.find("\n          q_sysprio: \n"));
    EXPECT_NE(std::string::npos, out.find("\n Previous q_sysprio: \n"));
    EXPECT_EQ("000417", value_of(out, "Job Queue Key"));
    EXPECT_EQ("HOME=/home/alice PATH=/bin", value_of(out, "Env"));
    // The speed is the default of a step machine, as run_on() sets only name and state. The long
    // match also fixes the order of the lines in the block.
    EXPECT_NE(std::string::npos, out.find("\n--------------- Detail for node1.example.org.12.0 "
                                          "---------------\n       Running Host: c01.example.org\n"
                                          "      Machine Speed: 1.000000\n  Starter User Time: "));
}

TEST_F(LongListing, ScheddShowsNoUsageOfAStepThatRanNowhere) {
    schedd_query = 1;
    Job* j = new_job("n1", 1, "erin");
    // The step gets no run_on(), and the usage hangs on having a machine: without one there is
    // neither a detail block nor a line of step times.
    new_step(j, Step::SERIAL, STEP_IDLE);
    std::string out = list(j, QDQ_QUERY_SCHEDD);
    EXPECT_EQ(std::string::npos, out.find("Detail for"));
    EXPECT_EQ(std::string::npos, out.find("Step User Time"));
}

TEST_F(LongListing, NegotiatorMessageBringsItsOwnLineEnd) {
    Job* j = new_job("n1", 1, "erin");
    Step* st = new_step(j, Step::SERIAL, STEP_NOT_QUEUED);
    st->stepFlags = Step::REASON_USER_MAX_QUEUED;
    std::string out = list(j);
    // The message already ends its line. Exactly one line end before "Bulk Transfer" shows that
    // the listing adds no second one, which would leave an empty line. The user named is the job's
    // owner.
    EXPECT_NE(std::string::npos,
              out.find("\nNegotiator Messages: User = erin has reached the maximum number of job "
                       "steps allowed in the queue.\n      Bulk Transfer: No\n"));
}

} // namespace
