/*
 * Turns the keywords of a job command file into a job step. A StepDraft starts with a new Step
 * filled with defaults from the submitting environment; findKeyword then gives the table row whose
 * handler parses one value into the draft, the step or the job. Values that depend on other
 * keywords, such as the executable and the task layout, only wait in the draft. finishStep must
 * come last: it checks the combinations against the lines on which keywords were set, and then
 * builds the node and its tasks.
 */
#include "jcf/JcfKeywords.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>

#include "jcf/JcfValues.h"
#include "jcf/JobCommandFile.h"

using namespace jcf;

namespace {

const char* const DRAFT_LABEL = "StepDraft";

// Joins with exactly one slash: "/home/x" and "run" give "/home/x/run", "/" and "run" give "/run".
// The result has at least one slash even when dir is empty, which program relies on when it splits
// the path.
std::string absolute(const std::string& dir, const char* path) {
    if (path[0] == '/') return path;
    return dir + (dir.empty() || dir.back() != '/' ? "/" : "") + path;
}

// Cannot fail; it returns true so that a handler can end with it or chain it behind a check with
// &&.
bool text(string& field, const char* v) {
    field = v;
    return true;
}

bool name(string& field, const char* v, std::string& err) {
    return parseName(v, err) && text(field, v);
}

// Changes only the given bit, and nothing when the value is not understood. A "no" clears the bit,
// so it also undoes a "yes" given before.
bool flag(unsigned int& word, unsigned int bit, const char* v, std::string& err) {
    bool on;
    if (!parseYesNo(v, on, err)) return false;
    word = on ? word | bit : word & ~bit;
    return true;
}

// Makes one handler for each limit field: the member pointer says where the parsed limit goes, and
// K how its text is read.
template <QdLimit StepVars::*L, LimitKind K>
bool limit(StepDraft& d, const char* v, std::string& err) {
    return parseLimit(v, K, d.vars()->*L, err);
}

// Sizes given in kilobytes unless a unit says otherwise, kept in kilobytes.
bool kilobytes(long& field, const char* v, std::string& err) {
    long bytes;
    if (!parseSize(v, 1024, bytes, err)) return false;
    if (bytes < 0) {
        err = std::string("\"") + v + "\" is no size";
        return false;
    }
    // Rounds up, so that a size is never understated: 1500 bytes become 2 kilobytes, 2048 bytes
    // stay 2. The field keeps its old value when the text was refused above.
    field = bytes / 1024 + (bytes % 1024 ? 1 : 0);
    return true;
}

// The number is parsed as a long, and hi must not exceed INT_MAX or the cast would lose bits. The
// callers pass INT_MAX, 64 and 1024.
bool positive(int& field, const char* v, long hi, std::string& err) {
    long n;
    if (!parseInt(v, 1, hi, n, err)) return false;
    field = (int)n;
    return true;
}

// Takes one number or a pair: "4" gives 4 and 4, "2,8" gives 2 and 8. The draft is written only
// after both parts have parsed, so a bad pair leaves the earlier values.
bool nodes(StepDraft& d, const char* v, std::string& err) {
    std::string s(v);
    size_t comma = s.find(',');
    long lo, hi;
    std::string first = s.substr(0, comma);
    if (!parseInt(first.c_str(), 1, INT_MAX, lo, err)) return false;
    hi = lo;
    if (comma != std::string::npos) {
        std::string second = s.substr(comma + 1);
        while (!second.empty() && (second[0] == ' ' || second[0] == '\t'))
            second.erase(0, 1);
        // The first number is the lower bound of the second, so "8,2" is refused here and nodeMin
        // never exceeds nodeMax.
        if (!parseInt(second.c_str(), lo, INT_MAX, hi, err)) return false;
    }
    d.nodeMin = lo;
    d.nodeMax = hi;
    return true;
}

bool cluster_file(SimpleVector<ClusterFile>& files, const char* v, std::string& err) {
    ClusterFile f;
    if (!parseClusterFile(v, f, err)) return false;
    files.insert(f);
    return true;
}

// A value for the choice list of job_type only. It must differ from the Step modes listed beside
// it and is never stored in a step.
enum { JOB_TYPE_MPICH = 100 };

// Each row has the name, the KW_ flags and the handler. A handler returns false with err filled
// when it refuses the value. Names must be unique without regard to case, since findKeyword stops
// at the first match and a second row would never be reached.
const Keyword keywords[] = {
    {"job_name", KW_JOB,
     [](StepDraft& d, const char* v, std::string& err) {
         if (!parseName(v, err)) return false;
         d.job->setName(v);
         return true;
     }},
    {"cluster_input_file", KW_JOB | KW_REPEATABLE,
     [](StepDraft& d, const char* v, std::string& err) {
         return cluster_file(d.job->clusterInputFiles, v, err);
     }},
    {"cluster_output_file", KW_JOB | KW_REPEATABLE,
     [](StepDraft& d, const char* v, std::string& err) {
         return cluster_file(d.job->clusterOutputFiles, v, err);
     }},
    {"step_name", KW_NOT_INHERITED,
     [](StepDraft& d, const char* v, std::string& err) {
         if (!parseName(v, err)) return false;
         // Compared with the names of the steps before this one; the same set is what a dependency
         // is checked against below.
         if (d.earlier.count(v)) {
             err = std::string("another step is already named \"") + v + "\"";
             return false;
         }
         d.nameSet = true;
         return text(d.step->name, v);
     }},
    {"dependency", KW_NOT_INHERITED,
     [](StepDraft& d, const char* v, std::string& err) {
         int terms = 0;
         if (!parseDependency(v, d.earlier, terms, err)) return false;
         // The number of terms and the text are stored together, and only once the whole
         // expression has parsed.
         d.step->dependencyCount = terms;
         return text(d.step->dependency, v);
     }},
    {"executable", 0,
     [](StepDraft& d, const char* v, std::string&) {
         // Kept as written. The path is resolved in finishStep, so an initialdir that comes after
         // the executable still counts.
         d.executable = v;
         return true;
     }},
    {"arguments", 0,
     [](StepDraft& d, const char* v, std::string&) {
         d.arguments = v;
         return true;
     }},
    {"input", 0, [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->inputFile, v); }},
    {"output", 0,
     [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->outputFile, v); }},
    {"error", 0, [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->errorFile, v); }},
    {"initialdir", 0,
     [](StepDraft& d, const char* v, std::string&) {
         // A relative directory starts from the submitter's working directory, not from an
         // initialdir set before: with "/home/x" as cwd, "run" gives "/home/x/run".
         return text(d.vars()->initialDir, absolute(d.env.cwd.data(), v).c_str());
     }},
    {"shell", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         if (v[0] != '/') {
             err = std::string("the shell \"") + v + "\" is no absolute path";
             return false;
         }
         return text(d.vars()->shell, v);
     }},
    {"class", 0,
     [](StepDraft& d, const char* v, std::string& err) { return name(d.vars()->jobClass, v, err); }},
    {"group", 0,
     [](StepDraft& d, const char* v, std::string& err) { return name(d.vars()->group, v, err); }},
    {"account_no", 0,
     [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->account, v); }},
    {"comment", 0, [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->comment, v); }},
    {"notify_user", 0,
     [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->notifyUser, v); }},
    {"notification", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(v,
                            {{"always", StepVars::NOTIFY_ALWAYS},
                             {"error", StepVars::NOTIFY_ERROR},
                             {"start", StepVars::NOTIFY_START},
                             {"never", StepVars::NOTIFY_NEVER},
                             {"complete", StepVars::NOTIFY_COMPLETE}},
                            d.vars()->notification, err);
     }},
    {"environment", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseEnvironment(v, d.env.environ, d.vars()->environment(), err);
     }},
    {"hold", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(v,
                            {{"user", StepVars::USER_HOLD},
                             {"system", StepVars::SYSTEM_HOLD},
                             {"usersys", StepVars::USERSYS_HOLD}},
                            d.vars()->hold, err);
     }},
    {"startdate", 0,
     [](StepDraft& d, const char* v, std::string& err) { return parseDate(v, d.vars()->startdate, err); }},
    {"user_priority", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         long n;
         if (!parseInt(v, 0, 100, n, err)) return false;
         // The priority is held in two places, the variables and the step itself; a change must
         // keep both equal.
         d.vars()->userPriority = d.step->prio = (int)n;
         return true;
     }},
    {"job_type", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         int t;
         if (!parseChoice(v,
                          {{"serial", Step::SERIAL},
                           {"parallel", Step::PARALLEL},
                           {"mpich", JOB_TYPE_MPICH},
                           {"pvm", Step::PVM},
                           {"corespan", Step::CORESPAN}},
                          t, err))
             return false;
         // An mpich step is stored as a parallel one with the MPICH flag. Any other type clears
         // the flag, so that a later job_type fully replaces an earlier mpich.
         d.step->mode = t == JOB_TYPE_MPICH ? (int)Step::PARALLEL : t;
         if (t == JOB_TYPE_MPICH) d.vars()->flags |= StepVars::MPICH;
         else d.vars()->flags &= ~StepVars::MPICH;
         return true;
     }},
    {"node", 0, nodes},
    {"tasks_per_node", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseInt(v, 1, INT_MAX, d.tasksPerNode, err);
     }},
    {"total_tasks", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseInt(v, 1, INT_MAX, d.totalTasks, err);
     }},
    {"blocking", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         if (strcasecmp(v, "unlimited") == 0) {
             // blockingFactor keeps whatever it held, so it has a meaning only while blocking is
             // BLOCKING_FACTOR.
             d.vars()->blocking = StepVars::BLOCKING_UNLIMITED;
             return true;
         }
         if (!positive(d.vars()->blockingFactor, v, INT_MAX, err)) return false;
         d.vars()->blocking = StepVars::BLOCKING_FACTOR;
         return true;
     }},
    {"task_geometry", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         // The counts of nodes and tasks go to the draft, where finishStep sizes the node by them;
         // the step keeps the text itself.
         return parseGeometry(v, d.geometryNodes, d.geometryTasks, err) &&
                text(d.step->taskGeometry, v);
     }},
    {"node_usage", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(v,
                            {{"shared", Step::SHARED},
                             {"not_shared", Step::NOT_SHARED},
                             {"slice_not_shared", Step::SLICE_NOT_SHARED}},
                            d.step->sharing, err);
     }},
    {"requirements", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         // Only checked here. The text waits in the draft because the Node it belongs to is not
         // made before finishStep.
         if (!checkExpression(v, err)) return false;
         d.requirements = v;
         return true;
     }},
    {"preferences", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         if (!checkExpression(v, err)) return false;
         d.preferences = v;
         return true;
     }},
    {"resources", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         // These are the needs of a task and end up on a Task; node_resources below fills a
         // separate list that goes to the Node.
         return parseResources(v, d.taskResources, err);
     }},
    {"node_resources", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseResources(v, d.nodeResources, err);
     }},
    {"network", KW_REPEATABLE,
     [](StepDraft& d, const char* v, std::string& err) {
         AdapterReq* a = new AdapterReq;
         if (!parseNetwork(v, *a, err)) {
             delete a; // never referenced
             return false;
         }
         // Repeated network lines add up: each appends its own requirement, and a line that fails
         // to parse adds none.
         d.step->adapterReqs.append(a);
         return true;
     }},
    {"checkpoint", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(v,
                            {{"no", StepVars::CHECKPOINT_NO},
                             {"yes", StepVars::CHECKPOINT_YES},
                             {"interval", StepVars::CHECKPOINT_INTERVAL}},
                            d.vars()->checkpoint, err);
     }},
    {"ckpt_dir", 0, [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->ckptDir, v); }},
    {"ckpt_file", 0,
     [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->ckptFile, v); }},
    {"ckpt_execute_dir", 0,
     [](StepDraft& d, const char* v, std::string&) {
         // Records beside the path that it was set by the job.
         d.vars()->ckptExecDirSrc = StepVars::CKPT_DIR_FROM_JOB;
         return text(d.vars()->ckptExecuteDir, v);
     }},
    {"restart", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return flag(d.vars()->flags, StepVars::RESTART, v, err);
     }},
    {"restart_from_ckpt", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return flag(d.vars()->flags, StepVars::RESTART_FROM_CKPT, v, err);
     }},
    {"restart_on_same_nodes", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return flag(d.vars()->flags, StepVars::RESTART_ON_SAME_NODES, v, err);
     }},
    {"coschedule", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return flag(d.vars()->flags, StepVars::COSCHEDULE, v, err);
     }},
    {"bulkxfer", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         // This bit lives in the step's own flag word, unlike the restart and coschedule bits,
         // which are in the flags of StepVars.
         return flag(d.step->stepFlags, Step::BULKXFER, v, err);
     }},
    {"cpu_limit", 0, limit<&StepVars::cpuLimit, TIME_LIMIT>},
    {"job_cpu_limit", 0, limit<&StepVars::stepCpuLimit, TIME_LIMIT>},
    {"wall_clock_limit", 0, limit<&StepVars::wallClockLimit, TIME_LIMIT>},
    {"ckpt_time_limit", 0, limit<&StepVars::ckptTimeLimit, TIME_LIMIT>},
    {"data_limit", 0, limit<&StepVars::dataLimit, SIZE_LIMIT>},
    {"core_limit", 0, limit<&StepVars::coreLimit, SIZE_LIMIT>},
    {"file_limit", 0, limit<&StepVars::fileLimit, SIZE_LIMIT>},
    {"rss_limit", 0, limit<&StepVars::rssLimit, SIZE_LIMIT>},
    {"stack_limit", 0, limit<&StepVars::stackLimit, SIZE_LIMIT>},
    {"as_limit", 0, limit<&StepVars::asLimit, SIZE_LIMIT>},
    {"memlock_limit", 0, limit<&StepVars::memlockLimit, SIZE_LIMIT>},
    {"nproc_limit", 0, limit<&StepVars::nprocLimit, COUNT_LIMIT>},
    {"locks_limit", 0, limit<&StepVars::locksLimit, COUNT_LIMIT>},
    {"nofile_limit", 0, limit<&StepVars::nofileLimit, COUNT_LIMIT>},
    {"image_size", 0,
     [](StepDraft& d, const char* v, std::string& err) { return kilobytes(d.vars()->imageSize, v, err); }},
    {"disk", 0,
     [](StepDraft& d, const char* v, std::string& err) { return kilobytes(d.vars()->disk, v, err); }},
    {"large_page", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(v,
                            {{"no", StepVars::LARGE_PAGE_NO},
                             {"yes", StepVars::LARGE_PAGE_YES},
                             {"mandatory", StepVars::LARGE_PAGE_MANDATORY}},
                            d.vars()->largePage, err);
     }},
    {"smt", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return parseChoice(
             v, {{"yes", StepVars::SMT_YES}, {"no", StepVars::SMT_NO}, {"as_is", StepVars::SMT_AS_IS}},
             d.vars()->smtRequired, err);
     }},
    {"task_affinity", 0,
     [](StepDraft& d, const char* v, std::string& err) { return parseAffinity(v, d.step->coreReq, err); }},
    {"cpus_per_core", 0,
     [](StepDraft& d, const char* v, std::string& err) { return positive(d.step->cpusPerCore, v, 64, err); }},
    {"parallel_threads", 0,
     [](StepDraft& d, const char* v, std::string& err) {
         return positive(d.step->parallelThreads, v, 1024, err);
     }},
    {"cs_requirements", 0,
     [](StepDraft& d, const char* v, std::string&) { return text(d.vars()->csRequirements, v); }},
};

// The program of the step's tasks; a step without an executable runs the job
// command file itself.
TaskVars* program(StepDraft& d) {
    // Returned without a reference taken here; finishStep takes one before it hands the object to
    // the tasks.
    TaskVars* tv = new TaskVars;
    std::string exe = d.executable.empty() ? d.file : d.executable;
    // A relative program is looked for in the step's initial directory, which must therefore be
    // final by now.
    std::string full = absolute(d.vars()->initialDir.data(), exe.c_str());
    size_t slash = full.rfind('/');
    // The executable keeps the spelling it was given; only its base and path come from the
    // resolved name.
    tv->executable = exe.c_str();
    tv->execArgs = d.arguments.c_str();
    tv->execBase = full.substr(slash + 1).c_str();
    // "/home/x/prog" splits into "/home/x" and "prog". For "/prog" the part before the slash would
    // be empty, so the root is named explicitly.
    tv->execPath = slash == 0 ? "/" : full.substr(0, slash).c_str();
    struct stat st;
    // A program that is missing or no regular file is not a fault here; execSize then just keeps
    // its initial value.
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) tv->execSize = st.st_size;
    tv->taskExecutable = tv->executable;
    tv->taskExecArgs = tv->execArgs;
    tv->taskExecBase = tv->execBase;
    tv->taskExecPath = tv->execPath;
    tv->runsJobFile = d.executable.empty() ? 1 : 0;
    return tv;
}

// Several tasks may share one tv, as the master and parallel tasks of a step do. The task is
// already in the node's list on return; the pointer lets the caller add its resources.
Task* addTask(Node* n, int type, int count, TaskVars* tv) {
    Task* t = new Task;
    t->parallelType = type;
    t->numTasks = count;
    t->setTaskVars(tv);
    n->tasks.append(t);
    return t;
}

} // namespace

StepDraft::StepDraft(Job* j, const SubmitEnvironment& e, const std::string& f,
                     const std::unordered_set<std::string>& names)
    : job(j), env(e), file(f), earlier(names), step(new Step) {
    // The draft's own reference, given back by the destructor. Whoever keeps the step beyond the
    // draft needs a reference of their own before that.
    step->get_ref(DRAFT_LABEL);
    StepVars* v = new StepVars;
    step->setStepVars(v);
    // From here on come the defaults, which stand unless a keyword replaces them. They must be set
    // before the first handler runs, or they would overwrite its value.
    v->initialDir = env.cwd;
    v->shell = env.shell;
    v->notifyUser = env.user;
    v->inputFile = v->outputFile = v->errorFile = "/dev/null";
    v->cluster_option = env.clusterOption;
    if (strcasecmp(env.clusterOption.data(), "scale_across") == 0)
        v->flags |= StepVars::SCALE_ACROSS;
    step->umask = env.umask;
}

StepDraft::~StepDraft() {
    step->rel_ref(DRAFT_LABEL);
}

// Case does not matter. The result points into the static table, so it stays valid and must not be
// freed; NULL means an unknown keyword.
const Keyword* findKeyword(const char* kw) {
    for (const Keyword& k : keywords)
        if (strcasecmp(k.name, kw) == 0) return &k;
    return nullptr;
}

// Works in two halves: all checks first, then the building. Call it once for a draft, since a
// successful run appends a node to the step.
bool finishStep(StepDraft& d, int queueLine,
                const std::function<void(int line, const std::string& what)>& fault) {
    bool ok = true;
    // Gives 0 for a keyword that was not set, so the result also serves as the test whether it
    // was. This needs line numbers that start at 1.
    auto line = [&](const char* kw) {
        auto it = d.lines.find(kw);
        return it == d.lines.end() ? 0 : it->second;
    };
    // Reports at the keyword's line, or at queueLine when there is none. It does not stop the
    // checks, so one call can report several faults.
    auto fail = [&](const char* kw, const std::string& what) {
        fault(kw && line(kw) ? line(kw) : queueLine, what);
        ok = false;
    };
    Step* st = d.step;
    // An mpich step counts as parallel through its stored mode. A corespan step does not, and gets
    // a single task like a serial one.
    bool parallel = st->mode == Step::PARALLEL || st->mode == Step::PVM;
    const char* layout[] = {"node", "tasks_per_node", "total_tasks", "blocking", "task_geometry"};
    for (const char* kw : layout)
        if (line(kw) && !parallel)
            fail(kw, std::string(kw) +
                         " is for parallel steps: set job_type to parallel, mpich or pvm");
    if (line("cs_requirements") && st->mode != Step::CORESPAN)
        fail("cs_requirements", "cs_requirements is for job_type corespan");
    if (parallel) {
        bool blocking = line("blocking");
        if (line("tasks_per_node") && line("total_tasks"))
            fail(line("tasks_per_node") > line("total_tasks") ? "tasks_per_node" : "total_tasks",
                 "tasks_per_node and total_tasks exclude each other");
        if (blocking && !line("total_tasks")) fail("blocking", "blocking needs total_tasks");
        if (blocking && (line("node") || line("tasks_per_node")))
            fail("blocking", "blocking excludes node and tasks_per_node");
        // With node 2,4 any total_tasks is refused, as the range gives no single number; with node
        // 4 a total_tasks of 3 is refused, as a node would stay without a task. Blocking together
        // with node was already reported above, so it is left out here.
        if (line("total_tasks") && line("node") && !blocking) {
            if (d.nodeMin != d.nodeMax)
                fail("total_tasks", "total_tasks needs node to give one number of nodes");
            else if (d.totalTasks < d.nodeMin)
                fail("total_tasks", "total_tasks is less than the number of nodes");
        }
        if (line("task_geometry") &&
            (line("node") || line("tasks_per_node") || line("total_tasks") || blocking))
            fail("task_geometry",
                 "task_geometry excludes node, tasks_per_node, total_tasks and blocking");
    }
    // Nothing has been added to the step up to this point, so a refused draft leaves no half-built
    // node behind.
    if (!ok) return false;

    Node* n = new Node;
    st->nodes.append(n);
    n->requirements = d.requirements.c_str();
    n->preferences = d.preferences.c_str();
    n->resourceReqs.reqs = d.nodeResources;
    TaskVars* tv = program(d);
    // Holds tv while the tasks are attached, whatever references they take or drop meanwhile. It
    // is given back at the end, which leaves tv to the tasks.
    tv->get_ref(DRAFT_LABEL);
    if (!parallel) {
        // The only task is the master, so it carries the task resources itself.
        addTask(n, Task::MASTER, 1, tv)->resourceReqs.reqs = d.taskResources;
    } else {
        // The cases go from the most exact layout to the loosest. The checks above ensure that
        // task_geometry comes without any of the other layout keywords.
        if (line("task_geometry")) {
            // The geometry fixes the number of nodes: 2 nodes with 3 tasks give minimum and
            // maximum 2 and a total of 3.
            n->minInstances = n->maxInstances = d.geometryNodes;
            n->totalTasks = d.geometryTasks;
        } else if (line("total_tasks")) {
            // Without a number of nodes the tasks may spread over one node
            // each at most.
            n->minInstances = line("node") && !line("blocking") ? (int)d.nodeMin : 1;
            // total_tasks 8 with node 4 gives 4 to 4 nodes; total_tasks 8 alone, or with blocking,
            // gives 1 to 8.
            n->maxInstances =
                line("node") && !line("blocking") ? (int)d.nodeMax : (int)d.totalTasks;
            n->totalTasks = (int)d.totalTasks;
        } else {
            // node 2,4 gives 2 to 4 nodes, no node keyword gives exactly one. No total is set
            // here, so the tasks are counted per node below.
            n->minInstances = line("node") ? (int)d.nodeMin : 1;
            n->maxInstances = line("node") ? (int)d.nodeMax : 1;
        }
        addTask(n, Task::MASTER, 1, tv);
        // When the node has a total, the count is 0 and the total alone tells how many tasks there
        // are. Otherwise it is tasks_per_node, or 1 when that is 0: tasks_per_node 4 gives a count
        // of 4.
        Task* par = addTask(n, Task::PARALLEL,
                            n->totalTasks    ? 0
                            : d.tasksPerNode ? (int)d.tasksPerNode
                                             : 1,
                            tv);
        // In a parallel step the resources go to the parallel task; the master task gets none of
        // them.
        par->resourceReqs.reqs = d.taskResources;
    }
    tv->rel_ref(DRAFT_LABEL);
    return true;
}
