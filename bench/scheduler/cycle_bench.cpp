// The central manager's work in one cycle over one job of many waiting
// steps on a machine of 15 free slots: the cycle's inputs, the plan and
// what is kept of it for the queries (no daemon is asked). Prints the time
// of the best of five cycles. Usage: cycle_bench [steps] (default 20,000).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/StartdMachines.h"
#include "core/Config.h"
#include "core/Machine.h"
#include "core/Process.h"
#include "model/Credential.h"
#include "model/Job.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "negotiator/ScheduleInput.h"
#include "negotiator/Scheduler.h"
#include "support/QdError.h"

int main(int argc, char** argv) {
    int nsteps = argc > 1 ? std::atoi(argv[1]) : 20000;
    char dir[] = "/tmp/cycle_bench.XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string cfg = std::string(dir) + "/Quend_config";
    FILE* f = std::fopen(cfg.c_str(), "w");
    if (!f) return 1;
    std::fputs("CENTRAL_MANAGER_LIST = node1\n[machine node1]\n", f);
    std::fclose(f);
    QdError* err = nullptr;
    QdNetProcess::theConfig = QdConfig::loadFile(cfg.c_str(), &err);
    unlink(cfg.c_str());
    rmdir(dir);
    if (!QdNetProcess::theConfig) return 1;

    StartdReport r;
    r.machine = Machine::find_machine("node1");
    r.answered = 1;
    r.state.slots = 15;
    std::vector<StartdReport> startds{r};
    Job* job = new Job;
    job->get_ref("bench");
    job->number = 1;
    job->scheddHost = "node1";
    job->queued = 1700000000;
    Credential* c = new Credential;
    c->uname = "alice";
    job->setCredential(c);
    for (int i = 0; i < nsteps; i++) {
        Step* st = new Step;
        st->number = i;
        st->state = STEP_IDLE;
        StepVars* v = new StepVars;
        v->jobClass = "No_Class";
        st->setStepVars(v);
        job->addStep(st);
    }
    std::vector<Job*> jobs{job};
    double best = 1e9;
    size_t started = 0;
    for (int round = 0; round < 5; round++) {
        auto t0 = std::chrono::steady_clock::now();
        long now = 1700000100;
        ScheduleInput in = qd_schedule_input(startds, jobs, now);
        SchedPlan plan = qd_schedule_reached(in.machines, in.steps, in.cluster);
        started = plan.starts.size();
        qd_record_schedule(std::move(in), std::move(plan), now);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        if (ms < best) best = ms;
    }
    std::printf("%6d waiting steps of one job, 15 free slots: %8.2f ms per cycle (%zu started)\n",
                nsteps, best, started);
    job->rel_ref("bench");
    return 0;
}
