#ifndef QD_CLASSLIMITS_H
#define QD_CLASSLIMITS_H

#include "api/ClassQueryTx.h"

class Job;
class StepVars;
class QdClass;

// Every limit a step's job command file leaves out is its class's, hard
// and soft: the wall-clock limit is the class's default_wall_clock_limit
// where it has one, else its wall_clock_limit. A step of a class the
// configuration does not have keeps what it gave.
void qd_apply_class_limits(StepVars& vars, const QdClass& cls);
// The same for every step of job, from the classes of the configuration.
void qd_apply_class_limits(Job& job, const QdClassList& classes);

#endif
