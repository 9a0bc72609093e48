// The schedd's queue over its store, without the daemons: JOBS jobs of
// STEPS steps each are queued, then RUN steps (spread over the queue) go
// through their life, dispatched, started and ended, each report a commit of
// its own as the schedd makes it. Prints the time per queued job, the time
// to select the whole queue (a copy of each job, as a query takes), per step
// run, and the time to load the queue again.
// Usage: store_bench JOBS STEPS RUN
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "api/StepTx.h"
#include "api/SubmitTx.h"
#include "core/Config.h"
#include "core/Process.h"
#include "jcf/JobCommandFile.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "model/Step.h"
#include "schedd/JobQueue.h"
#include "schedd/JobStore.h"
#include "support/QdError.h"

namespace {

typedef std::chrono::steady_clock Clock;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::unique_ptr<JobQueue> open_queue(const std::string& dir) {
    std::string why;
    std::unique_ptr<JobStore> s = JobStore::open(dir + "/job_queue.db", why);
    if (!s) {
        throw std::runtime_error(why);
    }
    auto q = std::make_unique<JobQueue>(std::move(s), string("node1"));
    if (!q->load(why)) {
        throw std::runtime_error(why);
    }
    return q;
}

// A job of steps /bin/true steps, read as qdsubmit reads its file.
Job* job_of(const std::string& dir, int steps) {
    std::string text;
    for (int i = 0; i < steps; i++)
        text += "# @quend executable = /bin/true\n# @quend queue\n";
    std::string path = dir + "/job.cmd";
    std::ofstream(path) << text;
    SubmitEnvironment env;
    QdError* err = SubmitEnvironment::fromProcess(env);
    Job* j = err ? nullptr : JobCommandFile::read(path.c_str(), env, &err);
    if (!j) {
        throw std::runtime_error("the job command file cannot be read");
    }
    j->submitHost = "localhost";
    return j;
}

void report(JobQueue& q, int kind, const std::string& step) {
    StepUpdate u;
    u.kind = kind;
    u.step = step.c_str();
    u.machine = "node2";
    std::string why;
    if (q.update(u, why) != 1) throw std::runtime_error(step + ": " + why);
}

// Queues the jobs in dir, runs the steps and prints what they cost.
void measure(const std::string& dir, int jobs, int steps, int run) {
    std::unique_ptr<JobQueue> q = open_queue(dir);
    Job* j = job_of(dir, steps);
    // Submitted by the user who runs the bench, from this host.
    PeerIdentity me;
    me.valid = 1;
    me.uid = (uid_t)j->credential()->uid;
    me.gid = (gid_t)j->credential()->gid;
    me.user = j->credential()->uname;
    inet_pton(AF_INET, "127.0.0.1", &me.addr);
    Clock::time_point t = Clock::now();
    string text;
    bool ok = true;
    for (int i = 0; i < jobs && ok; i++) {
        Job* queued = nullptr;
        ok = q->submit(*j, me, "", "", text, &queued, "bench") == QD_SUBMIT_QUEUED;
        if (queued) queued->rel_ref("bench");
    }
    j->rel_ref(JobCommandFile::LABEL);
    if (!ok) throw std::runtime_error(std::string("the job was not queued: ") + text.data());
    double queued = since(t);

    // What a query of the whole queue costs: a copy of each job.
    JobQueryRequest all;
    all.set(QF_ALL, nullptr);
    std::vector<Job*> copies;
    t = Clock::now();
    q->select(all, copies, "bench");
    double selected = since(t);
    for (Job* c : copies)
        c->rel_ref("bench");

    long total = (long)jobs * steps;
    if (run > total) run = (int)total;
    t = Clock::now();
    for (int i = 0; i < run; i++) {
        long n = total / run * i;
        std::string id = "node1." + std::to_string(n / steps + 1) + "." + std::to_string(n % steps);
        for (int kind : {StepUpdate::DISPATCHED, StepUpdate::STARTED, StepUpdate::ENDED})
            report(*q, kind, id);
    }
    double ran = since(t);

    q.reset();
    t = Clock::now();
    q = open_queue(dir);
    double loaded = since(t);
    std::printf("store: %d job(s) of %d step(s): queued in %.2f s (%.3f ms a job); all selected "
                "in %.3f s; %d steps run, %.3f ms a step (3 commits); loaded again in %.2f s\n",
                jobs, steps, queued, queued * 1000 / jobs, selected, run, ran * 1000 / run, loaded);
}

} // namespace

int main(int argc, char** argv) {
    int jobs = argc > 1 ? std::atoi(argv[1]) : 1;
    int steps = argc > 2 ? std::atoi(argv[2]) : 20000;
    int run = argc > 3 ? std::atoi(argv[3]) : 500;
    if (jobs < 1 || steps < 1 || run < 1) {
        std::fprintf(stderr, "usage: store_bench JOBS STEPS RUN\n");
        return 2;
    }
    char tmpl[] = "/tmp/store_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    std::ofstream(dir + "/Quend_config") << "QUEND_ADMIN = root\n";
    QdError* err = nullptr;
    QdConfig* config = QdConfig::loadFile((dir + "/Quend_config").c_str(), &err);
    QdNetProcess::theConfig = config;
    int rc = 0;
    try {
        measure(dir, jobs, steps, run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_bench: %s\n", e.what());
        rc = 1;
    }
    QdNetProcess::theConfig = nullptr;
    delete config;
    std::filesystem::remove_all(dir);
    return rc;
}
