/*
 * Changes one attribute of a queued step in two stages: check decides whether the change is
 * allowed and its value readable, and modify writes it into the step, its tasks or its nodes. Call
 * modify only after check has accepted the same step and parameters, because it uses the step
 * variables without a test and drops parse errors. It ends by settling the state of the step.
 */
#include "schedd/StepModify.h"

#include "api/CmdParms.h"
#include "common/StepStates.h"
#include "jcf/JcfValues.h"
#include "model/Node.h"
#include "model/Step.h"
#include "model/StepVars.h"
#include "model/Task.h"

namespace StepModify {

namespace {

using namespace ModifyKind;

const long MEGABYTE = 1024L * 1024L;

// The tasks that carry a step's consumable resources: the master task of a
// serial step, the parallel tasks of a parallel one.
template <class F> void each_resource_task(Step& st, F f) {
    ContextList<Node>::Link* nc;
    for (Node* n = st.nodes.first(nc); n; n = st.nodes.next(nc)) {
        ContextList<Task>::Link* tc;
        for (Task* t = n->tasks.first(tc); t; t = n->tasks.next(tc))
            if (!st.isParallel() || !t->isMaster()) f(*t);
    }
}

template <class F> void each_node(Step& st, F f) {
    ContextList<Node>::Link* nc;
    for (Node* n = st.nodes.first(nc); n; n = st.nodes.next(nc))
        f(*n);
}

// An existing requirement is changed in place and keeps its other fields; a missing one is added.
void set_amount(ResourceReqList& l, const char* name, unsigned long amount) {
    if (QdResourceReq* r = l.find(name)) {
        r->amount = amount;
        return;
    }
    QdResourceReq r;
    r.name = name;
    r.amount = amount;
    l.reqs.insert(r);
}

// The shape text "AxBxC" in its three dimensions.
bool shape_of(const char* v, int out[3]) {
    // "4x2X8" gives 4, 2 and 8. "4x2" fails because a separator must follow the second number,
    // "4xx8" because each dimension needs a digit, and "4x2x8x1" because the text must end after
    // the third. A failure may leave out partly written.
    int i = 0;
    for (const char* p = v; i < 3; i++) {
        if (*p < '0' || *p > '9') return false;
        long n = 0;
        // Testing after each digit stops long input before n can overflow; 100000 is the largest
        // value accepted.
        for (; *p >= '0' && *p <= '9'; p++)
            if ((n = n * 10 + (*p - '0')) > 100000) return false;
        out[i] = (int)n;
        if (i < 2 && *p != 'x' && *p != 'X') return false;
        if (i == 2 && *p) return false;
        p++;
    }
    return true;
}

} // namespace

bool check(const Step& st, const QdModifyParms& p, std::string& why) {
    // Tested before the waiting test, so that an ended step gets its own reason.
    if (StepStates::terminal(st.state)) {
        why = "step " + std::string(st.id().data()) + " has ended";
        return false;
    }
    // A step the startd runs keeps what it was started with.
    if (!StepStates::waiting(st.state)) {
        why = "step " + std::string(st.id().data()) + " has been given to a machine";
        return false;
    }
    if (!st.stepVars()) {
        why = "step " + std::string(st.id().data()) + " has no step variables";
        return false;
    }
    const char* v = p.text.data();
    // Scratch results: the values are parsed here only to learn whether they can be, and st stays
    // unchanged.
    SimpleVector<QdResourceReq> reqs;
    QdLimit limit;
    long t;
    int shape[3];
    switch (p.kind) {
    case CONSUMABLE_CPUS:
    case CS_SIZE:
        if (p.number < 0) why = "a negative count";
        break;
    case CONSUMABLE_MEMORY:
        // The upper bound keeps the later product with MEGABYTE within a long. With 64 bits it is
        // 8796093022207, the largest long divided by 1048576 and rounded down.
        if (p.number <= 0 || p.number > (long)(~0UL >> 1) / MEGABYTE)
            why = "the memory must be a number of megabytes above 0";
        break;
    case PREEMPTABLE:
    case CS_ROTATE:
        if (p.number != 0 && p.number != 1) why = "neither yes nor no";
        break;
    case CS_CONNECTION:
        if (p.number != CS_MESH && p.number != CS_TORUS && p.number != CS_PREFER_TORUS)
            why = "no connection";
        break;
    case JOB_CLASS:
        jcf::parseName(v, why);
        break;
    case CS_SHAPE:
        if (!shape_of(v, shape)) why = "\"" + std::string(v) + "\" is no shape";
        break;
    case CS_REQUIREMENTS:
        jcf::checkExpression(v, why);
        break;
    case RESOURCES:
    case NODE_RESOURCES:
        jcf::parseResources(v, reqs, why);
        break;
    case STARTDATE:
        jcf::parseDate(v, t, why);
        break;
    case WALL_CLOCK_LIMIT:
        jcf::parseLimit(v, jcf::TIME_LIMIT, limit, why);
        break;
    case WCLIMIT_ADD:
    case ACCOUNT_NO:
    case SYSPRIO:
    case CS_PARTITION:
    case CLUSTER_OPTION:
        break;
    // An unknown kind has to be refused here, as modify passes over it silently.
    default:
        why = "the job model keeps no attribute of modification " + std::to_string(p.kind);
        break;
    }
    // The parsers report through why alone, so the caller must pass it in empty; text left from
    // before would count as a refusal.
    return why.empty();
}

void modify(Step& st, const QdModifyParms& p, long now) {
    StepVars& vars = *st.stepVars();
    const char* v = p.text.data();
    std::string ignored;
    switch (p.kind) {
    case CONSUMABLE_CPUS:
        each_resource_task(st, [&](Task& t) {
            set_amount(t.resourceReqs, "ConsumableCpus", (unsigned long)p.number);
        });
        break;
    case CONSUMABLE_MEMORY:
        each_resource_task(st, [&](Task& t) {
            // The request counts megabytes and the requirement holds bytes: 512 becomes 536870912.
            set_amount(t.resourceReqs, "ConsumableMemory", (unsigned long)p.number * MEGABYTE);
        });
        break;
    case WCLIMIT_ADD: {
        // Only a limit that is set moves; it stays a limit (not unlimited).
        long add = p.number * 60;
        // Hard and soft move separately. With a number of -5, add is -300 and a limit of 600
        // becomes 300; with -20 the sum would be -600, so it becomes 0. A negative limit is left
        // alone.
        for (long* l : {&vars.wallClockLimit.hard, &vars.wallClockLimit.soft})
            if (*l >= 0) *l = *l + add < 0 ? 0 : *l + add;
        break;
    }
    case JOB_CLASS:
        vars.jobClass = p.text;
        break;
    case ACCOUNT_NO:
        vars.account = p.text;
        break;
    case PREEMPTABLE:
        st.preemptable = (int)p.number;
        break;
    case SYSPRIO:
        st.sysprio = st.qSysprio = (int)p.number;
        break;
    case CS_SIZE:
        vars.csRequested.size = (int)p.number;
        break;
    case CS_SHAPE:
        // Written straight into the step, which relies on check having accepted the text; a bad
        // shape could leave some dimensions new and others old.
        shape_of(v, vars.csRequested.shape);
        break;
    case CS_CONNECTION:
        vars.csRequested.wiring = (int)p.number;
        break;
    case CS_PARTITION:
        vars.csRequested.partition = p.text;
        break;
    case CS_ROTATE:
        // Only this bit changes; the other flags of the step stay.
        if (p.number)
            vars.flags |= StepVars::CS_ROTATE;
        else
            vars.flags &= ~(unsigned)StepVars::CS_ROTATE;
        break;
    case CS_REQUIREMENTS:
        vars.csRequirements = p.text;
        break;
    case RESOURCES: {
        SimpleVector<QdResourceReq> reqs;
        jcf::parseResources(v, reqs, ignored);
        // The whole list is replaced, unlike with set_amount. If a task has ConsumableCpus and
        // ConsumableMemory and the new text names only the first, the memory requirement is gone.
        each_resource_task(st, [&](Task& t) { t.resourceReqs.reqs = reqs; });
        break;
    }
    case NODE_RESOURCES: {
        SimpleVector<QdResourceReq> reqs;
        jcf::parseResources(v, reqs, ignored);
        // This replaces the nodes' own lists and leaves those of their tasks as they are.
        each_node(st, [&](Node& n) { n.resourceReqs.reqs = reqs; });
        break;
    }
    case CLUSTER_OPTION:
        vars.cluster_option = p.text;
        break;
    case STARTDATE:
        jcf::parseDate(v, vars.startdate, ignored);
        break;
    case WALL_CLOCK_LIMIT:
        jcf::parseLimit(v, jcf::TIME_LIMIT, vars.wallClockLimit, ignored);
        break;
    default:
        break;
    }
    // Comes last, so that the state is settled with the new values already in the step.
    StepStates::settle(st, now);
}

} // namespace StepModify
