// Job command files: good files become jobs with the values they name, bad
// ones are refused with every faulty line named.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "../common/Submitter.h"
#include "../common/TempDir.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "support/QdError.h"
#include "support/QdStream.h"

namespace {

// Drives the job command file parser with texts and real files and checks the job or the error
// that comes out. Tests on the fixture call parse(), which keeps either the job or the error text
// in members that the checks then read. The submitter is a made-up user, so the defaults do not
// depend on who runs the tests; the last test instead reads the real process. On the fixture, the
// counts of references and live objects must return to their start after each test, so a leak in a
// refused parse fails as well.
SubmitEnvironment submitter() {
    SubmitEnvironment env = qdtest::alice_submitter();
    env.environ.push_back("TOKEN=s3cret");
    return env;
}

// Holds the result of the latest parse for the test body. A Step pointer taken from it dies with
// the next parse() or release(), since both drop the job it belongs to.
class JobFile : public ::testing::Test {
  protected:
    // The counts are taken before anything is parsed; objects left by other tests are in both
    // readings and cancel out.
    void SetUp() override {
        refs_ = LabelledContext::outstandingRefs();
        live_ = LabelledContext::liveObjects();
    }
    // The job has to go first, otherwise its own objects would be counted as leaks.
    void TearDown() override {
        release();
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs());
        EXPECT_EQ(live_, LabelledContext::liveObjects());
    }

    // Parses text as "job.cmd"; the job (or NULL) stays until release().
    Job* parse(const std::string& text) {
        // Tests call parse() in loops, so the previous job is let go before its pointer is
        // overwritten.
        release();
        QdError* err = nullptr;
        // The length is passed along with the text, which lets a case put a NUL character in the
        // middle of a file.
        job_ = JobCommandFile::parse("job.cmd", text.data(), text.size(), env_, &err);
        // The text is copied because the error object is deleted a few lines on, while the tests
        // read errors_ and code_ later. Without an error they become "" and 0, so nothing stays
        // from an earlier parse.
        errors_ = err ? err->text().data() : "";
        code_ = err ? err->code() : 0;
        delete err;
        return job_;
    }
    void release() {
        // The parser hands the job over with a reference under its own label, so the release has
        // to name the same label.
        if (job_) job_->rel_ref(JobCommandFile::LABEL);
        job_ = nullptr;
    }
    Step* step(int i) {
        // Gives NULL when there is no job. The check below it records the failure but does not
        // stop the test, so callers that go on to use the pointer assert it first.
        Step* st = job_ ? job_->stepList()->steps.at(i) : nullptr;
        EXPECT_NE(nullptr, st) << "no step " << i;
        return st;
    }

    SubmitEnvironment env_ = submitter();
    Job* job_ = nullptr;
    std::string errors_;
    int code_ = 0;
    long refs_ = 0, live_ = 0;
};

// Gives the local time as seconds since the epoch, the same zone a startdate is read in, so the
// expected value holds in whatever zone the tests run.
long localTime(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm {};
    // struct tm counts years from 1900 and months from 0, so June 2031 becomes 131 and 5.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime find out whether daylight saving applies on that date; 0 would be an hour off
    // in zones that have it in June.
    tm.tm_isdst = -1;
    return (long)mktime(&tm);
}

TEST_F(JobFile, MinimalFileRunsItselfWithDefaults) {
    ASSERT_NE(nullptr, parse("#!/bin/sh\n# @quend queue\necho hello\n")) << errors_;
    EXPECT_EQ(1, job_->stepCount());
    EXPECT_STREQ("login1.example.org", job_->submitHost.data());
    EXPECT_STREQ("#!/bin/sh\n# @quend queue\necho hello\n", job_->jobCmdFile.data());
    ASSERT_NE(nullptr, job_->credential());
    EXPECT_STREQ("alice", job_->credential()->uname.data());
    EXPECT_EQ(1001, job_->credential()->uid);
    EXPECT_STREQ("staff", job_->credential()->gname.data());

    Step* st = step(0);
    ASSERT_NE(nullptr, st);
    // A step without a name is called by its number, and numbers start at 0.
    EXPECT_STREQ("0", st->name.data());
    EXPECT_EQ(job_, st->job());
    EXPECT_TRUE(st->isSerial());
    EXPECT_EQ(50, st->prio);
    EXPECT_STREQ("0022", st->umask.data());
    StepVars* v = st->stepVars();
    EXPECT_STREQ("/home/alice/work", v->initialDir.data());
    EXPECT_STREQ("/dev/null", v->inputFile.data());
    EXPECT_STREQ("/dev/null", v->outputFile.data());
    EXPECT_STREQ("/bin/bash", v->shell.data());
    EXPECT_STREQ("alice", v->notifyUser.data());
    EXPECT_EQ(StepVars::NOTIFY_COMPLETE, v->notification);
    EXPECT_EQ(StepVars::CHECKPOINT_NO, v->checkpoint);
    EXPECT_TRUE(v->restart());
    EXPECT_EQ(QdLimit::UNLIMITED, v->wallClockLimit.hard);
    // The submitter has environment entries, but none reach the step unless the file asks for them
    // with an environment directive.
    EXPECT_EQ(0, v->environment().size());

    ASSERT_EQ(1, st->nodeCount());
    Node* n = st->nodes.at(0);
    EXPECT_EQ(1, n->minInstances);
    EXPECT_EQ(1, n->maxInstances);
    ASSERT_EQ(1, n->taskCount());
    Task* t = st->masterTask();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1, t->numTasks);
    // With no executable named, the command file itself is run: its name is put after the
    // submitter's working directory. The base name and directory are also kept apart, as the next
    // two checks show.
    EXPECT_STREQ("/home/alice/work/job.cmd", t->taskVars()->executable.data());
    EXPECT_STREQ("job.cmd", t->taskVars()->execBase.data());
    EXPECT_STREQ("/home/alice/work", t->taskVars()->execPath.data());
}

TEST_F(JobFile, SerialStepTakesEveryValue) {
    // The lines also vary in form: no blank after '#', extra blanks, and a keyword with a capital
    // letter. The blanks around a value are dropped but those inside stay, so Arguments gives "a
    // b" with both blanks.
    const char* text = R"(#!/bin/bash
# @quend job_name = sim
# @quend step_name = run
#@quend executable = /bin/echo
  #   @quend   Arguments =   a  b  
# @quend input = in.txt
# @quend output = out.$$
# @quend error = err.txt
# @quend initialdir = ../data
# @quend class = long
# @quend group = physics
# @quend account_no = 42-7
# @quend comment = a comment, with commas
# @quend notification = Error
# @quend notify_user = bob@example.org
# @quend environment = COPY_ALL; !TOKEN; EXTRA = 1 ; $HOME; $NOT_SET; LANG=de_DE
# @quend hold = user
# @quend startdate = 2031-06-15 08:30
# @quend user_priority = 80
# @quend node_usage = not_shared
# @quend requirements = (Arch == "x86_64") && (Memory > 1024)
# @quend preferences = (Speed >= 2)
# @quend resources = ConsumableCpus(2) ConsumableMemory(512)
# @quend node_resources = ConsumableMemory(2 gb)
# @quend checkpoint = interval
# @quend ckpt_dir = /ckpt
# @quend ckpt_file = sim.ckpt
# @quend ckpt_execute_dir = /ckpt/exec
# @quend restart = no
# @quend restart_from_ckpt = yes
# @quend restart_on_same_nodes = yes
# @quend coschedule = yes
# @quend bulkxfer = yes
# @quend wall_clock_limit = 1:30:00, 1:20:00
# @quend cpu_limit = 90
# @quend job_cpu_limit = 2:00.5
# @quend ckpt_time_limit = unlimited
# @quend data_limit = 2gb, 1 gb
# @quend core_limit = 0
# @quend file_limit = 10mb
# @quend rss_limit = 512 kb
# @quend stack_limit = unlimited, 8mb
# @quend as_limit = 4g
# @quend memlock_limit = 64k
# @quend nproc_limit = 100, 50
# @quend locks_limit = unlimited
# @quend nofile_limit = 1024
# @quend image_size = 1500
# @quend disk = 1 mb
# @quend large_page = mandatory
# @quend smt = no
# @quend task_affinity = core(2)
# @quend cpus_per_core = 2
# @quend parallel_threads = 4
# @quend queue
)";
    ASSERT_NE(nullptr, parse(text)) << errors_;
    EXPECT_STREQ("sim", job_->name().data());
    Step* st = step(0);
    ASSERT_NE(nullptr, st);
    EXPECT_STREQ("run", st->name.data());
    EXPECT_EQ(80, st->prio);
    EXPECT_EQ(Step::NOT_SHARED, st->sharing);
    EXPECT_TRUE(st->flags() & Step::BULKXFER);
    // The value is written in lower case in the file; the text form of the parsed requirement has
    // its own spelling.
    EXPECT_STREQ("Core(2)", st->coreReq.to_string().data());
    EXPECT_EQ(2, st->cpusPerCore);
    EXPECT_EQ(4, st->parallelThreads);

    StepVars* v = st->stepVars();
    EXPECT_STREQ("in.txt", v->inputFile.data());
    // "$$" is kept as written; the parser does not replace it.
    EXPECT_STREQ("out.$$", v->outputFile.data());
    // A relative directory is put after the submitter's working directory, and ".." is left in the
    // path instead of being resolved.
    EXPECT_STREQ("/home/alice/work/../data", v->initialDir.data());
    EXPECT_STREQ("long", v->jobClass.data());
    EXPECT_STREQ("physics", v->group.data());
    EXPECT_STREQ("42-7", v->account.data());
    EXPECT_STREQ("a comment, with commas", v->comment.data());
    EXPECT_EQ(StepVars::NOTIFY_ERROR, v->notification);
    EXPECT_STREQ("bob@example.org", v->notifyUser.data());
    EXPECT_EQ(StepVars::USER_HOLD, v->hold);
    // The file gives no seconds, so they count as 0.
    EXPECT_EQ(localTime(2031, 6, 15, 8, 30, 0), v->startdate);
    EXPECT_EQ(80, v->userPriority);
    EXPECT_EQ(StepVars::CHECKPOINT_INTERVAL, v->checkpoint);
    EXPECT_STREQ("/ckpt", v->ckptDir.data());
    EXPECT_STREQ("sim.ckpt", v->ckptFile.data());
    EXPECT_STREQ("/ckpt/exec", v->ckptExecuteDir.data());
    EXPECT_EQ(StepVars::CKPT_DIR_FROM_JOB, v->ckptExecDirSrc);
    EXPECT_FALSE(v->restart());
    EXPECT_TRUE(v->restartFromCkpt());
    EXPECT_TRUE(v->restartOnSameNodes());
    EXPECT_TRUE(v->flags & StepVars::COSCHEDULE);
    EXPECT_EQ(1500, v->imageSize);
    // "1 mb" becomes 1024, so this value is held in kilobytes; the image size of 1500 has no unit
    // and stays as it is.
    EXPECT_EQ(1024, v->disk);
    EXPECT_EQ(StepVars::LARGE_PAGE_MANDATORY, v->largePage);
    EXPECT_EQ(StepVars::SMT_NO, v->smtRequired);

    // Limits hold seconds, bytes or plain counts. "1:30:00" is 5400 and "1:20:00" is 4800;
    // "2:00.5" is 120, with the fraction dropped; "2gb" is 2 << 30. A single value sets both
    // limits, two set hard and then soft, and an unlimited hard limit may stand beside a finite
    // soft one, as for the stack.
    struct {
        const char* what;
        QdLimit* limit;
        long hard, soft;
    } limits[] = {
        {"wall clock", &v->wallClockLimit, 5400, 4800},
        {"cpu", &v->cpuLimit, 90, 90},
        {"job cpu", &v->stepCpuLimit, 120, 120},
        {"ckpt time", &v->ckptTimeLimit, QdLimit::UNLIMITED, QdLimit::UNLIMITED},
        {"data", &v->dataLimit, 2L << 30, 1L << 30},
        {"core", &v->coreLimit, 0, 0},
        {"file", &v->fileLimit, 10L << 20, 10L << 20},
        {"rss", &v->rssLimit, 512L << 10, 512L << 10},
        {"stack", &v->stackLimit, QdLimit::UNLIMITED, 8L << 20},
        {"as", &v->asLimit, 4L << 30, 4L << 30},
        {"memlock", &v->memlockLimit, 64L << 10, 64L << 10},
        {"nproc", &v->nprocLimit, 100, 50},
        {"locks", &v->locksLimit, QdLimit::UNLIMITED, QdLimit::UNLIMITED},
        {"nofile", &v->nofileLimit, 1024, 1024},
    };
    for (auto& l : limits) {
        EXPECT_EQ(l.hard, l.limit->hard) << l.what;
        EXPECT_EQ(l.soft, l.limit->soft) << l.what;
    }

    // The submitter's environment, less the token, with the entries set.
    std::vector<std::string> envs;
    for (const string& e : v->environment())
        envs.push_back(e.data());
    // COPY_ALL brings in the submitter's entries and !TOKEN takes one out again. The unset
    // $NOT_SET adds nothing, and the blanks around EXTRA's '=' are gone. The order counts too:
    // LANG comes before EXTRA although the directive names it later.
    EXPECT_EQ((std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/home/alice", "LANG=de_DE",
                                        "EXTRA=1"}),
              envs);

    Node* n = st->nodes.at(0);
    EXPECT_STREQ("(Arch == \"x86_64\") && (Memory > 1024)", n->requirements.data());
    EXPECT_STREQ("(Speed >= 2)", n->preferences.data());
    // node_resources belongs to the node and resources to the task, so ConsumableMemory may appear
    // in both with different amounts: 2 gb here and 512 mb on the task below, where a bare number
    // counts as megabytes.
    ASSERT_EQ(1, n->resourceReqs.count());
    EXPECT_EQ(2UL << 30, n->resourceReqs.find("ConsumableMemory")->amount);
    Task* t = st->masterTask();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(2UL, t->resourceReqs.find("ConsumableCpus")->amount);
    EXPECT_EQ(512UL << 20, t->resourceReqs.find("ConsumableMemory")->amount);
    EXPECT_STREQ("/bin/echo", t->taskVars()->executable.data());
    EXPECT_STREQ("a  b", t->taskVars()->execArgs.data());
    EXPECT_STREQ("echo", t->taskVars()->execBase.data());
    EXPECT_STREQ("/bin", t->taskVars()->execPath.data());
    struct stat sb;
    // The size is compared just where the program exists, so the test does not depend on the
    // machine having it at that path.
    if (stat("/bin/echo", &sb) == 0) {
        EXPECT_EQ(sb.st_size, t->taskVars()->execSize);
    }
}

// Runs each way of describing a parallel layout through the same checks. The numbers of nodes and
// tasks differ by case, but the shape does not: one Node object, holding a master task and one
// parallel task.
TEST_F(JobFile, ParallelLayouts) {
    struct Case {
        const char* layout;
        // A 0 in totalTasks or perNode means that the layout does not fix that number. "node = 2,
        // 5" sets no task count and gets 1 per node. Six tasks without a node line allow 1 to 6
        // nodes. The geometry {(0,3) (1) (2,4)} has three groups and five ids, so 3 nodes and 5
        // tasks.
        int mode, minNodes, maxNodes, totalTasks, perNode;
        bool mpich;
    } cases[] = {
        {"job_type = parallel\n# @quend node = 2\n# @quend tasks_per_node = 4", Step::PARALLEL, 2,
         2, 0, 4, false},
        {"job_type = MPICH\n# @quend node = 2, 5", Step::PARALLEL, 2, 5, 0, 1, true},
        {"job_type = parallel\n# @quend node = 3\n# @quend total_tasks = 7", Step::PARALLEL, 3, 3,
         7, 0, false},
        {"job_type = parallel\n# @quend total_tasks = 6\n# @quend blocking = 2", Step::PARALLEL, 1,
         6, 6, 0, false},
        {"job_type = pvm\n# @quend task_geometry = {(0,3) (1) (2,4)}", Step::PVM, 3, 3, 5, 0,
         false},
    };
    for (const Case& c : cases) {
        // The layout is spliced in after one "# @quend ", so each further line of a layout has to
        // bring its own marker.
        std::string text = std::string("# @quend executable = /opt/bin/solve\n# @quend ") +
                           c.layout +
                           "\n# @quend resources = ConsumableCpus(1)\n"
                           "# @quend network = protocol=MPI adapter=ib0 sharing=not_shared "
                           "subsystem=us level=high instances=2\n"
                           "# @quend network = protocol=sockets, adapter=eth0\n"
                           "# @quend queue\n";
        ASSERT_NE(nullptr, parse(text)) << c.layout << "\n" << errors_;
        Step* st = step(0);
        ASSERT_NE(nullptr, st);
        EXPECT_EQ(c.mode, st->mode) << c.layout;
        // MPICH is no mode of its own: such a step has the mode PARALLEL and this flag beside it.
        EXPECT_EQ(c.mpich, (st->stepVars()->flags & StepVars::MPICH) != 0) << c.layout;
        ASSERT_EQ(1, st->nodeCount());
        Node* n = st->nodes.at(0);
        EXPECT_EQ(c.minNodes, n->minInstances) << c.layout;
        EXPECT_EQ(c.maxNodes, n->maxInstances) << c.layout;
        EXPECT_EQ(c.totalTasks, n->totalTasks) << c.layout;
        ASSERT_EQ(2, n->taskCount());
        Task* master = st->masterTask();
        Task* par = st->getAnyNonMasterTask();
        ASSERT_TRUE(master && par);
        EXPECT_EQ(1, master->numTasks);
        EXPECT_EQ(c.perNode, par->numTasks) << c.layout;
        EXPECT_EQ(1, par->resourceReqs.count());
        // The resources directive goes to the parallel task alone; the master asks for nothing.
        EXPECT_EQ(0, master->resourceReqs.count());
        EXPECT_STREQ("/opt/bin/solve", par->taskVars()->executable.data());

        ASSERT_EQ(2, st->adapterReqs.count());
        string f;
        // The first directive separates its items with blanks, the second with commas, and both
        // are accepted. The second names just protocol and adapter, so its text shows the
        // defaults: SHARED, IP, AVERAGE and one instance.
        EXPECT_STREQ("(ib0,MPI,NOT_SHARED,US,HIGH,instances=2)",
                     st->adapterReqs.at(0)->format(f).data());
        EXPECT_STREQ("(eth0,sockets,SHARED,IP,AVERAGE,instances=1)",
                     st->adapterReqs.at(1)->format(f).data());
    }
    // After the loop the fixture still holds the job of the last case, the one with the geometry,
    // whose text is kept as written. A case added at the end of the table would break this check.
    EXPECT_STREQ("{(0,3) (1) (2,4)}", step(0)->taskGeometry.data());
}

// Three steps, each naming just what changes, show what a step takes over from the one before and
// what it does not: class, executable and hold carry on, name and dependency do not, and networks
// do until a step names its own.
TEST_F(JobFile, LaterStepsStartFromTheStepBefore) {
    const char* text = R"(#!/bin/sh
# @quend job_name = chain
# @quend step_name = prep
# @quend executable = /bin/prep
# @quend class = short
# @quend network = protocol=MPI adapter=ib0
# @quend hold = user
# @quend queue
# @quend step_name = solve
# @quend dependency = (prep == 0)
# @quend network = protocol=MPI adapter=ib1
# @quend network = protocol=LAPI adapter=ib1
# @quend queue
# @quend class = long
# @quend dependency = solve == 0 && (prep >= 0 || prep != -1)
# @quend queue
echo "the script itself"
)";
    ASSERT_NE(nullptr, parse(text)) << errors_;
    ASSERT_EQ(3, job_->stepCount());
    Step *prep = step(0), *solve = step(1), *post = step(2);
    ASSERT_TRUE(prep && solve && post);
    EXPECT_STREQ("prep", prep->name.data());
    EXPECT_STREQ("solve", solve->name.data());
    // The third step does not take over the name "solve"; unnamed, it gets its number, counted
    // from 0.
    EXPECT_STREQ("2", post->name.data());
    EXPECT_EQ(2, post->number);
    for (Step* st : {prep, solve, post}) {
        EXPECT_STREQ("/bin/prep", st->masterTask()->taskVars()->executable.data());
        EXPECT_EQ(StepVars::USER_HOLD, st->stepVars()->hold);
    }
    // Taken over from the first step, which alone names it; the next check shows that a later
    // directive replaces it.
    EXPECT_STREQ("short", solve->stepVars()->jobClass.data());
    EXPECT_STREQ("long", post->stepVars()->jobClass.data());
    // Dependencies and names stay with their step.
    EXPECT_STREQ("", prep->dependency.data());
    EXPECT_STREQ("(prep == 0)", solve->dependency.data());
    EXPECT_EQ(1, solve->dependencyCount);
    // The count is of comparisons, not of steps: solve == 0, prep >= 0 and prep != -1 make three,
    // although prep is named twice.
    EXPECT_EQ(3, post->dependencyCount);
    // A step's own networks replace the ones before.
    EXPECT_EQ(1, prep->adapterReqs.count());
    // The first network directive of a step drops the ib0 taken over, and the second adds to the
    // first, so there are 2 and not 3.
    EXPECT_EQ(2, solve->adapterReqs.count());
    // This step names no network and so keeps both of the step before.
    EXPECT_EQ(2, post->adapterReqs.count());
    EXPECT_STREQ("ib1", post->adapterReqs.at(0)->name.data());

    // The parsed job travels whole.
    QdMemoryStream s(1 << 20);
    // The same route call writes the job and, after the rewind, fills an empty one. A field left
    // out on one side would shift what is read after it, so names and counts deep in the copy are
    // checked.
    ASSERT_EQ(1, job_->route(s));
    s.rewindForDecode();
    Job* copy = new Job;
    // The copy takes its own reference before use; releasing it at the end frees the copy, which
    // TearDown's counts confirm.
    copy->get_ref("copy");
    ASSERT_EQ(1, copy->route(s));
    EXPECT_EQ(3, copy->stepCount());
    EXPECT_STREQ("chain", copy->name().data());
    EXPECT_EQ(2, copy->stepList()->find("solve")->adapterReqs.count());
    copy->rel_ref("copy");
}

TEST_F(JobFile, ClusterFilesBelongToTheJob) {
    const char* text = "# @quend job_name = moved\n"
                       "# @quend cluster_input_file = /home/a/in.dat, /scratch/in.dat\n"
                       "# @quend cluster_input_file =  /home/a/cfg ,/scratch/cfg \n"
                       "# @quend cluster_output_file = /home/a/out.dat, /scratch/out.dat\n"
                       "# @quend queue\n# @quend queue\n";
    ASSERT_NE(nullptr, parse(text)) << errors_;
    // Repeated directives add pairs in the order of the file instead of counting as set twice, and
    // the blanks around the comma and the ends are dropped.
    ASSERT_EQ(2, job_->clusterInputFiles.size());
    EXPECT_STREQ("/home/a/in.dat", job_->clusterInputFiles[0].local.data());
    EXPECT_STREQ("/scratch/in.dat", job_->clusterInputFiles[0].remote.data());
    EXPECT_STREQ("/home/a/cfg", job_->clusterInputFiles[1].local.data());
    EXPECT_STREQ("/scratch/cfg", job_->clusterInputFiles[1].remote.data());
    // The file has two queue directives, so a list gathered for each step would hold this pair
    // twice.
    ASSERT_EQ(1, job_->clusterOutputFiles.size()) << "not once per step";
    EXPECT_STREQ("/scratch/out.dat", job_->clusterOutputFiles[0].remote.data());
    EXPECT_EQ(2, job_->stepCount());
}

// An unnamed step is named by its number, and later steps may name it so;
// a step that is refused keeps its name for the clashes of later ones.
TEST_F(JobFile, StepsAreFoundByTheirNamesAndNumbers) {
    // In "(0 == 0)" the left side is the name of the first step and the right side an exit status.
    const char* text = "# @quend queue\n"
                       "# @quend step_name = five\n"
                       "# @quend dependency = (0 == 0)\n"
                       "# @quend queue\n"
                       "# @quend dependency = five == 0 && 0 >= 0\n"
                       "# @quend queue\n";
    ASSERT_NE(nullptr, parse(text)) << errors_;
    ASSERT_EQ(3, job_->stepCount());
    EXPECT_STREQ("0", step(0)->name.data());
    EXPECT_STREQ("five", step(1)->name.data());
    EXPECT_STREQ("2", step(2)->name.data());
    EXPECT_EQ(1, step(1)->dependencyCount);
    EXPECT_EQ(2, step(2)->dependencyCount);

    // The first step is refused for its class, yet "a" stays taken and the second step clashes
    // with it. The third asks for "1", which is the number of that second step and therefore
    // counts as used.
    EXPECT_EQ(nullptr, parse("# @quend step_name = a\n# @quend class = a b\n# @quend queue\n"
                             "# @quend step_name = a\n# @quend queue\n"
                             "# @quend step_name = 1\n# @quend queue\n"));
    // The full text is compared, so the order of the faults by line and the absence of further
    // messages are checked too.
    EXPECT_EQ("job.cmd:2: class: \"a b\" is no name: use up to 256 letters, digits, '_', '-' "
              "and '.'\n"
              "job.cmd:4: step_name: another step is already named \"a\"\n"
              "job.cmd:6: step_name: another step is already named \"1\"\n",
              errors_);
}

TEST_F(JobFile, OrdinaryLinesAreNoDirectives) {
    // Each line with "never" misses the marker by a little: a second '#', a blank after '@', text
    // before the '#', no '@', or capital letters. If one were taken, the class would be wrong or
    // set twice. The file also mixes in CRLF line ends and closes without a newline, and its last
    // directive must still count.
    const char* text = "#!/bin/sh\n"
                       "## @quend class = never\n"
                       "# @ quend class = never\n"
                       "echo '# @quend class = never'\n"
                       "# quend class = never\n"
                       "\r\n"
                       "# @quend class = used\r\n"
                       "# @QUEND class = never\n"
                       "# @quend queue";
    ASSERT_NE(nullptr, parse(text)) << errors_;
    // Compared without a trailing carriage return, so the CR of the line end must not become part
    // of the value.
    EXPECT_STREQ("used", step(0)->stepVars()->jobClass.data());
}

TEST_F(JobFile, FaultyLinesAreAllNamed) {
    // A fault "N: text" is a line "job.cmd:N: text..." of the error, and the
    // error has one line per such fault; other texts need only appear.
    struct Case {
        // A std::string and not a char pointer, because one case has a NUL in its text. That case
        // gives its length of 36 by hand, since a conversion from the literal alone would stop at
        // the NUL; a change to its text needs a new count.
        std::string text;
        std::vector<std::string> faults;
    } cases[] = {
        {"# @quend clas = long\n# @quend queue\n", {"1: unknown keyword \"clas\""}},
        {"# @quend class long\n# @quend queue\n", {"1: expected \"keyword = value\""}},
        {"# @quend\n# @quend queue\n", {"1: empty directive"}},
        {"#@quendclass = a\n# @quend queue\n", {"1: malformed directive"}},
        {"# @quend class =   \n# @quend queue\n", {"1: class needs a value"}},
        {"# @quend queue now\n# @quend queue\n", {"1: queue takes no value"}},
        {"# @quend class = a\n# @quend class = b\n# @quend queue\n",
         {"2: class is set twice in this step (first at line 1)"}},
        {"# @quend class = a b\n# @quend queue\n", {"1: class: \"a b\" is no name"}},
        {"# @quend queue\n# @quend job_name = late\n# @quend queue\n",
         {"2: job_name belongs to the whole job"}},
        {"# @quend job_name = a\n# @quend job_name = b\n# @quend queue\n",
         {"2: job_name is set twice (first at line 1)"}},
        {"# @quend wall_clock_limit = 1:75\n# @quend queue\n",
         {"1: wall_clock_limit: \"1:75\" is no time"}},
        {"# @quend cpu_limit = 10, 20\n# @quend queue\n", {"1: cpu_limit: the soft limit"}},
        {"# @quend data_limit = 12 zb\n# @quend queue\n", {"1: data_limit: \"12 zb\" is no size"}},
        {"# @quend stack_limit = 99999999999999 pb\n# @quend queue\n", {"1: stack_limit: "}},
        {"# @quend nofile_limit = many\n# @quend queue\n",
         {"1: nofile_limit: \"many\" is not a whole number"}},
        {"# @quend startdate = 2031-02-30 10:00\n# @quend queue\n", {"1: startdate: "}},
        {"# @quend startdate = tomorrow\n# @quend queue\n",
         {"1: startdate: \"tomorrow\" is no date"}},
        {"# @quend user_priority = 101\n# @quend queue\n",
         {"1: user_priority: \"101\" is out of range"}},
        {"# @quend notification = sometimes\n# @quend queue\n",
         {"1: notification: \"sometimes\" is not one of always, error, start, never, complete"}},
        {"# @quend restart = maybe\n# @quend queue\n",
         {"1: restart: \"maybe\" is not one of yes, no"}},
        {"# @quend dependency = (prep == 0)\n# @quend queue\n",
         {"1: dependency: \"prep\" is no earlier step"}},
        {"# @quend step_name = a\n# @quend queue\n# @quend dependency = (a == )\n# @quend queue\n",
         {"3: dependency: "}},
        {"# @quend step_name = a\n# @quend queue\n# @quend dependency = a == zero\n# @quend "
         "queue\n",
         {"3: dependency: \"zero\" is no exit status"}},
        {"# @quend step_name = self\n# @quend dependency = self == 0\n# @quend queue\n",
         {"2: dependency: \"self\" is no earlier step"}},
        {"# @quend step_name = a\n# @quend queue\n# @quend step_name = a\n# @quend queue\n",
         {"3: step_name: another step is already named \"a\""}},
        {"# @quend step_name = 1\n# @quend queue\n# @quend queue\n",
         {"3: another step is named 1"}},
        {"# @quend node = 2\n# @quend queue\n", {"1: node is for parallel steps"}},
        {"# @quend job_type = parallel\n# @quend node = 3, 2\n# @quend queue\n", {"2: node: "}},
        {"# @quend job_type = parallel\n# @quend total_tasks = 4\n# @quend tasks_per_node = 2\n"
         "# @quend queue\n",
         {"3: tasks_per_node and total_tasks exclude each other"}},
        {"# @quend job_type = parallel\n# @quend blocking = 4\n# @quend queue\n",
         {"2: blocking needs total_tasks"}},
        {"# @quend job_type = parallel\n# @quend node = 1,3\n# @quend total_tasks = 4\n"
         "# @quend queue\n",
         {"3: total_tasks needs node to give one number of nodes"}},
        {"# @quend job_type = parallel\n# @quend node = 2\n# @quend task_geometry = {(0,1)}\n"
         "# @quend queue\n",
         {"3: task_geometry excludes"}},
        {"# @quend job_type = parallel\n# @quend task_geometry = {(0,2)}\n# @quend queue\n",
         {"2: task_geometry: the task ids must be 0 to 1"}},
        {"# @quend job_type = parallel\n# @quend task_geometry = (0,1)\n# @quend queue\n",
         {"2: task_geometry: \"(0,1)\" is not of the form"}},
        {"# @quend resources = ConsumableCpus(x)\n# @quend queue\n",
         {"1: resources: ConsumableCpus: "}},
        {"# @quend resources = ConsumableCpus(1) ConsumableCpus(2)\n# @quend queue\n",
         {"1: resources: ConsumableCpus is given twice"}},
        {"# @quend network = protocol=MPI\n# @quend queue\n",
         {"1: network: protocol= and adapter= are required"}},
        {"# @quend network = protocol=MPI adapter=ib0 speed=fast\n# @quend queue\n",
         {"1: network: \"speed=fast\" is none of"}},
        {"# @quend environment = 1X=2\n# @quend queue\n", {"1: environment: \"1X=2\" is none of"}},
        {"# @quend shell = bash\n# @quend queue\n",
         {"1: shell: the shell \"bash\" is no absolute path"}},
        {"# @quend requirements = (Arch == \"x86_64\"\n# @quend queue\n",
         {"1: requirements: ", "x86_64\"\" has unbalanced parentheses"}},
        {"# @quend task_affinity = socket\n# @quend queue\n", {"1: task_affinity: "}},
        {"# @quend cs_requirements = torus\n# @quend queue\n",
         {"1: cs_requirements is for job_type corespan"}},
        {"#!/bin/sh\n# @quend class = a\necho\n", {"3: no queue directive"}},
        {"", {"1: no queue directive"}},
        {"# @quend queue\n# @quend class = b\n", {"2: directives after the last queue"}},
        {std::string("# @quend class = a\0b\n# @quend queue\n", 36),
         {"1: the line holds a NUL character"}},
        {"# @quend cluster_input_file = /a/in\n# @quend queue\n",
         {"1: cluster_input_file: \"/a/in\" is no pair of files"}},
        {"# @quend cluster_output_file = out, /b/out\n# @quend queue\n",
         {"1: cluster_output_file: \"out, /b/out\" is no pair of files"}},
        {"# @quend queue\n# @quend cluster_input_file = /a, /b\n# @quend queue\n",
         {"2: cluster_input_file belongs to the whole job"}},
        // Every fault of a file is named, each with its own line.
        {"# @quend clas = a\n# @quend wall_clock_limit = x\n# @quend queue\n"
         "# @quend node = 2\n# @quend queue\n",
         {"1: unknown keyword", "2: wall_clock_limit: ", "4: node is for parallel steps"}},
    };
    for (const Case& c : cases) {
        // Prints the input with each failure inside this pass, as the checks below do not name it
        // themselves.
        SCOPED_TRACE(c.text);
        // A single fault refuses the whole file, even when other steps in it are correct.
        EXPECT_EQ(nullptr, parse(c.text));
        EXPECT_EQ(JobCommandFile::ERROR_CONTENT, code_);
        int lines = 0, expected = 0;
        // Each fault ends in a newline, so the newlines count the faults reported.
        for (char ch : errors_)
            lines += ch == '\n';
        for (const std::string& f : c.faults) {
            // An entry that starts with a digit stands for a fault of its own; one that starts
            // otherwise, such as the part about parentheses, is just more text of the same message
            // and must not raise the count. The cast is needed because isdigit is undefined for a
            // negative char.
            bool located = std::isdigit((unsigned char)f[0]);
            expected += located;
            std::string want = located ? "job.cmd:" + f : f;
            EXPECT_NE(std::string::npos, errors_.find(want)) << want << "\nnot in\n" << errors_;
        }
        // Finding the expected texts is not enough: equal counts also show that one fault does not
        // bring on others, such as a refused value leading to a second complaint about its step.
        EXPECT_EQ(expected, lines) << errors_;
    }
}

TEST_F(JobFile, ReadsRegularFilesOnly) {
    qdtest::TempDir dir;
    std::string good = dir.write("sim.cmd", "# @quend class = long\n# @quend queue\n");
    // One character above the limit, the smallest size that must be refused.
    std::string big = dir.write("big.cmd", std::string(JobCommandFile::MAX_SIZE + 1, '\n'));
    std::string fifo = dir.file("fifo");
    // Nobody opens the other end of the fifo, so an ordinary blocking open for reading would hang
    // the test here.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));

    QdError* err = nullptr;
    // Stored in the fixture's member, so step() works on it and the job is released in TearDown
    // even if an assertion ends the test early.
    job_ = JobCommandFile::read(good.c_str(), env_, &err);
    ASSERT_NE(nullptr, job_);
    EXPECT_EQ(nullptr, err);
    EXPECT_STREQ("long", step(0)->stepVars()->jobClass.data());
    // The path given was already absolute, so it is used as it stands and the submitter's
    // directory is not put in front.
    EXPECT_STREQ(good.c_str(), step(0)->masterTask()->taskVars()->executable.data());
    release();

    struct {
        std::string path, says;
    } refused[] = {
        {dir.file("missing.cmd"), ": cannot open: No such file or directory"},
        {dir.path(), ": not a regular file"},
        {fifo, ": not a regular file"}, // and the open does not wait for a writer
        {big, ": larger than 4194304 bytes"},
    };
    for (auto& r : refused) {
        // Set back to NULL for each case, as the error of the case before has been deleted.
        err = nullptr;
        EXPECT_EQ(nullptr, JobCommandFile::read(r.path.c_str(), env_, &err));
        ASSERT_NE(nullptr, err) << r.path;
        // Files that cannot be taken in carry ERROR_READ; faults in the content of one that was
        // read carry ERROR_CONTENT, so a caller can tell them apart.
        EXPECT_EQ(JobCommandFile::ERROR_READ, err->code());
        EXPECT_STREQ((r.path + r.says).c_str(), err->text().data());
        delete err;
    }

    // Faults in a file are named by its path.
    std::string bad = dir.write("bad.cmd", "# @quend queue\n# @quend clas = x\n");
    err = nullptr;
    EXPECT_EQ(nullptr, JobCommandFile::read(bad.c_str(), env_, &err));
    ASSERT_NE(nullptr, err);
    // Position 0 means that the message starts with the path as it was passed, followed by the
    // line number.
    EXPECT_EQ(0, std::string(err->text().data()).find(bad + ":2: unknown keyword \"clas\""));
    delete err;
}

// Reads the real process twice, with the cluster option and the umask changed in between, so that
// each changed value is seen to come from the process at the time of the call.
TEST(SubmitEnvironmentTest, TakesTheCallingProcess) {
    setenv("QD_CLUSTER_OPTION", "scale_across", 1);
    SubmitEnvironment env;
    QdError* err = SubmitEnvironment::fromProcess(env);
    // Cleared before the first assertion, so a failure cannot leave the variable set for other
    // tests; it also makes the second reading find no option.
    unsetenv("QD_CLUSTER_OPTION");
    // The message is formed just when the check fails, so err is not used while it is NULL.
    ASSERT_EQ(nullptr, err) << err->text().data();
    EXPECT_EQ((int)getuid(), env.uid);
    EXPECT_EQ((int)getgid(), env.gid);
    EXPECT_FALSE(env.user.empty());
    EXPECT_FALSE(env.group.empty());
    // The user's shell must be an absolute path.
    EXPECT_EQ('/', env.shell.data()[0]);
    char cwd[PATH_MAX];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    EXPECT_STREQ(cwd, env.cwd.data());
    // umask can be read just by setting it, so the old mask is kept here and put back after the
    // second reading.
    mode_t m = umask(027);
    SubmitEnvironment env2;
    ASSERT_EQ(nullptr, SubmitEnvironment::fromProcess(env2));
    umask(m);
    // The mask is held as text of four octal digits, so 027 gets a leading zero.
    EXPECT_STREQ("0027", env2.umask.data());
    EXPECT_STREQ("scale_across", env.clusterOption.data());
    EXPECT_STREQ("", env2.clusterOption.data());
    EXPECT_FALSE(env.environ.empty());

    // A step of a scale-across submission says so.
    const char text[] = "# @quend queue\n";
    // The size of the array includes its final NUL; taking one off keeps that character out of the
    // parsed text.
    Job* job = JobCommandFile::parse("x", text, sizeof text - 1, env, &err);
    ASSERT_NE(nullptr, job);
    StepVars* v = job->stepList()->steps.at(0)->stepVars();
    // The option comes from the environment object and not from the file, which holds just a queue
    // directive; the step gets both the text and the flag.
    EXPECT_STREQ("scale_across", v->cluster_option.data());
    EXPECT_TRUE(v->flags & StepVars::SCALE_ACROSS);
    // This test has no fixture to clean up after it, so it releases the parser's reference itself.
    job->rel_ref(JobCommandFile::LABEL);
}

} // namespace
