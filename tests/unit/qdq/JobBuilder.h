#ifndef QDQ_TEST_JOBBUILDER_H
#define QDQ_TEST_JOBBUILDER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../common/Golden.h"
#include "model/Job.h"
#include "model/JobRecords.h"
#include "model/Step.h"
#include "model/StepVars.h"

namespace qdqtest {

// One step of a test job: what the listings show of it.
struct StepSpec {
    int state = STEP_IDLE;
    unsigned flags = 0; // Step::USER_HOLD, ...
    int q_sysprio = 0;
    const char* machine = nullptr; // the first machine
    const char* job_class = "short";
    int prio = 50;
    int checkpointing = 0;
    int mode = Step::SERIAL;
};

struct JobSpec {
    const char* schedd;
    int number;
    const char* owner;
    long queued; // seconds since the epoch
    std::vector<StepSpec> steps;
};

// A job with one reference held under label; steps are numbered 0, 1, ...
inline Job* make_job(const JobSpec& spec, const char* label) {
    Job* j = new Job;
    j->get_ref(label);
    j->number = spec.number;
    j->scheddHost = spec.schedd;
    j->submitHost = spec.schedd;
    j->queued = spec.queued;
    Credential* c = new Credential;
    c->uname = spec.owner;
    c->gname = "staff";
    j->setCredential(c);
    for (const StepSpec& s : spec.steps) {
        Step* st = new Step;
        st->number = j->stepCount();
        st->name = (std::string("step") + std::to_string(st->number)).c_str();
        st->state = s.state;
        st->stepFlags = s.flags;
        st->qSysprio = s.q_sysprio;
        st->prio = s.prio;
        st->checkpointing = s.checkpointing;
        st->mode = s.mode;
        if (s.machine) {
            StepMachine m;
            m.name = s.machine;
            st->machines.insert(m);
        }
        StepVars* v = new StepVars;
        v->jobClass = s.job_class;
        st->setStepVars(v);
        j->addStep(st);
    }
    return j;
}

// The job's record in the short form, as an answer carries it; empty when
// the job cannot be encoded.
inline std::string record_of(Job& job) {
    JobRecords one;
    std::string r;
    if (one.add(job))
        one.each([&r](const char* at, size_t len) {
            r.assign(at, len);
            return true;
        });
    return r;
}

// The golden file's text; with QDQ_UPDATE_GOLDEN set in the environment the
// file is written from actual first.
inline std::string golden(const std::string& name, const std::string& actual) {
    return qdtest::golden(QDQ_GOLDEN_DIR, name, actual, "QDQ_UPDATE_GOLDEN");
}

} // namespace qdqtest

#endif
