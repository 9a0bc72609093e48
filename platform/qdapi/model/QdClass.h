#ifndef QD_QDCLASS_H
#define QD_QDCLASS_H

#include <climits>

#include "model/Limits.h"
#include "model/ResourceReq.h"
#include "support/QdData.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// Specification numbers of a job class and of its entries (qd_get_data).
enum QdClassSpec {
    QD_CLASS_NAME = 3700,
    QD_CLASS_PRIORITY = 3701,
    QD_CLASS_EXCLUDE_USERS = 3702,
    QD_CLASS_INCLUDE_USERS = 3703,
    QD_CLASS_EXCLUDE_GROUPS = 3704,
    QD_CLASS_INCLUDE_GROUPS = 3705,
    QD_CLASS_ADMIN = 3706,
    QD_CLASS_MAXJOBS = 3711,
    QD_CLASS_RESOURCE_FIRST = 3712,
    QD_CLASS_RESOURCE_NEXT = 3713,
    QD_CLASS_COMMENT = 3714,
    QD_CLASS_CKPT_DIR = 3715,
    QD_CLASS_CKPT_HARD = 3716, // the limits in pairs, hard first, up to 3733
    QD_CLASS_NICE = 3734,
    QD_CLASS_FREE_SLOTS = 3735,
    QD_CLASS_MAX_SLOTS = 3736,
    QD_CLASS_SLOT_LIMITS = 3737,
    QD_CLASS_MAX_TOTAL_TASKS = 3739,
    QD_CLASS_PREEMPT_CLASS = 3740,
    QD_CLASS_START_CLASS = 3741,
    QD_CLASS_MAX_PROTO_INSTANCES = 3742,
    QD_CLASS_USER_FIRST = 3743,
    QD_CLASS_USER_NEXT = 3744,
    QD_CLASS_DEFAULT_WALL_HARD = 3745,
    QD_CLASS_DEFAULT_WALL_SOFT = 3746,
    QD_CLASS_NODE_RESOURCE_FIRST = 3747,
    QD_CLASS_NODE_RESOURCE_NEXT = 3748,
    QD_CLASS_AS_HARD = 3749, // pairs up to 3758
    QD_CLASS_EXCLUDE_CS = 3759,
    QD_CLASS_INCLUDE_CS = 3760,
    QD_CLASS_ALLOW_SCALE_ACROSS = 3761,
    QD_CLASS_MAX_RESOURCE_FIRST = 3762,
    QD_CLASS_MAX_RESOURCE_NEXT = 3763,
    QD_CLASS_MAX_NODE_RESOURCE_FIRST = 3764,
    QD_CLASS_MAX_NODE_RESOURCE_NEXT = 3765,
    QD_CLASS_STRIPE_MIN_NETWORKS = 3766,
    QD_CLASS_MAX_NODE = 3767,
    QD_CLASS_PROVISION = 3768,
    QD_CLASS_RESTART = 3769,

    QD_RESOURCE_NAME = 3000,
    QD_RESOURCE_AMOUNT = 3002,

    QD_CLASS_USER_NAME = 5000,
    QD_CLASS_USER_MAXIDLE = 5001,
    QD_CLASS_USER_MAXQUEUED = 5002,
    QD_CLASS_USER_MAXJOBS = 5003,
    QD_CLASS_USER_MAX_TOTAL_TASKS = 5004,
};

// Bits of QD_CLASS_SLOT_LIMITS: which count a limit of the cluster holds
// down rather than the class itself.
enum QdClassSlotLimit {
    QD_FREE_BY_MAX_STARTERS = 1,
    QD_MAX_BY_MAX_STARTERS = 2,
    QD_FREE_BY_MAXJOBS = 4,
};

// A class limit without bound, as classes report it.
constexpr long QD_CLASS_UNLIMITED = INT_MAX;

// A resource amount of a class (the requirement, node requirement or
// maximum lists).
class QdClassResource : public QdDataObject {
  public:
    QdResourceReq req;
    int getData(int spec, void* out) override;
    int route(QdStream& s) { return req.route(s); }
};

// The limits of one user in a class; -1 is no limit.
class QdClassUser : public QdDataObject {
  public:
    string name;
    int maxidle = -1, maxqueued = -1, maxjobs = -1, maxTotalTasks = -1;
    int getData(int spec, void* out) override;
    int route(QdStream& s);
};

// A job class as the central manager describes it: what the configuration
// says of it, and its free and maximum slots now.
class QdClass : public QdDataObject {
  public:
    // The limits in the order of their specification numbers.
    enum Limit {
        LIMIT_CKPT,
        LIMIT_WALL_CLOCK,
        LIMIT_JOB_CPU,
        LIMIT_CPU,
        LIMIT_DATA,
        LIMIT_CORE,
        LIMIT_FILE,
        LIMIT_STACK,
        LIMIT_RSS,                // 3716-3733
        LIMIT_DEFAULT_WALL_CLOCK, // 3745-3746
        LIMIT_AS,
        LIMIT_NPROC,
        LIMIT_MEMLOCK,
        LIMIT_LOCKS,
        LIMIT_NOFILE, // 3749-3758
        LIMIT_COUNT
    };

    string name, comment, ckptDir, preemptClass, startClass, restart;
    int priority = 0, maxjobs = -1, nice = 0, freeSlots = 0, maxSlots = 0, slotLimits = 0;
    int maxTotalTasks = -1, maxProtoInstances = 1, allowScaleAcross = 0;
    int stripeMinNetworks = 0, maxNode = -1, provision = 0;
    Vector<string> excludeUsers, includeUsers, excludeGroups, includeGroups, excludeCs, includeCs,
        admin;
    QdLimit limits[LIMIT_COUNT];
    SimpleVector<QdClassResource> resources, nodeResources, maxResources, maxNodeResources;
    SimpleVector<QdClassUser> users;

    QdClass();
    int getData(int spec, void* out) override;
    int route(QdStream& s);

  private:
    // Where each walk over the entries stands.
    int cursor_[5] = {};
};

#endif
