/*
 * Fills in the limits a job's steps leave open from the class each step names. The Job overload
 * finds the class by name and hands each match to the StepVars overload, which goes through the
 * limits one at a time.
 */
#include "schedd/ClassLimits.h"

#include "model/Job.h"
#include "model/QdClass.h"
#include "model/Step.h"
#include "model/StepList.h"
#include "model/StepVars.h"

namespace {

// A class's limit as a step keeps it: without bound is -1 there.
long step_value(long v) {
    return v == QD_CLASS_UNLIMITED ? QdLimit::UNLIMITED : v;
}

void take(QdLimit& step, const QdLimit& cls) {
    // Hard and soft are taken as a pair: a step that gives a soft limit of 100 and no hard one
    // keeps both as they are, and the class's pair is not mixed in.
    if (step.hard != QdLimit::UNLIMITED || step.soft != QdLimit::UNLIMITED) return;
    step.hard = step_value(cls.hard);
    step.soft = step_value(cls.soft);
}

} // namespace

void qd_apply_class_limits(StepVars& v, const QdClass& c) {
    const QdLimit* l = c.limits;
    take(v.ckptTimeLimit, l[QdClass::LIMIT_CKPT]);
    const QdLimit& dflt = l[QdClass::LIMIT_DEFAULT_WALL_CLOCK];
    // A default whose hard limit is either marker for no bound does not count as set, and the
    // class's wall-clock limit is used.
    bool has_default = dflt.hard != QdLimit::UNLIMITED && dflt.hard != QD_CLASS_UNLIMITED;
    take(v.wallClockLimit, has_default ? dflt : l[QdClass::LIMIT_WALL_CLOCK]);
    take(v.stepCpuLimit, l[QdClass::LIMIT_JOB_CPU]);
    take(v.cpuLimit, l[QdClass::LIMIT_CPU]);
    take(v.dataLimit, l[QdClass::LIMIT_DATA]);
    take(v.coreLimit, l[QdClass::LIMIT_CORE]);
    take(v.fileLimit, l[QdClass::LIMIT_FILE]);
    take(v.stackLimit, l[QdClass::LIMIT_STACK]);
    take(v.rssLimit, l[QdClass::LIMIT_RSS]);
    take(v.asLimit, l[QdClass::LIMIT_AS]);
    take(v.nprocLimit, l[QdClass::LIMIT_NPROC]);
    take(v.memlockLimit, l[QdClass::LIMIT_MEMLOCK]);
    take(v.locksLimit, l[QdClass::LIMIT_LOCKS]);
    take(v.nofileLimit, l[QdClass::LIMIT_NOFILE]);
}

void qd_apply_class_limits(Job& job, const QdClassList& classes) {
    ContextList<Step>::Link* c;
    StepList* l = job.stepList();
    for (Step* st = l->getFirstJobStep(c); st; st = l->getNextJobStep(c)) {
        StepVars* v = st->stepVars();
        if (!v || v->jobClass.empty()) continue;
        for (const std::unique_ptr<QdClass>& cls : classes)
            if (cls->name == v->jobClass) {
                qd_apply_class_limits(*v, *cls);
                // The first class of that name wins.
                break;
            }
    }
}
