// What the central manager's scheduler decides on a running cluster of one
// machine, as the commands show it: the order of priorities, class slots,
// consumable and floating resources, and the preemption history.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <hwloc.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Cluster.h"
#include "Harness.h"
#include "JobRunCluster.h"
#include "QueueProbe.h"
#include "api/StepTx.h"
#include "support/FormatUtil.h"

namespace {

using namespace std::chrono_literals;

// Serves as user id and group id alike. Handing files to it and running commands under it need
// root, and the preemption listing must name this user "nobody".
const uid_t NOBODY = 65534;

using qdtest::eventually;
using qdtest::slurp;

// A step that runs until the file "go-NAME" appears in its directory (at
// most 30 seconds), writing "NAME" to the file order when it starts.
std::string held_step(const std::string& name, const std::string& keywords) {
    // The keywords are pasted in just before the queue line, so they must be empty or whole lines
    // that each end in a newline; otherwise the last one would run into "# @quend queue". The
    // names order and go-NAME are relative, so the step has to run in the directory where the test
    // looks for them.
    return "#!/bin/sh\n"
           "# @quend shell = /bin/sh\n" +
           keywords + "# @quend queue\n" + "echo " + name +
           " >> order\n"
           "i=0; while [ ! -f go-" +
           name + " ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n";
}

// Each test first completes the configuration, then calls startAll, submits steps that hold their
// slot until released, and polls the daemons through eventually until the expected state or text
// appears. The steps and the test talk through files in work_: a step appends its name to order,
// and the test creates go-NAME to let it end.
class Scheduling : public ::testing::Test {
  protected:
    // The daemons are not started here, so that a test can still add settings or replace one, as
    // those do that set STARTD_SLOTS to 1.
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.set("STARTD_RUNS_HERE", "true");
        cluster_.set("STARTD_SLOTS", "2");
        cluster_.set("NEGOTIATOR_INTERVAL", "1");
        // Steps run as nobody and create files such as order here, so the directory must belong to
        // nobody. A failed assertion in SetUp keeps the test body from running.
        ASSERT_EQ(0, chmod(work_.path().c_str(), 0755));
        ASSERT_EQ(0, chown(work_.path().c_str(), NOBODY, NOBODY));
    }
    // Covers the names s0 to s7. A held step with another name would not be let go here and would
    // run on until its own 30 seconds are over.
    void TearDown() override {
        // Every step that still waits for its file ends now.
        for (int i = 0; i < 8; i++)
            release("s" + std::to_string(i));
    }
    // Call it after the last set and addLines of the test; the tests here all keep that order.
    void startAll() {
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
        cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }
    // An empty file will do, since the step tests only that it exists. If the file is there before
    // the step starts, the step still writes its name to order but ends without waiting.
    void release(const std::string& name) { work_.write("go-" + name, ""); }
    // Submits the text as nobody: the job's number.
    int submit(const std::string& text) {
        // The counter gives each submission a file of its own (job1.cmd, job2.cmd), so a later one
        // does not overwrite an earlier one.
        std::string p = work_.write("job" + std::to_string(++jobs_) + ".cmd", text);
        EXPECT_EQ(0, chown(p.c_str(), NOBODY, NOBODY));
        qdtest::Command c = cluster_.command({qdtest::program("qdsubmit"), p});
        // The relative files of held_step are meant to land in work_, where order() and release()
        // look for them.
        c.cwd = work_.path();
        c.uid = NOBODY;
        c.gid = NOBODY;
        qdtest::Result r = qdtest::run(c, 30s);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        std::smatch m;
        // The greedy part runs up to the last dot before the closing quote, so a host name with
        // dots does no harm: "node.site.7" gives 7. Without such a line the result is -1.
        if (!std::regex_search(r.out, m, std::regex("The job \"[^\"]*\\.([0-9]+)\""))) return -1;
        return std::stoi(m[1]);
    }
    std::string stepId(int job) { return cluster_.hostName() + "." + std::to_string(job) + ".0"; }
    // The step's state as the schedd holds it.
    int state(int job) {
        // Asks the schedd anew on each call, which is what lets eventually poll it. The result is
        // -1 when the schedd lists no such step.
        qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
        Step* st = jobs.step(job, 0);
        return st ? st->state : -1;
    }
    // Joins both output streams and leaves the exit code unchecked, so a caller that polls can try
    // again after a failed call and still show the error text at the end.
    std::string qdq(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {qdtest::program("qdq")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Result r = cluster_.run(argv);
        return r.out + r.err;
    }
    std::string order() { return slurp(work_.file("order")); }
    std::string logs() {
        return cluster_.log("NegotiatorLog") + cluster_.log("ScheddLog") +
               cluster_.log("StartdLog");
    }

    // TearDown runs before the members are destroyed, so the go- files are written while the
    // cluster and the directory still exist.
    qdtest::Cluster cluster_;
    qdtest::TempDir work_;
    int jobs_ = 0;
};

TEST_F(Scheduling, TheHigherPriorityIsListedFirstAndRunsFirst) {
    cluster_.set("STARTD_SLOTS", "1");
    startAll();
    // The only slot is taken, so that both wait.
    int first = submit(held_step("s0", ""));
    // Wait for s0 before submitting the others; otherwise the step of high priority could take the
    // only slot first.
    ASSERT_TRUE(eventually([&] { return state(first) == STEP_RUNNING; })) << logs();
    // The low priority goes in first, so that the expected listing and run order cannot come from
    // the order of submission.
    int low = submit(held_step("s1", "# @quend user_priority = 10\n"));
    int high = submit(held_step("s2", "# @quend user_priority = 90\n"));
    auto shortId = [&](int job) { return cluster_.hostName() + "." + std::to_string(job) + ".0"; };
    std::string listing;
    // The listing's order is the scheduler's once a cycle has ranked them.
    EXPECT_TRUE(eventually([&] {
        listing = qdq({});
        size_t h = listing.find(shortId(high)), l = listing.find(shortId(low));
        // Both must be found before the positions are compared: npos is the largest size_t, so h <
        // l alone would also hold when the low step is missing.
        return h != std::string::npos && l != std::string::npos && h < l;
    })) << listing;
    // The long listing shows the priorities the scheduler gave them.
    auto q_sysprio = [&](int job) {
        // The pattern allows nothing but blanks between the line's start and q_sysprio, which
        // keeps it from matching the "Previous q_sysprio" line. A listing without the line gives
        // 0.
        std::string l = qdq({"-l", shortId(job)});
        std::smatch m;
        static const std::regex q("\n +q_sysprio: (-?[0-9]+)\n");
        return std::regex_search(l, m, q) ? std::stol(m[1]) : 0L;
    };
    EXPECT_GT(q_sysprio(high), q_sysprio(low));
    // Zero is also what the lambda returns when it finds no line, so this rules out that the
    // comparison above passed on a missing value.
    EXPECT_NE(0, q_sysprio(low));
    release("s0");
    // The whole text is compared. Had s1 started first, order would read "s0, s1" and could never
    // become the expected text.
    ASSERT_TRUE(eventually([&] { return order() == "s0\ns2\n"; }, 30s)) << order() << logs();
    release("s2");
    EXPECT_TRUE(eventually([&] { return order() == "s0\ns2\ns1\n"; }, 30s)) << order();
}

// Past the top dog a cycle looks no further; what qdq shows of the steps
// it did not reach is still what it says of each.
TEST_F(Scheduling, StepsBehindTheTopDogShowWhyTheyWait) {
    cluster_.set("STARTD_SLOTS", "1");
    startAll();
    int first = submit(held_step("s0", ""));
    ASSERT_TRUE(eventually([&] { return state(first) == STEP_RUNNING; })) << logs();
    std::vector<int> waiting;
    // Three equal steps queue up behind the one slot, so at least two of them are not the next in
    // line.
    for (int i = 1; i <= 3; i++)
        waiting.push_back(submit(held_step("s" + std::to_string(i), "")));
    for (int job : waiting) {
        // Names the step in each failure message of this pass, as the checks are the same for the
        // three.
        SCOPED_TRACE(stepId(job));
        std::string diag;
        EXPECT_TRUE(eventually([&] {
            diag = qdq({"-s", stepId(job)});
            return diag.find("No machine that takes steps has a free slot.") != std::string::npos;
        })) << diag;
        EXPECT_NE(std::string::npos, diag.find("Considered for scheduling at")) << diag;
        // From the second cycle on, its previous queue system priority is
        // the one it had.
        std::string l;
        EXPECT_TRUE(eventually([&] {
            l = qdq({"-l", stepId(job)});
            std::smatch m;
            static const std::regex q("\n +q_sysprio: (-?[0-9]+)\n Previous q_sysprio: "
                                      "(-?[0-9]+)\n");
            // The two values must be equal and not "0", so a pair of priorities that were never
            // set does not pass.
            return std::regex_search(l, m, q) && m[1] == m[2] && m[1] != "0";
        })) << l;
    }
    release("s0");
    // Releasing s0 frees the slot for the step submitted first. It stays held, so s2 and s3 must
    // not have written to order yet.
    EXPECT_TRUE(eventually([&] { return order() == "s0\ns1\n"; }, 30s)) << order() << logs();
}

TEST_F(Scheduling, AClassOfOneSlotRunsOneStepAndTheOtherWaitsForTheClass) {
    // The machine has two slots but one of class short. With one short step running a slot is
    // still free, so it is the class that keeps the second step waiting.
    cluster_.set("CLASS", "short(1) long(2)");
    cluster_.addLines("[class short]\n[class long]\n");
    startAll();
    int a = submit(held_step("s0", "# @quend class = short\n"));
    int b = submit(held_step("s1", "# @quend class = short\n"));
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_RUNNING; })) << logs();
    std::string diag;
    EXPECT_TRUE(eventually([&] {
        diag = qdq({"-s", stepId(b)});
        return diag.find("free slot of class short") != std::string::npos;
    })) << diag;
    EXPECT_NE(std::string::npos, diag.find("Considered for scheduling at")) << diag;
    EXPECT_EQ(STEP_IDLE, state(b));
    // What the central manager answers another cluster's qdq -s.
    {
        qdtest::ClusterConfig cfg(cluster_);
        JobQueryRequest r;
        r.set(QF_DIAGNOSIS, nullptr);
        std::string id = stepId(b);
        // The list ends with a null pointer and points into id, which therefore stays in scope
        // until the transaction is done. It is not const, hence the copy in a std::string of its
        // own.
        char* ids[] = {id.data(), nullptr};
        r.set(QF_STEP_IDS, ids);
        JobQueryOut t(r);
        string why;
        QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
        // The pointer is tested first, so an unknown machine name ends the test instead of being
        // dereferenced.
        ASSERT_TRUE(m && m->sendTransaction(QD_NEGOTIATOR_PORT, &t, why)) << why.data();
        std::string text = t.text().data();
        EXPECT_NE(std::string::npos, text.find("===== EVALUATIONS FOR JOB STEP " + id)) << text;
        EXPECT_NE(std::string::npos, text.find("free slot of class short")) << text;
        EXPECT_NE(std::string::npos, text.find("Considered for scheduling at")) << text;
    }
    // A step of the other class takes the second slot.
    int c = submit(held_step("s2", "# @quend class = long\n"));
    EXPECT_TRUE(eventually([&] { return state(c) == STEP_RUNNING; })) << logs();
    release("s0");
    EXPECT_TRUE(eventually([&] { return state(b) == STEP_RUNNING; })) << logs();
}

TEST_F(Scheduling, AClassAtItsMaxjobsGivesTheClassReason) {
    // SetUp leaves two slots, so with one step running the limit of 1 is reached before the
    // machine is full.
    cluster_.addLines("[class short]\nmaxjobs = 1\n");
    startAll();
    int a = submit(held_step("s0", "# @quend class = short\n"));
    int b = submit(held_step("s1", "# @quend class = short\n"));
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_RUNNING; })) << logs();
    std::string diag;
    EXPECT_TRUE(eventually([&] {
        diag = qdq({"-s", stepId(b)});
        return diag.find("Class short has reached its maxjobs limit of 1") != std::string::npos;
    })) << diag;
    // The long listing's negotiator messages name the reason the bit gives.
    std::string listing = qdq({"-l", stepId(b)});
    EXPECT_NE(std::string::npos,
              listing.find("Class = short has reached the maximum number jobs allowed running."))
        << listing;
    EXPECT_EQ(STEP_IDLE, state(b));
}

TEST_F(Scheduling, AStepWhoseResourcesDoNotFitWaitsUntilAnotherEnds) {
    cluster_.set("SCHEDULE_BY_RESOURCES", "ConsumableCpus");
    // The figure is set by hand, so the sums do not depend on the processors of the machine that
    // runs the test.
    cluster_.set("RESOURCES", "ConsumableCpus(2)");
    startAll();
    int a = submit(held_step("s0", "# @quend resources = ConsumableCpus(2)\n"));
    // The order matters: if the step asking 1 came first, 2 - 1 = 1 would be left and the step
    // asking 2 would be the one to wait.
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_RUNNING; })) << logs();
    int b = submit(held_step("s1", "# @quend resources = ConsumableCpus(1)\n"));
    std::string diag;
    EXPECT_TRUE(eventually([&] {
        diag = qdq({"-s", stepId(b)});
        // The first step holds 2 of 2, so 2 - 2 = 0 are free against the 1 asked.
        return diag.find("ConsumableCpus 1 asked, 0 free at most") != std::string::npos;
    })) << diag
        << logs();
    EXPECT_EQ(STEP_IDLE, state(b));
    release("s0");
    EXPECT_TRUE(eventually([&] { return state(b) == STEP_RUNNING; })) << logs();
}

TEST_F(Scheduling, AFloatingResourceOfOneRunsOneStepAtATime) {
    cluster_.set("SCHEDULE_BY_RESOURCES", "licence");
    cluster_.set("FLOATING_RESOURCES", "licence(1)");
    startAll();
    int a = submit(held_step("s0", "# @quend resources = licence(1)\n"));
    int b = submit(held_step("s1", "# @quend resources = licence(1)\n"));
    std::string diag;
    EXPECT_TRUE(eventually([&] {
        // Either step may get the licence first, so both diagnoses are joined and the reason may
        // come from whichever waits.
        diag = qdq({"-s", stepId(b)}) + qdq({"-s", stepId(a)});
        // The inequality of the two tests is true when exactly one step runs; it fails when both
        // run and when neither does.
        return (state(a) == STEP_RUNNING) != (state(b) == STEP_RUNNING) &&
               diag.find("Floating resource licence: 1 asked, 0 of 1 free") != std::string::npos;
    })) << diag
        << logs();
    // Asking again gives the same answer as the poll, since neither step has been released and the
    // running one holds on for up to 30 seconds.
    int waiting = state(a) == STEP_RUNNING ? b : a;
    release(waiting == b ? "s0" : "s1");
    EXPECT_TRUE(eventually([&] { return state(waiting) == STEP_RUNNING; })) << logs();
}

TEST_F(Scheduling, APreemptionAndItsResumeAreListedByQdqP) {
    startAll();
    int a = submit(held_step("s0", ""));
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_RUNNING; })) << logs();
    qdtest::Command c = cluster_.command({qdtest::program("qdpreempt"), stepId(a)});
    // The step was submitted as nobody, so its owner is the one who preempts it.
    c.uid = NOBODY;
    c.gid = NOBODY;
    qdtest::Result r = qdtest::run(c);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    // The resume is sent only once the schedd shows the step as preempted, so that there is
    // something to resume.
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_PREEMPTED; })) << logs();
    // Only the arguments change; the command keeps the user and group set above.
    c.argv = {qdtest::program("qdpreempt"), "-r", stepId(a)};
    r = qdtest::run(c);
    ASSERT_EQ(0, r.exit_code) << r.out << r.err;
    ASSERT_TRUE(eventually([&] { return state(a) == STEP_RUNNING; })) << logs();
    std::string listing = qdq({"-p", stepId(a)});
    // A preemption line carries two times, one before and one after the user's name, while the
    // resume line below carries one. The newlines at both ends tie each pattern to a whole line.
    std::regex preempt("\nPmpt +[0-9/]+ [0-9:]+ +nobody +[0-9/]+ [0-9:]+ +E *\n");
    std::regex resume("\nRsum +[0-9/]+ [0-9:]+ +nobody +R *\n");
    EXPECT_TRUE(std::regex_search(listing, preempt)) << listing;
    EXPECT_TRUE(std::regex_search(listing, resume)) << listing;
}

TEST_F(Scheduling, AnEnforcedMemoryBoundsTheStepsAddressSpace) {
    cluster_.set("SCHEDULE_BY_RESOURCES", "ConsumableMemory");
    cluster_.set("ENFORCE_RESOURCE_USAGE", "ConsumableMemory");
    startAll();
    submit("#!/bin/sh\n"
           "# @quend shell = /bin/sh\n"
           "# @quend resources = ConsumableMemory(64mb)\n"
           "# @quend queue\n"
           "ulimit -v > limit\n");
    // The shell's ulimit -v counts in units of 1024 bytes: 64 MB is 64 * 1024 = 65536. Polling
    // also covers the moment when the file exists but is still empty.
    EXPECT_TRUE(eventually([&] { return slurp(work_.file("limit")) == "65536\n"; }))
        << slurp(work_.file("limit")) << logs();
}

// What /proc/meminfo or /proc/vmstat says of key (0 when it says nothing).
long proc_value(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string k;
    long v;
    // Expects a key and a number at the start of each line. A file that cannot be opened, or a
    // line without a number, ends the loop and gives 0.
    while (in >> k >> v) {
        // Keys in meminfo end in a colon and those in vmstat do not, so both forms are accepted.
        if (k == key || k == key + ":") return v;
        // Drops the rest of the line, such as the unit: after "Hugepagesize: 2048 kB" is read as
        // key and 2048, " kB" must not be taken for the next key.
        in.ignore(1 << 20, '\n');
    }
    return 0;
}

// "MCM<n>: CPUs <list>" of each NUMA node hwloc finds.
std::vector<std::string> numa_nodes() {
    std::vector<std::string> out;
    hwloc_topology_t t;
    // Nothing has been set up when init fails, so there is nothing to destroy. A failed load below
    // still goes through the destroy.
    if (hwloc_topology_init(&t) != 0) return out;
    if (hwloc_topology_load(t) == 0)
        for (int i = 0; i < hwloc_get_nbobjs_by_type(t, HWLOC_OBJ_NUMANODE); i++) {
            hwloc_obj_t n = hwloc_get_obj_by_type(t, HWLOC_OBJ_NUMANODE, i);
            char* cpus = nullptr;
            if (hwloc_bitmap_list_asprintf(&cpus, n->cpuset) < 0) continue;
            // Uses the operating system's number of the node, which may differ from hwloc's
            // running index i.
            out.push_back("MCM" + std::to_string(n->os_index) + ": CPUs " + cpus);
            // The string was allocated by hwloc for the caller, who has to free it.
            free(cpus);
        }
    hwloc_topology_destroy(t);
    return out;
}

TEST_F(Scheduling, QdstatusShowsTheTrueFiguresOfThisMachine) {
    cluster_.set("SCHEDULE_BY_RESOURCES", "ConsumableCpus licence");
    // Of the two, only licence is in SCHEDULE_BY_RESOURCES. The star expected after seat further
    // down marks that difference.
    cluster_.set("FLOATING_RESOURCES", "licence(3) seat(2)");
    cluster_.set("CLASS", "short(1)");
    cluster_.set("SYSPRIO", "ClassSysprio - QDate");
    cluster_.addLines("[class short]\n");
    startAll();
    const std::string host = cluster_.hostName();
    auto qdstatus = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {qdtest::program("qdstatus")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Result r = cluster_.run(argv);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return r.out;
    };

    // -a: every adapter getifaddrs names, with its address.
    std::string a = qdstatus({"-a", host});
    struct ifaddrs* list = nullptr;
    ASSERT_EQ(0, getifaddrs(&list));
    for (struct ifaddrs* i = list; i; i = i->ifa_next) {
        if (i->ifa_flags & IFF_LOOPBACK) continue;
        std::string name = i->ifa_name;
        // The parenthesis ends the name, so that eth1 is not found in "eth10(".
        EXPECT_NE(std::string::npos, a.find(name + "(")) << name << "\n" << a;
        // An interface may come without an address, so the pointer is tested before its family.
        // Addresses of other families than IPv4 are not compared.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET) {
            char buf[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, buf,
                      sizeof buf);
            EXPECT_NE(std::string::npos, a.find(buf)) << buf << "\n" << a;
        }
    }
    freeifaddrs(list);

    // -M: the NUMA nodes of hwloc.
    std::string mcm = qdstatus({"-M", host});
    // The newline closes the CPU list, so "0-3" does not match "0-31". If hwloc reports no node,
    // nothing is compared here.
    for (const std::string& n : numa_nodes())
        EXPECT_NE(std::string::npos, mcm.find("             " + n + "\n")) << n << "\n" << mcm;

    // -R: the processors and the memory as the machine counts them.
    std::string res = qdstatus({"-R", host});
    // No step has been submitted, so the free and the total count are equal: 8 processors online
    // give "ConsumableCpus(8,8)".
    long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    EXPECT_NE(std::string::npos,
              res.find("ConsumableCpus(" + std::to_string(cpus) + "," + std::to_string(cpus) + ")"))
        << res;
    EXPECT_NE(std::string::npos, res.find("ConsumableMemory*(")) << res;
    EXPECT_NE(std::string::npos, res.find("Resources with \"*\" appended")) << res;

    // -F: the floating resources, one not scheduled by.
    std::string f = qdstatus({"-F"});
    EXPECT_TRUE(std::regex_search(f, std::regex("\nlicence +3 +3 *\n"))) << f;
    EXPECT_TRUE(std::regex_search(f, std::regex("\nseat\\* +2 +2 *\n"))) << f;

    // -l: classes, large pages and paging as /proc has them, reservations.
    qdtest::Result mk = cluster_.run(
        {qdtest::program("qdmkres"), "-t", "06/15/2099 10:00", "-d", "60", "-h", host});
    ASSERT_EQ(0, mk.exit_code) << mk.out << mk.err;
    std::smatch made;
    // The match refers to the text in mk.out, so mk must stay unchanged until the reservation's
    // name is used below.
    ASSERT_TRUE(std::regex_search(mk.out, made, std::regex("reservation (\\S+) has been")))
        << mk.out;
    // Read before qdstatus runs and once more afterwards. The counter only grows between the two
    // reads, so the figure shown must lie between them.
    long paged_in = proc_value("/proc/vmstat", "pgpgin");
    std::string l = qdstatus({"-l", host});
    EXPECT_NE(std::string::npos, l.find("ConfiguredClasses   = short(1) \n")) << l;
    EXPECT_NE(std::string::npos, l.find("AvailableClasses    = short(1) \n")) << l;
    EXPECT_NE(std::string::npos, l.find("ReservationPermitted= T\n")) << l;
    EXPECT_NE(std::string::npos, l.find("SYSPRIO             = ClassSysprio - QDate\n")) << l;
    EXPECT_NE(std::string::npos, l.find("MACHPRIO            = \n")) << l;
    EXPECT_NE(std::string::npos, l.find("Reservations        = " + made[1].str())) << l;
    // meminfo gives the size in kB: 2048 becomes 2097152 bytes. Where the kernel reports none the
    // value is 0 and the comparison is left out.
    long huge = proc_value("/proc/meminfo", "Hugepagesize") * 1024;
    string size;
    if (huge > 0) {
        EXPECT_NE(std::string::npos, l.find(std::string("LargePageSize       = ") +
                                            AbbreviatedByteFormat2(size, huge).data() + "\n"))
            << l;
    }
    std::smatch in;
    ASSERT_TRUE(std::regex_search(l, in, std::regex("PagesPagedIn        = ([0-9]+)\n"))) << l;
    EXPECT_GE(std::stol(in[1]), paged_in);
    EXPECT_LE(std::stol(in[1]), proc_value("/proc/vmstat", "pgpgin"));
}

// The schedd's jobs as qdstatus counts them, a step in each state the long
// listing tells apart, and what the running step holds of its machine.
TEST_F(Scheduling, QdstatusCountsTheStepsOfEachStateAndWhatTheRunningOneHolds) {
    cluster_.set("CLASS", "short(1)");
    cluster_.set("SCHEDULE_BY_RESOURCES", "ConsumableCpus");
    cluster_.set("RESOURCES", "ConsumableCpus(2)");
    cluster_.addLines("[class short]\n");
    startAll();
    const std::string host = cluster_.hostName();
    // first completes; second runs once it has; third and fourth are held,
    // and fourth is cancelled.
    int job = submit("#!/bin/sh\n"
                     "# @quend shell = /bin/sh\n"
                     "# @quend class = short\n"
                     "# @quend resources = ConsumableCpus(1)\n"
                     "# @quend step_name = first\n"
                     "# @quend queue\n"
                     "# @quend step_name = second\n"
                     "# @quend dependency = (first == 0)\n"
                     "# @quend queue\n"
                     "# @quend step_name = third\n"
                     "# @quend hold = user\n"
                     "# @quend queue\n"
                     "# @quend step_name = fourth\n"
                     "# @quend hold = user\n"
                     "# @quend queue\n"
                     "[ -f first-ran ] || { touch first-ran; exit 0; }\n"
                     "i=0; while [ ! -f go-s1 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); "
                     "done\n");
    // submit returns -1 when it finds no job number, and the step names built below would then be
    // meaningless.
    ASSERT_GT(job, 0);
    // Like state(), but for a given step of the job; steps count from 0, so 1 is "second" and 3 is
    // "fourth".
    auto step_state = [&](int n) {
        qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
        Step* st = jobs.step(job, n);
        return st ? st->state : -1;
    };
    // The steps share one script. The first to run finds no first-ran, creates it and exits 0,
    // which meets the dependency; second then finds the file and waits for go-s1, which TearDown
    // writes.
    ASSERT_TRUE(eventually([&] { return step_state(1) == STEP_RUNNING; })) << logs();
    qdtest::Command cancel =
        cluster_.command({qdtest::program("qdcancel"), host + "." + std::to_string(job) + ".3"});
    cancel.uid = NOBODY;
    cancel.gid = NOBODY;
    qdtest::Result c = qdtest::run(cancel, 30s);
    ASSERT_EQ(0, c.exit_code) << c.out << c.err;
    // One job held whole, one waiting for the class's only slot.
    submit(held_step("s2", "# @quend hold = user\n"));
    // The running step holds the one slot of class short, so this step has to stay idle.
    int idle = submit(held_step("s3", "# @quend class = short\n"));
    ASSERT_TRUE(eventually([&] {
        qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
        Step* st = jobs.step(idle, 0);
        return st && st->state == STEP_IDLE;
    }));

    auto qdstatus = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {qdtest::program("qdstatus")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Result r = cluster_.run(argv);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        return r.out;
    };
    // Six steps in three jobs: second runs, s3 is idle, third and s2 are held, fourth is removed
    // and first is completed, so 1 + 1 + 2 + 1 + 1 = 6. TotalJobs counts the jobs, not the steps.
    const std::string counts = "ScheddRunning       = 1\n"
                               "Pending             = 0\n"
                               "Starting            = 0\n"
                               "Idle                = 1\n"
                               "Unexpanded          = 0\n"
                               "Held                = 2\n"
                               "Removed             = 1\n"
                               "RemovedPending      = 0\n"
                               "Completed           = 1\n"
                               "TotalJobs           = 3\n";
    std::string l;
    // The counts can lag behind the states the schedd has just shown, so the listing is read until
    // the whole block agrees.
    EXPECT_TRUE(eventually([&] {
        l = qdstatus({"-l", host});
        return l.find(counts) != std::string::npos;
    })) << l;
    EXPECT_NE(std::string::npos, l.find("ConfiguredClasses   = short(1) \n")) << l;
    // The running step has taken the class's only slot, 1 - 1 = 0, while the configured count
    // above stays at 1.
    EXPECT_NE(std::string::npos, l.find("AvailableClasses    = short(0) \n")) << l;
    EXPECT_NE(std::string::npos,
              l.find("Running Steps       = " + host + "." + std::to_string(job) + ".1\n"))
        << l;
    EXPECT_EQ(host + "!3!1!1\n", qdstatus({"-r", "%n", "%inq", "%act", "%r", host}));
    std::string res = qdstatus({"-R", host});
    // The free amount comes first, then the total: the running step holds 1 of 2. The held and
    // idle steps ask for processors at most in name and take nothing from it.
    EXPECT_NE(std::string::npos, res.find("ConsumableCpus(1,2)")) << res;
}

} // namespace
