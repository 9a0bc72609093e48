// qdq -x, -x -d, -s and -w in a running cluster: Quend_negotiator and
// Quend_schedd of this host run as programs; a second schedd (machine
// sched2) and the startd of machine node5 are served by this process over
// TCP, sched2 holding a job whose first step runs on node5 as a process
// tree that this test starts. sched3 runs no schedd, node5 and node6 are
// no schedd hosts, and nothing serves node6's startd.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "../common/BusyTree.h"
#include "Cluster.h"
#include "ServingProcess.h"
#include "api/JobQueryTx.h"
#include "api/PgovStatQueryTx.h"
#include "api/QdQueryMachines.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Listener.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "startd/StartdPgovStat.h"
#include "support/Event.h"
#include "support/FormatUtil.h"
#include "support/LabelledContext.h"
#include "support/QdError.h"
#include "support/Thread.h"

namespace {

using qdtest::Result;
using Args = std::vector<std::string>;

// Runs qdq against a small cluster and compares its printed tables, command files, diagnoses and
// workload figures with expected text. SetUp writes the machine stanzas, builds job sched2.7 and a
// busy process tree in this process, serves both through one command table on two ports, and then
// starts the real negotiator and schedd. qdq runs as a child process, so what it asks of sched2
// and node5 comes back to answer_jobs and answer_pgov_stat here. These handlers read the globals
// sched2_jobs and node5_step, which must be set before the peers serve and stay valid until they
// are stopped.
const char* const LABEL = "qdq_reports_cluster_test";
const uid_t NOBODY = 65534;
const long DEC1_0800 = 1796112000;

// Gives one step, numbered 0, with class short; the -x tables expect that class in its row.
const char* const ONE_STEP = "#!/bin/sh\n# @quend class = short\n# @quend queue\necho one\n";
const char* const TWO_STEPS = "#!/bin/sh\n# @quend step_name = first\n# @quend queue\n"
                              "# @quend step_name = second\n# @quend hold = user\n"
                              "# @quend queue\necho two\n";
// Nothing here parses this text: sched2_job builds the steps by hand and stores the text only so
// that -x -d can print it back.
const char* const SCHED2_FILE = "#!/bin/sh\n# @quend class = long\n# @quend queue\n"
                                "# @quend queue\n/opt/solver/bin/solve\n";

// The jobs of sched2, and the first process of the step that runs on node5.
std::vector<Job*>* sched2_jobs = nullptr;
// Zero means that no process runs for the step. It is atomic because the test thread sets and
// clears it while the peers may be answering.
std::atomic<pid_t> node5_step{0};

// Handler of sched2's schedd. The answer holds a reference of its own on each job it lists, apart
// from the one under LABEL, so sending and dropping an answer leaves the job alive for the next
// query. The result is the number of jobs listed, 0 with an empty answer when the request selects
// none.
int answer_jobs(const JobQueryRequest& r, const PeerIdentity&, JobQueryAnswer& a) {
    for (Job* j : *sched2_jobs)
        if (r.selectsAny(*j)) {
            j->get_ref(qd_job_query_reference);
            a.jobs.push_back(j);
        }
    return (int)a.jobs.size();
}

// Lookup handed to qd_startd_pgov_answer: maps a step identifier to its first process. Only
// sched2.7.0 has one; for any other step the 0 leads to the "is not currently running" line that
// WorkloadOfTheRunningStep expects.
pid_t running_on_node5(const char* id) {
    return std::string(id) == "sched2.7.0" ? node5_step.load() : 0;
}

// node5's startd: the workload of the step that runs there.
int answer_pgov_stat(const Vector<string>& steps, const PeerIdentity&,
                     std::vector<PgovStat>& stats) {
    return qd_startd_pgov_answer(steps, running_on_node5, stats);
}

// Builds the job with one reference under LABEL, which TearDown releases. Step 0 runs on two
// machines and step 1 is idle with none, so the listing shows "node5" for the first and a blank
// for the second, while -w has two startds to ask about step 0.
Job* sched2_job() {
    Job* j = new Job;
    j->get_ref(LABEL);
    j->number = 7;
    j->scheddHost = "sched2";
    j->submitHost = "sched2";
    j->queued = DEC1_0800;
    j->jobCmdFile = SCHED2_FILE;
    Credential* c = new Credential;
    c->uname = "carol";
    j->setCredential(c);
    for (int i = 0; i < 2; i++) {
        Step* st = new Step;
        st->number = i;
        st->state = i == 0 ? STEP_RUNNING : STEP_IDLE;
        if (i == 0)
            for (const char* m : {"node5", "node6"}) {
                StepMachine sm;
                sm.name = m;
                st->machines.insert(sm);
            }
        StepVars* v = new StepVars;
        v->jobClass = "long";
        st->setStepVars(v);
        j->addStep(st);
    }
    return j;
}

// Each test gets its own cluster, ports, job and peers. Members that SetUp may not reach start as
// null or zero, so TearDown can run after a SetUp that stopped halfway.
class ReportsCluster : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both ports must be known before the configuration is written, since the daemons, qdq and
        // the peers in this process all have to agree on them.
        sched2_port_ = qdtest::Cluster::freePort();
        node5_port_ = qdtest::Cluster::freePort();
        // Applies to machines without a setting of their own; node5 and node6 turn it off in their
        // stanzas, while sched2 and sched3 keep it and so count as schedd hosts.
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.set("ENFORCE_RESOURCE_USAGE", "ConsumableCpus ConsumableMemory");
        // sched3 and node6 get free ports that nothing here listens on, so connecting to them
        // fails. That gives the down schedd and the receive errors the tests look for.
        cluster_.addLines("\n[machine sched2]\naddress = 127.0.0.2\nSCHEDD_STREAM_PORT = " +
                          std::to_string(sched2_port_) +
                          "\n"
                          "\n[machine sched3]\naddress = 127.0.0.3\n"
                          "SCHEDD_STREAM_PORT = " +
                          std::to_string(qdtest::Cluster::freePort()) +
                          "\n"
                          "\n[machine node5]\naddress = 127.0.0.5\nschedd_runs_here = false\n"
                          "STARTD_STREAM_PORT = " +
                          std::to_string(node5_port_) +
                          "\n"
                          "\n[machine node6]\naddress = 127.0.0.6\nschedd_runs_here = false\n"
                          "STARTD_STREAM_PORT = " +
                          std::to_string(qdtest::Cluster::freePort()) + "\n");
        ASSERT_NO_FATAL_FAILURE(qdtest::load_cluster_config(cluster_, config_));

        // Counted before the job is built, so that TearDown can expect exactly this number again
        // once everything made below is released.
        refs_ = LabelledContext::outstandingRefs();
        sched2_jobs = new std::vector<Job*>{sched2_job()};
        // 16 * 1024 is also the lower bound that WorkloadOfTheRunningStep puts on the real memory
        // snapshot; change the two together.
        busy_ = std::make_unique<qdtest::BusyTree>(16 * 1024);
        node5_step = busy_->pid();

        // sched2's schedd and node5's startd, on their ports.
        peers_ = new qdtest::ServingProcess("test_peers", sched2_port_, [](CommandTable* t) {
            t->serve({qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", answer_jobs),
                      qd_served<PgovStatQueryIn>(QD_QUERY_PGOV_STAT_TX, "QueryPgovStat",
                                                 answer_pgov_stat)});
        });
        ASSERT_NO_FATAL_FAILURE(peers_->serve(node5_port_));

        // Started after the peers, so that sched2 already accepts connections when the central
        // manager looks at which schedds are available.
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
    }

    void TearDown() override {
        // The peers stop first: their handlers read the jobs and the process id that the next
        // lines take away.
        if (peers_) qdtest::ServingProcess::stop(peers_);
        // Cleared before the tree ends, so the global does not keep the number of a process that
        // is gone.
        node5_step = 0;
        busy_.reset();
        // Null when SetUp stopped before the jobs were made. The vector does not own the jobs;
        // each is let go through its reference count, and only the vector itself is deleted.
        if (sched2_jobs)
            for (Job* j : *sched2_jobs)
                j->rel_ref(LABEL);
        delete sched2_jobs;
        sched2_jobs = nullptr;
        // Cleared before the delete so that the process-wide pointer does not dangle into the next
        // test.
        QdNetProcess::theConfig = nullptr;
        delete config_;
        // Catches a reference taken by a handler or a query object and not given back, for example
        // one from answer_jobs whose answer was never released.
        EXPECT_EQ(refs_, LabelledContext::outstandingRefs()) << "a reference was not released";
    }

    // A program of the cluster, in UTC, as root or another user.
    Result run(const Args& args, std::optional<uid_t> uid = std::nullopt) {
        qdtest::Command c = cluster_.command(args);
        c.argv[0] = qdtest::program(args[0]);
        c.cwd = cluster_.dir();
        qdtest::setEnv(c.env, "TZ", "UTC0");
        if (uid) {
            c.uid = *uid;
            c.gid = *uid;
        }
        Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out) << args[0];
        return r;
    }
    Result qdq(Args args, std::optional<uid_t> uid = std::nullopt) {
        args.insert(args.begin(), "qdq");
        return run(args, uid);
    }
    // Submits a job command file; the job's number.
    int submit(const char* text, std::optional<uid_t> uid = std::nullopt) {
        std::string path = cluster_.path("job" + std::to_string(++files_) + ".cmd");
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(text, f);
        std::fclose(f);
        Result r = run({"qdsubmit", path}, uid);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        size_t dot = r.out.find("\" ");
        size_t last = r.out.rfind('.', dot);
        return dot == std::string::npos ? -1 : std::atoi(r.out.c_str() + last + 1);
    }
    std::string host() const { return cluster_.hostName(); }

    qdtest::Cluster cluster_;
    QdConfig* config_ = nullptr;
    int sched2_port_ = 0, node5_port_ = 0, files_ = 0;
    qdtest::ServingProcess* peers_ = nullptr;
    std::unique_ptr<qdtest::BusyTree> busy_;
    long refs_ = 0;
};

// The -x identifier column: host.job.step with the host's short name,
// shortened to 17 characters (host limit 12, number limit 4) as the
// listing does without -W.
std::string x_id(std::string host, const std::string& number) {
    host = host.substr(0, host.find('.'));
    std::string n = number;
    // Host and number may take 16 characters together, the dot being the 17th. A part that is cut
    // ends in "-".
    if (host.size() + n.size() > 16) {
        // Both parts exceed their limits, so each is cut to its own: 11 + 1 characters of host and
        // 3 + 1 of number make 16.
        if (host.size() > 12 && n.size() > 4) {
            host = host.substr(0, 11) + "-";
            n = n.substr(0, 3) + "-";
        } else if (n.size() > 4) {
            // Only the number is long: it gets what the host leaves. Host "buildserver" (11) with
            // "123.10" keeps 16 - 11 - 1 = 4 characters and becomes "buildserver.123.-".
            n = n.substr(0, 16 - host.size() - 1) + "-";
        } else {
            // The number is short, so the host gives way even if it could use more than 12:
            // "buildserver1234" with "1.0" keeps 16 - 3 - 1 = 12 characters and becomes
            // "buildserver1-.1.0".
            host = host.substr(0, 16 - n.size() - 1) + "-";
        }
    }
    return host + "." + n;
}

// A row of the -x table.
std::string x_row(const std::string& id, const char* owner, const char* st, const char* job_class,
                  const char* running_on, const char* cpu) {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%-17.17s %-9.9s %-11.11s %-2.2s %-3.3s %-8.8s %-10.10s %-13.13s\n", id.c_str(),
                  owner, "MM/DD hh:mm", st, "50", job_class, running_on, cpu);
    return line;
}

const std::string X_HEAD =
    "Id                Owner     Submitted   ST PRI Class    Running On Job CPU      \n"
    "----------------- --------- ----------- -- --- -------- ---------- -------------\n";

// The submission dates of the steps, which the test cannot know, as one
// text.
std::string dates_masked(const std::string& out) {
    // Month and day may be padded with a blank, so " 3/7  09:05" matches as well as "12/01 08:00".
    // Both are 11 characters, as is the replacement, which keeps the column width. A CPU time such
    // as 00:00:00 has no slash and is left alone.
    static const std::regex date("[ 1][0-9]/[0-9][0-9 ] [0-9][0-9]:[0-9][0-9]");
    return std::regex_replace(out, date, "MM/DD hh:mm");
}

const std::string NO_STATUS = "qdq: There is currently no job status to report.\n";

// Adds two jobs at this host's schedd: job 1 of root with one idle step, job 2 of nobody with an
// idle and a held step. The tests write these numbers into their expected text.
class Submitted : public ReportsCluster {
  protected:
    void SetUp() override {
        ReportsCluster::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the jobs would be submitted to a cluster that is not up.
        if (HasFatalFailure()) return;
        ASSERT_EQ(1, submit(ONE_STEP));
        ASSERT_EQ(2, submit(TWO_STEPS, NOBODY));
    }
    std::string local(int job, int step) {
        return x_id(host(), std::to_string(job) + "." + std::to_string(step));
    }
    std::string local_table() {
        return X_HEAD + x_row(local(1, 0), "root", "I", "short", "", "none recorded") +
               x_row(local(2, 0), "nobody", "I", "", "", "none recorded") +
               x_row(local(2, 1), "nobody", "H", "", "", "none recorded");
    }
};

const std::string SCHED2_RUNNING = x_row("sched2.7.0", "carol", "R", "long", "node5", "00:00:00");
const std::string SCHED2_IDLE = x_row("sched2.7.1", "carol", "I", "long", "", "none recorded");

// Each active schedd answers for its own jobs in a table of its own, in
// the order of the machines; the totals cover them all. A schedd that does
// not run is not asked.
TEST_F(Submitted, EveryActiveScheddListsItsJobs) {
    // The totals add up both tables: 1.0, 2.0 and 7.1 wait, 7.0 runs and 2.1 is held, which makes
    // 5. The empty error output shows that sched3 was skipped without a complaint.
    Result r = qdq({"-x"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    EXPECT_EQ(local_table() + X_HEAD + SCHED2_RUNNING + SCHED2_IDLE +
                  "\n5 job step(s) in queue, 3 waiting, 0 pending, 1 running, 1 held, 0 "
                  "preempted\n",
              dates_masked(r.out));
    EXPECT_EQ("", r.err);
}

// Identifiers go to the schedd that holds their job, as the central manager
// says; a host list names the schedds; an unknown job is left out.
TEST_F(Submitted, SchedulersOfTheIdentifiersOrOfTheHosts) {
    // Rows are grouped by schedd, not by argument order: in the first case sched2.7.0 is named
    // between two local steps but comes after both. A step named several times is listed and
    // counted once, as the second case shows with 2 steps. A schedd with no matching job prints no
    // table. The totals say "in query" here, and "in queue" only for the unrestricted listing.
    struct Case {
        Args args;
        std::string out;
    } cases[] = {
        {{"-x", host() + ".1", "sched2.7.0", host() + ".2.1"},
         X_HEAD + x_row(local(1, 0), "root", "I", "short", "", "none recorded") +
             x_row(local(2, 1), "nobody", "H", "", "", "none recorded") + X_HEAD + SCHED2_RUNNING +
             "\n3 job step(s) in query, 1 waiting, 0 pending, 1 running, 1 held, 0 preempted\n"},
        {{"-x", "sched2.7", "sched2.7.1", "sched2.7"},
         X_HEAD + SCHED2_RUNNING + SCHED2_IDLE +
             "\n2 job step(s) in query, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"},
        {{"-x", "-h", "sched2"},
         X_HEAD + SCHED2_RUNNING + SCHED2_IDLE +
             "\n2 job step(s) in query, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"},
        {{"-x", "-u", "carol"},
         X_HEAD + SCHED2_RUNNING + SCHED2_IDLE +
             "\n2 job step(s) in query, 1 waiting, 0 pending, 1 running, 0 held, 0 preempted\n"},
        {{"-x", "sched9.5"}, NO_STATUS},
    };
    for (const Case& c : cases) {
        Result r = qdq(c.args);
        EXPECT_EQ(0, r.exit_code) << c.args[1];
        EXPECT_EQ(c.out, dates_masked(r.out)) << c.args[1];
    }
    // A schedd the user names that does not answer is reported.
    Result r = qdq({"-x", "-h", "sched3"});
    EXPECT_EQ(1, r.exit_code);
    EXPECT_EQ("qdq: 2512-301 An error occurred while receiving data from the Quend_schedd daemon "
              "on host sched3.\n" +
                  NO_STATUS,
              r.out);
}

// What the central manager says of the machines: a schedd that takes a
// connection is available, any other machine's is down.
TEST_F(ReportsCluster, MachineQueryGivesTheStateOfEachSchedd) {
    // The query runs in this process rather than in qdq, so it depends on the configuration that
    // SetUp loaded.
    QdQueryMachines q;
    ASSERT_EQ(0, q.setRequest(QF_ALL, nullptr, 0, 0));
    int count = 0, rc = 0;
    std::vector<std::pair<std::string, int>> got;
    for (QdMachine* m = q.getObjs(QD_DAEMON_CENTRAL_MANAGER, nullptr, &count, &rc); m;
         m = q.nextObj())
        got.emplace_back(m->getName().data(), m->scheddState);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(5, count);
    std::vector<std::pair<std::string, int>> want = {{host(), QD_SCHEDD_AVAIL},
                                                     {"sched2", QD_SCHEDD_AVAIL},
                                                     {"sched3", QD_SCHEDD_DOWN},
                                                     {"node5", QD_SCHEDD_DOWN},
                                                     {"node6", QD_SCHEDD_DOWN}};
    EXPECT_EQ(want, got);

    std::string a = "node6", b = "SCHED2.example.org";
    // The list ends with a null pointer and points into a and b, which therefore have to outlive
    // the query.
    char* hosts[] = {a.data(), b.data(), nullptr};
    QdQueryMachines some;
    ASSERT_EQ(0, some.setRequest(QF_HOSTS, hosts, 0, 0));
    // A refused second request returns -1 and leaves the first in force: the query below still
    // yields the two hosts.
    EXPECT_EQ(-1, some.setRequest(QF_USERS, hosts, 0, 0));
    QdMachine* m = some.getObjs(QD_DAEMON_CENTRAL_MANAGER, nullptr, &count, &rc);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(2, count);
    // The order is that of the configured machines, not of the request, which named node6 first.
    // "SCHED2.example.org" finds sched2, so neither case nor domain keeps a host from matching.
    EXPECT_STREQ("sched2", m->getName().data());
    EXPECT_STREQ("node6", some.nextObj()->getName().data());
}

// The command file of every job of every active schedd; another user's is
// not shown to a user, and -d prints no totals.
TEST_F(Submitted, CommandFilesOfTheJobs) {
    std::string one = "================== Job " + host() + ".1 ==================\n" + ONE_STEP;
    std::string two = "================== Job " + host() + ".2 ==================\n" + TWO_STEPS;
    std::string seven =
        std::string("================== Job sched2.7 ==================\n") + SCHED2_FILE;
    Result r = qdq({"-x", "-d"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(one + two + seven, r.out);
    // Job 1 belongs to root, so nobody gets the no-status line in its place. Job 7 is expected in
    // both runs because answer_jobs gives the same answer whoever asks.
    r = qdq({"-x", "-d"}, NOBODY);
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(NO_STATUS + two + seven, r.out) << "root's file is root's";
    r = qdq({"-x", "-d", host() + ".2"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(two, r.out);
}

// The diagnosis of idle, held, deferred and running steps as the central
// manager shows them.
TEST_F(Submitted, DiagnosisOfTheSteps) {
    // Rounded down to a whole minute, one day ahead, because startdate is written without seconds.
    // With 1000 seconds on the clock: 1000 / 60 = 16, plus 1440 is 1456, times 60 is 87360.
    // Unrounded, the time qdq prints could differ from the expected one by the lost seconds.
    std::time_t later = (std::time(nullptr) / 60 + 24 * 60) * 60;
    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", std::gmtime(&later));
    ASSERT_EQ(3,
              submit((std::string("# @quend startdate = ") + when + "\n# @quend queue\n").c_str()));
    // The expected time is formatted in this process, so it needs the same zone that run() gives
    // to qdq.
    setenv("TZ", "UTC0", 1);
    tzset();
    char held_until[256];
    NLS_Time_r(held_until, sizeof held_until, (long)later);

    // Naming job 2 without a step brings in both of its steps, so three arguments give four
    // evaluations.
    Result r = qdq({"-s", host() + ".2", host() + ".3.0", "sched2.7.0"});
    EXPECT_EQ(0, r.exit_code) << r.err;
    auto banner = [](const std::string& id) {
        return "\n===== EVALUATIONS FOR JOB STEP " + id + " =====\n\n";
    };
    const std::string not_waiting =
        "Since job step status is not Idle, Not Queued, or Deferred, no attempt has been made to "
        "determine why this job step has not been started.\n";
    EXPECT_EQ(banner(host() + ".2.0") + "Step state                       : Idle\n" +
                  "This step is waiting to be scheduled.\n" + banner(host() + ".2.1") +
                  "Step state                       : User Hold\n" + not_waiting +
                  banner(host() + ".3.0") + "Step state                       : Deferred\n" +
                  "The job is being held until " + held_until + "\n" + banner("sched2.7.0") +
                  "Step state                       : Running\n" + not_waiting,
              r.out);
    r = qdq({"-s", "sched9.5"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(NO_STATUS, r.out);
}

// The statistics of the running step from the processes of its step on
// node5; node6, where nothing answers, is a receive error.
TEST_F(Submitted, WorkloadOfTheRunningStep) {
    // Seven figures are captured in this order: CPU snapshot and total, real memory snapshot and
    // high water, virtual memory snapshot and high water, large page snapshot. The indexes 0 to 6
    // used below follow it.
    static const std::regex block(
        "node5:\n\tResource: CPU\n\t\tsnapshot: ([0-9]+)\n\t\ttotal: ([0-9]+)\n"
        "\tResource: Real Memory\n\t\tsnapshot: ([0-9]+)\n\t\thigh water: ([0-9]+)\n"
        "\tResource: Virtual Memory\n\t\tsnapshot: ([0-9]+)\n\t\thigh water: ([0-9]+)\n"
        "\tResource: Large Page Memory\n\t\tsnapshot: ([0-9]+)\n");
    const std::string banner = "===== Job Step sched2.7.0 =====\n";
    const std::string node6 = "qdq: 2512-301 An error occurred while receiving data from the "
                              "Quend_startd daemon on host node6.\n";
    auto figures = [](const std::string& out, size_t at) {
        std::smatch m;
        // The match results point into this string, so it must be a named variable that lives
        // until the figures are copied out.
        std::string rest = out.substr(at);
        EXPECT_TRUE(std::regex_search(rest, m, block)) << out;
        // Stays empty when the block is not found; the callers check for 7 values before they use
        // an index.
        std::vector<long> v;
        for (size_t i = 1; i < m.size(); i++)
            v.push_back(std::atol(m[i].str().c_str()));
        return v;
    };

    Result r = qdq({"-w"});
    // One startd that fails is enough for exit code 1, although node5's figures are still printed.
    EXPECT_EQ(1, r.exit_code) << "node6 did not answer";
    ASSERT_EQ(0u, r.out.find(banner)) << r.out;
    std::vector<long> f = figures(r.out, banner.size());
    ASSERT_EQ(7u, f.size());
    EXPECT_GT(f[0], 10) << "two processes that never rest";
    EXPECT_GT(f[1], 0);
    EXPECT_GE(f[2], 16 * 1024) << "the memory the step's processes touched";
    // These hold whatever the load: a high water mark cannot lie below its own snapshot, and
    // virtual memory covers at least the real memory in use.
    EXPECT_GE(f[3], f[2]);
    EXPECT_GE(f[4], f[2]);
    EXPECT_GE(f[5], f[4]);
    EXPECT_EQ(0, f[6]);
    EXPECT_EQ(node6, r.out.substr(r.out.size() - node6.size()));

    // With the host list cut down to node5, node6 is not contacted, so the same step now ends with
    // exit code 0.
    r = qdq({"-w", "-h", "node5", "-j", "sched2.7.0"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(0u, r.out.find(banner + "node5:\n")) << r.out;
    EXPECT_EQ(7u, figures(r.out, banner.size()).size());

    // A step that is not running is treated in two ways: with -h the named startd is asked and
    // says so itself, while without -h there is no machine to ask and only the no-status line
    // appears. Neither counts as an error.
    struct Case {
        Args args;
        std::string out;
        int status;
    } cases[] = {
        {{"-w", "-h", "node5", "-j", "sched2.7.1"},
         "node5:\n\tStep sched2.7.1 is not currently running.\n",
         0},
        {{"-w", "-h", "node6", "-j", "sched2.7.0"}, node6, 1},
        {{"-w", "sched2.7.1", host() + ".1"}, NO_STATUS, 0},
    };
    for (const Case& c : cases) {
        r = qdq(c.args);
        EXPECT_EQ(c.out, r.out) << c.args.back();
        EXPECT_EQ(c.status, r.exit_code) << c.args.back();
    }
}

// A cluster whose central manager knows no schedd that runs.
TEST(ReportsNoSchedd, NothingToReport) {
    // Uses a cluster of its own instead of the fixture, so neither a schedd nor this process's
    // peers are up. Having nothing to list is still a success with exit code 0.
    qdtest::Cluster c;
    c.startDaemon("Quend_negotiator", c.port("NEGOTIATOR_STREAM_PORT"));
    Result r = c.run({qdtest::program("qdq"), "-x"});
    EXPECT_EQ(0, r.exit_code);
    EXPECT_EQ(NO_STATUS, r.out);
}

} // namespace
