#ifndef QD_TEST_JOBRUNCLUSTER_H
#define QD_TEST_JOBRUNCLUSTER_H

// A cluster of one machine with its negotiator, schedd and startd, and the
// submitter's directory, for the tests of steps that run.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "Cluster.h"
#include "Harness.h"
#include "JobSubmit.h"
#include "QueueProbe.h"
#include "acct/History.h"
#include "api/StepTx.h"
#include "core/NetStream.h"

namespace qdtest {

using namespace std::chrono_literals;

inline std::string slurp(const std::string& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits at most timeout until ready() holds.
template <class F> bool eventually(F ready, std::chrono::milliseconds timeout = 20s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
}

// A process left behind by a step (in a session of its own): killed when
// the test ends, however it ends.
struct Leftover {
    std::string pid_file;
    ~Leftover() {
        std::string t = slurp(pid_file);
        if (!t.empty()) ::kill((pid_t)std::stol(t), SIGKILL);
    }
};

class JobRun : public ::testing::Test {
  protected:
    JobRun() = default;
    // The cluster's credential service vouches for origin as the host.
    explicit JobRun(const std::string& origin) : cluster_(origin) {}
    void SetUp() override {
        cluster_.set("SCHEDD_RUNS_HERE", "true");
        cluster_.set("STARTD_RUNS_HERE", "true");
        cluster_.set("STARTD_SLOTS", "2");
        cluster_.set("NEGOTIATOR_INTERVAL", "1");
        // The submitter's directory: its own, as a user's is.
        ASSERT_EQ(0, chmod(work_.path().c_str(), 0755));
        ASSERT_EQ(0, chown(work_.path().c_str(), NOBODY, NOBODY));
    }
    void startAll() {
        cluster_.startDaemon("Quend_negotiator", cluster_.port("NEGOTIATOR_STREAM_PORT"));
        schedd_ = &cluster_.startDaemon("Quend_schedd", cluster_.port("SCHEDD_STREAM_PORT"));
        startd_ = &cluster_.startDaemon("Quend_startd", cluster_.port("STARTD_STREAM_PORT"));
    }
    std::string job(const std::string& name, const std::string& text) {
        std::string p = work_.write(name, text);
        EXPECT_EQ(0, chown(p.c_str(), NOBODY, NOBODY));
        return p;
    }
    qdtest::Command submitCommand(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {qdtest::program("qdsubmit")};
        argv.insert(argv.end(), args.begin(), args.end());
        qdtest::Command c = cluster_.command(argv);
        c.cwd = work_.path();
        c.uid = NOBODY;
        c.gid = NOBODY;
        return c;
    }
    qdtest::Result submit(const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = 60s) {
        qdtest::Result r = qdtest::run(submitCommand(args), timeout);
        EXPECT_FALSE(r.timed_out) << "qdsubmit did not return: " << r.out << r.err
                                  << cluster_.log("StartdLog") << cluster_.log("ScheddLog");
        return r;
    }
    std::vector<HistoryRecord> history() {
        std::vector<HistoryRecord> out;
        std::istringstream in(slurp(cluster_.path("spool/history")));
        std::string line;
        while (std::getline(in, line)) {
            HistoryRecord r;
            EXPECT_TRUE(HistoryRecord::parse(line, r)) << line;
            out.push_back(r);
        }
        return out;
    }
    int stepState(int job, int step) {
        qdtest::Jobs jobs = qdtest::askJobs(cluster_, QD_SCHEDD_PORT);
        Step* st = jobs.step(job, step);
        return st ? st->state : -1;
    }
    // The master's resume: a daemon of the same machine.
    void resumeStartd() {
        qdtest::ClusterConfig cfg(cluster_);
        struct Resume : OutboundTransAction {
            Resume() : OutboundTransAction(46, QD_STREAM_SOCKET) {}
            void do_command() override {
                NetStream* s = dynamic_cast<NetStream*>(stream);
                status = s && s->endofrecord(TRUE) ? 1 : 0;
            }
        } resume;
        string why;
        QdMachine* m = Machine::find_machine(cluster_.hostName().c_str());
        ASSERT_TRUE(m && m->sendTransaction(QD_STARTD_PORT, &resume, why)) << why.data();
    }
    // A startd started drained, as the master starts it with -d.
    std::unique_ptr<qdtest::Child> startDrained() {
        qdtest::Command c = cluster_.command({"/usr/bin/setpriv", "--pdeathsig", "KILL",
                                              qdtest::program("Quend_startd"), "-f", "-d", "-c",
                                              cluster_.path("comm")});
        auto startd = std::make_unique<qdtest::Child>(c);
        EXPECT_TRUE(qdtest::Cluster::waitForPort(cluster_.port("STARTD_STREAM_PORT"), 10s));
        return startd;
    }
    int jobNumber(const std::string& out) {
        std::smatch m;
        if (!std::regex_search(out, m, std::regex("The job \"[^\"]*\\.([0-9]+)\""))) return -1;
        return std::stoi(m[1]);
    }

    qdtest::Cluster cluster_;
    qdtest::TempDir work_;
    qdtest::Child* schedd_ = nullptr;
    qdtest::Child* startd_ = nullptr;
};

// The state letter of a process (R, S, T, ...), '?' when it is gone.
inline char processState(pid_t pid) {
    std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(") ");
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// A step that appends to a file every tenth of a second, its process id in
// the file pid.
const char* const TICKING = "#!/bin/sh\n"
                            "# @quend shell = /bin/sh\n"
                            "# @quend queue\n"
                            "echo $$ > pid\n"
                            "while :; do echo x >> ticks; sleep 0.1; done\n";

class Preempt : public JobRun {
  protected:
    // Submits TICKING and waits until its program runs: the job's number.
    int startTicking() {
        startAll();
        job("tick.cmd", TICKING);
        qdtest::Result r = submit({"tick.cmd"}, 30s);
        EXPECT_EQ(0, r.exit_code) << r.out << r.err;
        int number = jobNumber(r.out);
        EXPECT_TRUE(eventually([&] { return stepState(number, 0) == STEP_RUNNING; }))
            << cluster_.log("ScheddLog") << cluster_.log("StartdLog");
        EXPECT_TRUE(eventually([&] { return !slurp(work_.file("pid")).empty(); }));
        EXPECT_TRUE(eventually([&] { return !ticks().empty(); }));
        return number;
    }
    pid_t program() { return (pid_t)std::stol("0" + slurp(work_.file("pid"))); }
    std::string ticks() { return slurp(work_.file("ticks")); }
    // A command run as the job's owner.
    qdtest::Result asOwner(const std::string& program, std::vector<std::string> args) {
        qdtest::Command c = cluster_.command({qdtest::program(program)});
        c.argv.insert(c.argv.end(), args.begin(), args.end());
        c.uid = NOBODY;
        c.gid = NOBODY;
        qdtest::Result r = qdtest::run(c);
        EXPECT_FALSE(r.timed_out) << program;
        return r;
    }
    std::string stepId(int number) {
        return cluster_.hostName() + "." + std::to_string(number) + ".0";
    }
    // The step's status as qdq -l shows it.
    std::string listedStatus(int number) {
        qdtest::Result r = cluster_.run({qdtest::program("qdq"), "-l", stepId(number)});
        std::smatch m;
        static const std::regex status("\n *Status: ([^\n]*)");
        return std::regex_search(r.out, m, status) ? std::string(m[1]) : r.out;
    }

    const std::string SENT = "qdpreempt: request has been sent to Quendar.\n";
};

} // namespace qdtest

#endif
