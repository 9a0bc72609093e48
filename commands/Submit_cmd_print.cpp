// The job dump: a diagnostic listing written straight to standard output,
// not through the printers.
#include "Submit_cmd_print.h"

#include <ctime>
#include <iomanip>
#include <iostream>
#include <string>

#include "model/Job.h"
#include "support/Printer.h"

namespace {

// A reference to std::cout and not a stream of its own, so a format flag set through it, such as
// the std::left in label(), stays set on std::cout afterwards.
std::ostream& out = std::cout;

// Builds a 38-character rule that opens and closes a section. For "job" the text is 20 characters
// long, 7 blanks bring it to 27, one more makes 28, and 10 dashes fill it up to 38.
void banner(const char* section) {
    std::string b = std::string("---------- print_") + section;
    // The size is tested before the subtraction because it is unsigned: "environment" already
    // gives 28 characters, and 27 - 28 would wrap to a huge count. That section gets no padding
    // here and 9 dashes below.
    b.append(b.size() < 27 ? 27 - b.size() : 0, ' ');
    b += ' ';
    b.append(b.size() < 38 ? 38 - b.size() : 0, '-');
    out << b << '\n';
}

// "Class::member" padded to 26 characters, then ':'.
std::ostream& label(const char* name) {
    // setw holds for the next item only, so it pads the name and not the colon or the value.
    // "Job::number" gets 15 blanks; a name over 26 characters is printed whole and pushes its
    // colon to the right.
    return out << std::left << std::setw(26) << name << ':';
}

// The overloads choose the format from the type of the value. Taking const void* makes the stream
// print an address and not what it points to.
void line(const char* name, const void* p) {
    label(name) << p << '\n';
}
void line(const char* name, long v) {
    label(name) << v << '\n';
}
// The text must not be null, since streaming a null character pointer is undefined.
void line(const char* name, const char* text) {
    label(name) << text << '\n';
}
// Goes through the character pointer, so the text is shown up to its first zero byte.
void line(const char* name, const string& text) {
    line(name, text.data());
}
// TRUE carries a trailing blank so that both words are five characters wide.
void truth(const char* name, bool v) {
    line(name, v ? "TRUE " : "FALSE");
}
// ctime's text ends the line itself.
void when(const char* name, long t) {
    // ctime wants the address of a time_t, hence the local copy. A time of 0 is not left blank: it
    // prints as the start of 1970 in local time.
    time_t v = (time_t)t;
    const char* s = std::ctime(&v);
    // ctime returns null for a time it cannot express; the bare newline then still ends the line.
    label(name) << (s ? s : "\n");
}

// A section whose object is missing shows its null address only.
bool missing(const char* section, const char* object, const void* p) {
    // Nothing is printed for an object that exists, and the caller goes on to open the section
    // itself. When this returns true the section is already closed, so the caller must return at
    // once.
    if (p) return false;
    banner(section);
    line(object, p);
    banner(section);
    return true;
}

// Any value other than the two named sources is shown as NOT_SET.
const char* ckpt_dir_source(int v) {
    return v == StepVars::CKPT_DIR_FROM_CONFIG ? "FROM_CONFIG"
           : v == StepVars::CKPT_DIR_FROM_JOB  ? "FROM_JOB"
                                               : "NOT_SET";
}

} // namespace

// Walks the job from the top down: credential, environment addresses, step list, then each step in
// full. Every inner printer writes its own pair of banners, so sections nest inside the job
// section. The result is 0 whether or not the job exists.
int print_job(Job* job) {
    // There may be no default printer, so the pointer is tested before use. The listing below does
    // not depend on it.
    if (Printer* p = Printer::defPrinter()) p->catalog("quend.cat", "qdparse", 0);
    if (missing("job", "Job::", job)) return 0;
    banner("job");
    line("Job::", (const void*)job);
    line("Job::number", (long)job->number);
    line("Job::name()", job->name());
    line("Job::scheddHost", job->scheddHost);
    line("Job::submitHost", job->submitHost);
    when("Job::queued", job->queued);
    when("Job::completed", job->completed);
    truth("Job::isBatch", job->kind == Job::BATCH);
    truth("Job::isInteractive", job->kind == Job::INTERACTIVE);
    print_credential(job->credential());
    print_environment(job);
    StepList* steps = job->stepList();
    // Called before the null test because it handles a missing list itself; the count and the loop
    // below need the test.
    print_steplist(steps);
    line("Job::stepCount", (long)(steps ? steps->count() : 0));
    if (steps) {
        // The cursor is set by getFirstJobStep and moved by getNextJobStep, so one cursor must
        // serve the whole loop.
        ContextList<Step>::Link* c;
        for (Step* s = steps->getFirstJobStep(c); s; s = steps->getNextJobStep(c))
            print_step(s);
    }
    banner("job");
    return 0;
}

int print_credential(Credential* c) {
    if (missing("credential", "Credential::", c)) return 0;
    banner("credential");
    line("Credential::", (const void*)c);
    line("Credential::uname", c->uname);
    line("Credential::uid", (long)c->uid);
    line("Credential::gname", c->gname);
    line("Credential::gid", (long)c->gid);
    // Tokens of other security services are not carried by this library.
    line("Credential::afsToken", (const void*)nullptr);
    // The cast is needed: a bare nullptr fits the address and the text overloads equally well, and
    // the call would not compile.
    line("Credential::dce_env", (const void*)nullptr);
    banner("credential");
    return 0;
}

// Takes the job because environments are fetched from it by step index, 0 up to the step count
// less one. The job must not be null, which print_job has checked. Only addresses are shown here.
int print_environment(Job* job) {
    banner("environment");
    // A job without a step list counts as zero steps, which leaves just the two banners.
    int n = job->stepList() ? job->stepList()->count() : 0;
    for (int i = 0; i < n; i++)
        line("Job::Environment", (const void*)job->environment(i));
    banner("environment");
    return 0;
}

// Lists the steps by address only; print_job prints their contents afterwards, so an address here
// can be matched with the "Step::" line of a later section.
int print_steplist(StepList* l) {
    if (missing("steplist", "StepList::", l)) return 0;
    banner("steplist");
    line("StepList::", (const void*)l);
    line("StepList::stepCount", (long)l->count());
    // The (T) and (F) are part of the printed label and do not depend on the value.
    truth("StepList::isIndependent(T)", l->order == StepList::INDEPENDENT);
    truth("StepList::isSequential(F)", l->order == StepList::SEQUENTIAL);
    ContextList<Step>::Link* c;
    for (Step* s = l->getFirstJobStep(c); s; s = l->getNextJobStep(c))
        line("StepList::jobstep", (const void*)s);
    banner("steplist");
    return 0;
}

// Prints the step's own fields first, then its adapter requirements, its variables and its nodes,
// each as a nested section. An empty list adds no section.
int print_step(Step* s) {
    if (missing("step", "Step::", s)) return 0;
    banner("step");
    line("Step::", (const void*)s);
    line("Step::name", s->name);
    line("Step::number", (long)s->number);
    line("Step::mode", Step::modeName(s->mode));
    // The mode is compared for equality, not tested as a bit mask, so a mode outside these five
    // shows FALSE on every line.
    truth("Step::isSerial", s->mode == Step::SERIAL);
    truth("Step::isParallel", s->mode == Step::PARALLEL);
    truth("Step::isCoreSpan", s->mode == Step::CORESPAN);
    truth("Step::isPVM", s->mode == Step::PVM);
    truth("Step::isNQS", s->mode == Step::NQS);
    line("Step::dependency", s->dependency);
    line("Step::prio - JCL", (long)s->prio);
    line("Step::userSysprio", (long)s->userSysprio);
    line("Step::groupSysprio", (long)s->groupSysprio);
    line("Step::classSysprio", (long)s->classSysprio);
    line("Step::sysprio", (long)s->sysprio);
    line("Step::tracker", s->tracker);
    line("Step::trackerArgs", s->trackerArgs);
    line("Step::umask", s->umask);
    line("Step::sharing", Step::sharingName(s->sharing));
    truth("Step::isShared", s->sharing == Step::SHARED);
    truth("Step::isSharedStep", s->sharing == Step::SHARED_STEP);
    truth("Step::isNotSharedStep", s->sharing == Step::NOT_SHARED_STEP);
    truth("Step::isNotShared", s->sharing == Step::NOT_SHARED);
    truth("Step::isSliceNotShared", s->sharing == Step::SLICE_NOT_SHARED);
    out << '\n';
    // Flags are bits and can be combined, so each one set gets a line of its own: a step with both
    // holds prints two "Step::flags()" lines. With none of them set, only the two blank lines
    // around the list remain.
    static const struct {
        unsigned int bit;
        const char* name;
    } flags[] = {{Step::SYSTEM_HOLD, "SYSTEM_HOLD"},
                 {Step::USER_HOLD, "USER_HOLD"},
                 {Step::BULKXFER, "BULKXFER"},
                 {Step::IMMEDIATE, "IMMEDIATE"},
                 {Step::NO_ALLOCATE, "NO_ALLOCATE"}};
    for (const auto& f : flags)
        if (s->flags() & f.bit) line("Step::flags()", f.name);
    out << '\n';
    ContextList<AdapterReq>::Link* ac;
    for (AdapterReq* a = s->adapterReqs.first(ac); a; a = s->adapterReqs.next(ac))
        print_adapter_requirements(a);
    print_stepvars(s->stepVars());
    line("Step::nodeCount", (long)s->nodeCount());
    ContextList<Node>::Link* nc;
    for (Node* n = s->nodes.first(nc); n; n = s->nodes.next(nc))
        print_node(n);
    banner("step");
    return 0;
}

// Shows sharing and subsystem twice, by name and as a truth line for each value tested.
int print_adapter_requirements(const AdapterReq* a) {
    if (missing("adapter", "AdapterReq::", a)) return 0;
    banner("adapter");
    line("AdapterReq::", (const void*)a);
    line("AdapterReq::name", a->name);
    line("AdapterReq::comm", a->comm);
    line("AdapterReq::sharing", AdapterReq::sharingName(a->sharing));
    truth("AdapterReq::isSHARED", a->sharing == AdapterReq::SHARED);
    truth("AdapterReq::isSTEP_SHARED", a->sharing == AdapterReq::STEP_SHARED);
    truth("AdapterReq::isNOT_SHARED", a->sharing == AdapterReq::NOT_SHARED);
    line("AdapterReq::subsystem", AdapterReq::subsystemName(a->subsystem));
    truth("AdapterReq::isIP", a->subsystem == AdapterReq::IP);
    // Uses line() and not truth(), so TRUE has no trailing blank here.
    line("AdapterReq::isUS", a->subsystem == AdapterReq::US ? "TRUE" : "FALSE");
    line("AdapterReq::comm_level", AdapterReq::commLevelName(a->comm_level));
    line("AdapterReq::instances", (long)a->instances);
    banner("adapter");
    return 0;
}

// The longest section: plain fields, then the limits, the blocking and last the environment
// entries in a section nested within this one.
int print_stepvars(StepVars* v) {
    if (missing("stepvars", "StepVars::", v)) return 0;
    banner("stepvars");
    line("StepVars::", (const void*)v);
    line("StepVars::disk", v->disk);
    line("StepVars::imageSize", v->imageSize);
    line("StepVars::userPriority", (long)v->userPriority);
    line("StepVars::account", v->account);
    line("StepVars::comment", v->comment);
    line("StepVars::group", v->group);
    line("StepVars::jobClass", v->jobClass);
    line("StepVars::shell", v->shell);
    line("StepVars::initialDir", v->initialDir);
    line("StepVars::inputFile", v->inputFile);
    line("StepVars::outputFile", v->outputFile);
    line("StepVars::errorFile", v->errorFile);
    when("Stepvars::startdate", v->startdate);
    line("StepVars::checkpoint", StepVars::checkpointName(v->checkpoint));
    line("StepVars::ckptDir", v->ckptDir);
    line("StepVars::ckptExecuteDir", v->ckptExecuteDir);
    line("StepVars::ckptExecDirSrc", ckpt_dir_source(v->ckptExecDirSrc));
    line("StepVars::ckptFile", v->ckptFile);
    // The masked value becomes a bool when passed, so any nonzero bit counts as TRUE whatever its
    // position.
    truth("StepVars::restart_from_ckpt", v->flags & StepVars::RESTART_FROM_CKPT);
    truth("StepVars::restart_on_same_nodes", v->flags & StepVars::RESTART_ON_SAME_NODES);
    line("StepVars::hold", StepVars::holdName(v->hold));
    line("StepVars::notification", StepVars::notificationName(v->notification));
    line("StepVars::notifyUser", v->notifyUser);
    line("StepVars::restart", v->flags & StepVars::RESTART ? "YES" : "NO");
    line("StepVars::cluster_option", v->cluster_option);
    // The names are matched to StepVars::limit() by index, so their order must follow the limit
    // numbers. A limit added there needs its name here too: the array would grow with LIMIT_COUNT
    // and leave a null name at the end.
    static const char* const limits[StepVars::LIMIT_COUNT] = {
        "StepVars::ckptTimeLimit", "StepVars::coreLimit",     "StepVars::cpuLimit",
        "StepVars::dataLimit",     "StepVars::asLimit",       "StepVars::nprocLimit",
        "StepVars::memlockLimit",  "StepVars::locksLimit",    "StepVars::nofileLimit",
        "StepVars::fileLimit",     "StepVars::rssLimit",      "StepVars::stackLimit",
        "StepVars::stepCpuLimit",  "StepVars::wallClockLimit"};
    for (int i = 0; i < StepVars::LIMIT_COUNT; i++) {
        const QdLimit* l = v->limit(i);
        label(limits[i]) << " S = " << l->soft << "  H = " << l->hard << '\n';
    }
    line("StepVars::machine_order", v->machine_order ? "CPUS " : "MACHPRIO");
    // Two special settings are shown as words; the blocking factor is printed only when neither
    // applies.
    if (v->blocking == StepVars::BLOCKING_UNSPECIFIED)
        line("StepVars::blocking", "UNSPECIFIED");
    else if (v->blocking == StepVars::BLOCKING_UNLIMITED)
        line("StepVars::blocking", "UNLIMITED");
    else
        line("StepVars::blocking", (long)v->blockingFactor);
    line("StepVars::csRequirements", v->csRequirements);
    banner("envref");
    line("StepVars::EnvRef", (const void*)&v->envRef);
    // Bound by reference, so the address printed next is that of the vector inside the step
    // variables and not of a copy.
    const Vector<string>& env = v->envRef.vector;
    line("EnvRef::Vector<string>", (const void*)&env);
    // Entries are written without label(), so there is no padding or colon: an entry "A=1" appears
    // as "EnvRef::A=1".
    for (int i = 0; i < env.size(); i++)
        out << "EnvRef::" << env[i].data() << '\n';
    banner("envref");
    banner("stepvars");
    return 0;
}

// Called by print_step for each node of the step; the node's tasks follow its own fields as nested
// sections.
int print_node(Node* n) {
    if (missing("node", "Node::", n)) return 0;
    banner("node");
    line("Node::", (const void*)n);
    line("Node::name", n->name);
    line("Node::minInstances", (long)n->minInstances);
    line("Node::maxInstances", (long)n->maxInstances);
    line("Node::preferences", n->preferences);
    line("Node::requirements", n->requirements);
    line("Node::taskCount", (long)n->taskCount());
    ContextList<Task>::Link* c;
    for (Task* t = n->tasks.first(c); t; t = n->tasks.next(c))
        print_task(t);
    banner("node");
    return 0;
}

// One Task can stand for several tasks, which is why numTasks is printed and the section is not
// repeated.
int print_task(Task* t) {
    if (missing("task", "Task::", t)) return 0;
    banner("task");
    line("Task::", (const void*)t);
    truth("Task::isMaster", t->parallelType == Task::MASTER);
    line("Task::parallelType", Task::parallelTypeName(t->parallelType));
    line("Task::numTasks", (long)t->numTasks);
    print_taskvars(t->taskVars());
    banner("task");
    return 0;
}

// The innermost section of the dump, which calls no further section printer.
int print_taskvars(TaskVars* v) {
    if (missing("taskvars", "TaskVars::", v)) return 0;
    banner("taskvars");
    line("TaskVars::", (const void*)v);
    line("TaskVars::executable", v->executable);
    line("TaskVars::execArgs", v->execArgs);
    line("TaskVars::execBase", v->execBase);
    line("TaskVars::execPath", v->execPath);
    line("TaskVars::taskExec..", v->taskExecutable);
    line("TaskVars::taskExecArgs", v->taskExecArgs);
    line("TaskVars::taskExecBase", v->taskExecBase);
    line("TaskVars::taskExecPath", v->taskExecPath);
    line("TaskVars::execSize", v->execSize);
    banner("taskvars");
    return 0;
}
