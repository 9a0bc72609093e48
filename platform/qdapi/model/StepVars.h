/*
 * Holds the settings of one step as public members with defaults, along with the enums that give
 * their integer codes a meaning. Most choices are kept as plain int so that they can be routed
 * directly, and the static name functions turn three of these codes into text. The limits are
 * separate members that limit() makes reachable by index for route().
 */
#ifndef QD_STEPVARS_H
#define QD_STEPVARS_H

#include "model/CoreSpan.h"
#include "model/Limits.h"
#include "support/LabelledContext.h"
#include "support/String.h"
#include "support/Vector.h"

// The environment a step runs with: "NAME=value" entries.
class EnvRef {
  public:
    Vector<string> vector;
};

// What the user asked of one step: files, class, limits, checkpointing,
// notification and the rest of the job command file's settings.
class StepVars : public LabelledContext {
  public:
    // Flag word.
    enum {
        // The values are single bits of one word that is routed as a whole, so changing one alters
        // what a peer reads.
        RESTART = 0x1,
        RESTART_FROM_CKPT = 0x2,
        RESTART_ON_SAME_NODES = 0x4,
        CS_ROTATE = 0x10,
        COSCHEDULE = 0x20,
        MPICH = 0x40,
        HOLDFAST = 0x100,
        CROSS_CLUSTER = 0x200,
        DSTG_INBOUND = 0x800,
        DSTG_OUTBOUND = 0x1000,
        SCALE_ACROSS = 0x2000,
    };
    // These values are routed as numbers and index the table in checkpointName(); a new one needs
    // an entry there and a larger count in its pick() call.
    enum Checkpoint {
        USER_INITIATED = 0,
        SYSTEM_INITIATED = 1,
        CHECKPOINT_NO = 2,
        CHECKPOINT_YES = 3,
        CHECKPOINT_REF = 4,
        CHECKPOINT_INTERVAL = 5,
    };
    // The values are indexes for holdName(), though USERSYS_HOLD (3) also equals USER_HOLD |
    // SYSTEM_HOLD.
    enum Hold { NO_HOLD = 0, USER_HOLD = 1, SYSTEM_HOLD = 2, USERSYS_HOLD = 3, REF_HOLD = 4 };
    enum Notification {
        NOTIFY_ALWAYS = 0,
        NOTIFY_ERROR = 1,
        NOTIFY_START = 2,
        NOTIFY_NEVER = 3,
        NOTIFY_COMPLETE = 4,
        NOTIFY_REF = 5,
    };
    enum Blocking { BLOCKING_UNSPECIFIED = 0, BLOCKING_UNLIMITED = 1, BLOCKING_FACTOR = 2 };
    enum CkptExecDirSrc { CKPT_DIR_NOT_SET = 0, CKPT_DIR_FROM_CONFIG = 1, CKPT_DIR_FROM_JOB = 2 };
    enum LargePage { LARGE_PAGE_NO = 0, LARGE_PAGE_YES = 1, LARGE_PAGE_MANDATORY = 2 };
    enum Smt { SMT_NO = 0, SMT_YES = 1, SMT_AS_IS = 2 };

    // A new object has only RESTART set, so restart() is true until the bit is cleared.
    unsigned int flags = RESTART;

    string account;
    string comment;
    string group;
    string jobClass;
    string shell;
    string initialDir;
    string inputFile;
    string outputFile;
    string errorFile;
    string notifyUser;
    string cluster_option;
    string csRequirements;
    string dstgDependency;
    int dstgDependencyCount = 0;

    long disk = 0;      // kilobytes
    long imageSize = 0; // kilobytes
    int userPriority = 50;
    long startdate = 0;
    int checkpoint = CHECKPOINT_NO;
    string ckptDir;
    string ckptExecuteDir;
    int ckptExecDirSrc = CKPT_DIR_NOT_SET;
    string ckptFile;
    int hold = NO_HOLD;
    int notification = NOTIFY_COMPLETE;
    int machine_order = 0; // set: by CPUs, else by machine priority
    int blocking = BLOCKING_UNSPECIFIED;
    int blockingFactor = 0;
    int largePage = LARGE_PAGE_NO;
    int smtRequired = SMT_AS_IS;
    string holdfastJobId;
    string vip;

    // A limit added here must also enter the table in limit() and raise LIMIT_COUNT, or route()
    // passes it by.
    QdLimit ckptTimeLimit, coreLimit, cpuLimit, dataLimit, asLimit, nprocLimit, memlockLimit,
        locksLimit, nofileLimit, fileLimit, rssLimit, stackLimit, stepCpuLimit, wallClockLimit;

    CoreSpanShape csRequested;
    int csPartitionType = CS_PARTITION_UNSPECIFIED;

    EnvRef envRef;

    bool restart() const { return flags & RESTART; }
    bool restartFromCkpt() const { return flags & RESTART_FROM_CKPT; }
    bool restartOnSameNodes() const { return flags & RESTART_ON_SAME_NODES; }
    Vector<string>& environment() { return envRef.vector; }
    // The limits in the order they travel.
    QdLimit* limit(int i);
    // Must equal the number of entries in the table of limit(): a larger value would leave null
    // pointers there, which route() dereferences.
    static constexpr int LIMIT_COUNT = 14;

    static const char* checkpointName(int v);
    static const char* holdName(int v);
    static const char* notificationName(int v);

    int route(QdStream& s) override;
};

#endif
