#ifndef QD_JCFKEYWORDS_H
#define QD_JCFKEYWORDS_H

#include <functional>
#include <map>
#include <string>
#include <unordered_set>

#include "model/Job.h"
#include "model/ResourceReq.h"

struct SubmitEnvironment;

// One step of a job command file while its directives are read.
struct StepDraft {
    StepDraft(Job* job, const SubmitEnvironment& env, const std::string& file,
              const std::unordered_set<std::string>& earlier);
    ~StepDraft();
    StepDraft(const StepDraft&) = delete;
    StepDraft& operator=(const StepDraft&) = delete;

    Job* job;
    const SubmitEnvironment& env;
    std::string file; // the job command file, as an absolute path
    // The names of the job's steps so far: looked up, not searched for, so
    // that a file of many steps is read in linear time.
    const std::unordered_set<std::string>& earlier;
    Step* step; // referenced by the draft until the job takes it
    StepVars* vars() const { return step->stepVars(); }

    // Settings that become the step's nodes and tasks at its queue directive.
    std::string executable, arguments;
    bool nameSet = false;
    long nodeMin = 0, nodeMax = 0, tasksPerNode = 0, totalTasks = 0;
    int geometryNodes = 0, geometryTasks = 0;
    SimpleVector<QdResourceReq> taskResources, nodeResources;
    std::string requirements, preferences;
    // The line each keyword of the step was set on (inherited ones too).
    std::map<std::string, int> lines;
};

enum {
    KW_JOB = 1,           // belongs to the job, set before the first queue
    KW_NOT_INHERITED = 2, // a later step does not take it over
    KW_REPEATABLE = 4,    // may be given several times in one step
};

struct Keyword {
    const char* name;
    unsigned flags;
    // Sets the value on the draft; false with err when the value is refused.
    bool (*apply)(StepDraft& d, const char* value, std::string& err);
};

// The keyword of that name (case ignored), or NULL.
const Keyword* findKeyword(const char* name);

// Checks how the step's settings fit together and builds its nodes and
// tasks; each fault is reported through fault with the line it concerns.
// False when there was any.
bool finishStep(StepDraft& d, int queueLine,
                const std::function<void(int line, const std::string& what)>& fault);

#endif
