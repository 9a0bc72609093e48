// Times qdq's standard listing of a large queue. This program serves the
// negotiator port of a cluster of its own with the job query, holding a
// queue of the given number of steps, runs the built qdq against it and
// reports qdq's wall time and peak memory. Its listing goes to OUTPUT
// (default /dev/null).
//
//   qdq_bench DIR QDQ STEPS [OUTPUT]
//
// DIR holds the credential service's socket (munge.socket); the cluster's
// configuration is written there.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "api/JobQueryTx.h"
#include "core/CommandDriver.h"
#include "core/CommandTable.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Job.h"
#include "support/Event.h"
#include "support/QdError.h"
#include "support/Thread.h"

extern char** environ;

namespace {

std::vector<Job*> queue;

int answer(const JobQueryRequest& r, const PeerIdentity&, JobQueryAnswer& a) {
    a.jobs.reserve(queue.size());
    for (Job* j : queue)
        if (r.selectsAny(*j)) {
            j->get_ref(qd_job_query_reference);
            a.jobs.push_back(j);
        }
    return (int)a.jobs.size();
}

// Four steps per job: running, idle, held, completed.
void build_queue(int steps) {
    const int states[] = {STEP_RUNNING, STEP_IDLE, STEP_HOLD, STEP_COMPLETED};
    for (int n = 0; n < steps; n++) {
        if (n % 4 == 0) {
            Job* j = new Job;
            j->get_ref("qdq_bench");
            j->number = n / 4 + 1;
            j->scheddHost = (std::string("sched") + std::to_string(n % 7) + ".example.org").c_str();
            j->queued = 1796112000 - n;
            Credential* c = new Credential;
            c->uname = (std::string("user") + std::to_string(n % 13)).c_str();
            j->setCredential(c);
            queue.push_back(j);
        }
        Job* j = queue.back();
        Step* st = new Step;
        st->number = j->stepCount();
        st->state = states[n % 4];
        st->qSysprio = n % 100;
        if (st->state == STEP_RUNNING) {
            StepMachine m;
            m.name = (std::string("c") + std::to_string(n % 500) + ".example.org").c_str();
            st->machines.insert(m);
        }
        StepVars* v = new StepVars;
        v->jobClass = n % 3 ? "short" : "long";
        st->setStepVars(v);
        j->addStep(st);
    }
}

int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    socklen_t len = sizeof a;
    int port = -1;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 &&
        getsockname(fd, (sockaddr*)&a, &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0) close(fd);
    return port;
}

class Negotiator : public QdSingleNetProcess {
  public:
    explicit Negotiator(int port) : port_(port) {}
    const char* myName() override { return "qdq_bench"; }
    const char* myDebugName() override { return "qdq_bench_debug"; }
    int netprocessStreamPort() override { return port_; }
    void initCommandTable() override {
        commandTable = new CommandTable(236);
        commandTable->serve({qd_served<JobQueryIn>(QD_QUERY_JOBS_TX, "QueryJobs", answer)});
    }
    void handleOpenReturn(int failed) override { ready.do_post(failed); }
    Event ready;

  private:
    int port_;
};

// Runs qdq with its output thrown away; its rusage, wall time and peak
// memory. A child spawned from this process would count the queue held here
// in its peak, so qdq runs under time(1), whose own child starts small.
bool run_qdq(const std::string& dir, const std::string& qdq, const char* out, rusage& usage,
             double& seconds, long& peak_kb) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string peak_file = dir + "/qdq.peak";
    const char* argv[] = {"/usr/bin/time",   "-f",        "%M",   "-o",
                          peak_file.c_str(), qdq.c_str(), nullptr};
    pid_t pid;
    auto start = std::chrono::steady_clock::now();
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    // Bounded: past ten minutes qdq is killed.
    auto deadline = start + std::chrono::minutes(10);
    int status = 0;
    for (;;) {
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peak_kb = 0;
    std::ifstream(peak_file) >> peak_kb;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s DIR QDQ STEPS [OUTPUT]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1], qdq = argv[2];
    int steps = std::atoi(argv[3]);
    int port = free_port();
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::ofstream(dir + "/Quend.cfg")
        << "QuendUserid = root\nQuendConfigFile = " << dir << "/Quend_config\n";
    std::ofstream(dir + "/Quend_config")
        << "LOG = " << dir << "\nCENTRAL_MANAGER_LIST = " << host
        << "\nNEGOTIATOR_STREAM_PORT = " << port << "\nMUNGE_SOCKET = " << dir
        << "/munge.socket\n\n[machine " << host << "]\naddress = 127.0.0.1\n";
    setenv("QUEND_CONFIG", (dir + "/Quend.cfg").c_str(), 1);
    QdError* err = nullptr;
    QdNetProcess::theConfig = QdConfig::load(&err);
    if (!QdNetProcess::theConfig) {
        std::fprintf(stderr, "qdq_bench: no configuration: %s\n", err ? err->text().data() : "");
        return 1;
    }
    QdMachine::update(QdNetProcess::theConfig);

    build_queue(steps);
    Negotiator n(port);
    n.initCommandTable();
    int failed = 1;
    if (n.startStreamConnectionThread() != 0 || n.ready.wait(5000, &failed) != 1 || failed) {
        std::fprintf(stderr, "qdq_bench: cannot serve port %d\n", port);
        return 1;
    }
    rusage usage{};
    double seconds = 0;
    long peak_kb = 0;
    bool ok = run_qdq(dir, qdq, argc > 4 ? argv[4] : "/dev/null", usage, seconds, peak_kb);
    n.stopListeners();
    Thread::synchronize(10000);
    for (Job* j : queue)
        j->rel_ref("qdq_bench");
    if (!ok) {
        std::fprintf(stderr, "qdq_bench: qdq failed\n");
        return 1;
    }
    std::printf("%8d steps  %7.3f s wall  %7.3f s user  %7.3f s system  %8.1f MB peak\n", steps,
                seconds, usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6,
                usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6, peak_kb / 1024.0);
    return 0;
}
