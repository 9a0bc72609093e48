#ifndef QD_STEP_H
#define QD_STEP_H

#include <shared_mutex>

#include "model/AdapterReq.h"
#include "model/Affinity.h"
#include "model/CoreSpan.h"
#include "model/Node.h"
#include "model/Placement.h"
#include "model/StepVars.h"
#include "model/Usage.h"
#include "support/LabelledContext.h"
#include "support/RouteUtil.h"
#include "support/String.h"
#include "support/Vector.h"

class Job;

// Step states.
enum StepState {
    STEP_IDLE = 0,
    STEP_PENDING = 1,
    STEP_STARTING = 2,
    STEP_RUNNING = 3,
    STEP_COMPLETE_PENDING = 4,
    STEP_REJECT_PENDING = 5,
    STEP_REMOVE_PENDING = 6,
    STEP_VACATE_PENDING = 7,
    STEP_COMPLETED = 8,
    STEP_REJECTED = 9,
    STEP_REMOVED = 10,
    STEP_VACATED = 11,
    STEP_CANCELED = 12,
    STEP_NOT_RUN = 13,
    STEP_TERMINATED = 14,
    STEP_IDLE2 = 15, // waiting like Idle, listed after it
    STEP_SUBMISSION_ERROR = 16,
    STEP_HOLD = 17,
    STEP_DEFERRED = 18,
    STEP_NOT_QUEUED = 19,
    STEP_PREEMPTED = 20,
    STEP_PREEMPT_PENDING = 21,
    STEP_RESUME_PENDING = 22,
    STEP_STATE_COUNT = 23,
};

// Long (form 1) or short name of a state, as far as the state alone gives it:
// the waiting and held states show "Idle" and "User Hold", the preempted ones
// without their initiator. "Unknown" / "?" outside 0-22.
const char* StepStateName(int state, int form);

// What the parts of a job have in common: a name, a number and the step
// variables.
class JobStep : public LabelledContext {
  public:
    ~JobStep() override;

    string name;
    int number = 0;

    StepVars* stepVars() const { return step_vars_; }
    // Takes a reference on v and drops the one on the former variables.
    void setStepVars(StepVars* v);
    virtual Job* job() const { return job_; }
    void setJob(Job* j) { job_ = j; }

    int route(QdStream& s) override;

  private:
    StepVars* step_vars_ = nullptr;
    Job* job_ = nullptr; // the owner; no reference
};

// One step of a job, as the user described it and as the daemons run it.
class Step : public JobStep {
  public:
    enum Mode { SERIAL = 0, PARALLEL = 1, PVM = 2, NQS = 3, CORESPAN = 4 };
    enum Sharing {
        SHARED = 0,
        SHARED_STEP = 1,
        NOT_SHARED_STEP = 2,
        NOT_SHARED = 3,
        SLICE_NOT_SHARED = 4,
    };
    // Flag word: holds, favour, transfer and the negotiator's reasons.
    enum : unsigned int {
        MOVE_HOLD = 0x2,
        FAVORED = 0x4,
        SYSTEM_HOLD = 0x8,
        USER_HOLD = 0x10,
        BULKXFER = 0x1000,
        RESOURCE_HOLD = 0x8000, // lacks the consumable resources required
        SYSTEM_HOLDS = MOVE_HOLD | SYSTEM_HOLD | RESOURCE_HOLD,
        IMMEDIATE = 0x10000,
        NO_ALLOCATE = 0x20000,
        // Set by the schedd once the step's dependency holds: the central
        // manager gives out a step with a dependency only then.
        DEPENDENCY_MET = 0x40000,
        STRIPE_MIN_NETWORKS = 0x400000,
        REASON_USER_MAX_QUEUED = 1u << 5,
        REASON_GROUP_MAX_QUEUED = 1u << 6,
        REASON_USER_CLASS_MAX_QUEUED = 1u << 7,
        REASON_USER_MAX_TASKS = 1u << 8,
        REASON_GROUP_MAX_TASKS = 1u << 9,
        REASON_CLASS_MAX_TASKS = 1u << 10,
        REASON_USER_CLASS_MAX_TASKS = 1u << 11,
        REASON_USER_CLASS_MAX_RUNNING = 1u << 13,
        REASON_SCHEDD_DOWN = 1u << 25,
        REASON_CLASS_MAX_RUNNING = 1u << 26,
        REASON_USER_MAX_RUNNING = 1u << 27,
        REASON_GROUP_MAX_RUNNING = 1u << 28,
        REASON_USER_GROUP_MAX_QUEUED = 1u << 29,
        REASON_DEPENDENCY = 1u << 30,
        REASON_MAX_JOBS_SCHEDULED = 1u << 31,
    };
    // Reservation binding flags.
    enum { RESERVATION_SOFT = 0x8 };

    Step();

    int mode = SERIAL;
    int state = STEP_IDLE;
    unsigned int stepFlags = 0;

    int prio = 50; // the user priority
    int userSysprio = 0, groupSysprio = 0, classSysprio = 0, sysprio = 0;
    int qSysprio = 0, prevQSysprio = 0;

    long dispatchTime = 0, eligibilityTime = 0, completionDate = 0;
    int completionCode = 0;
    // The number of the step's latest dispatch: each is started once.
    int attempt = 0;
    long userHoldTime = 0;  // accumulated seconds of user hold
    long holdStartTime = 0; // when the current user hold began

    string tracker, trackerArgs;
    string umask; // octal
    int sharing = SHARED;
    string dependency;
    int dependencyCount = 0; // terms of the dependency expression
    string taskGeometry;

    int checkpointing = 0; // a checkpoint is in progress
    int ckptStartTime = 0, goodCkptTime = 0, ckptElapseTime = 0, failCkptTime = 0;
    int ckptAccumTime = 0;

    string reservationId, requestedReservationId;
    int reservationFlags = 0;
    int reservationRecurring = 0;
    int preemptable = 1;
    Vector<string> preemptWaitList;
    string preemptInitiator; // empty: preempted by a user
    string preemptHistory;   // entries "event#time#preemptor#end#state", "\n" apart

    int rsetSupport = RSET_NONE;
    string rsetName;
    int mcmAffinity[3] = {AFFINITY_NONE, AFFINITY_NONE, AFFINITY_NONE};
    PCoreReq coreReq;
    int cpusPerCore = 0;
    int parallelThreads = 0;
    int fanOut = 0;

    SimpleVector<StepMachine> machines;
    rusage64 starterUsage, stepUsage;
    ContextList<AdapterReq> adapterReqs;
    ContextList<Node> nodes;
    SimpleVector<NetworkUsage> networkUsages;
    // A step that spans clusters: the clusters and the machines in each.
    Vector<string> clusterList;
    SimpleVector<SimpleVector<StepMachine>> clusterMachines;
    CoreSpanState coreSpan;

    unsigned int flags() const { return stepFlags; }
    bool isSerial() const { return mode == SERIAL; }
    bool isParallel() const { return mode == PARALLEL; }
    bool isPVM() const { return mode == PVM; }
    bool isNQS() const { return mode == NQS; }
    bool isCoreSpan() const { return mode == CORESPAN; }
    static const char* modeName(int v);
    static const char* sharingName(int v);

    // "host.job.step", the host and number being the job's.
    string id() const;
    int machineCount() const { return machines.size(); }
    // Machine walk: the first sets pos, the next moves it; NULL at the end.
    StepMachine* getFirstMachine(int& pos);
    StepMachine* getNextMachine(int& pos);
    StepMachine* machine(const char* machineName);
    int nodeCount() const { return nodes.count(); }
    Task* masterTask() const;
    Task* getAnyNonMasterTask() const;

    // What the negotiator last said of the step, under the messages lock.
    void getMessages(string& out) const;
    long consideredAt() const;
    // 1 with the estimated start time when the estimate is valid.
    int estimatedStartTime(long& t) const;
    void setSchedulingInfo(const char* messages, long considered, long estimate, int valid);

    int route(QdStream& s) override;
    // The short form (Job::routeListing): what a step's row in a table and
    // the selections of a query read: number, mode, state, flags, priorities,
    // checkpointing, reservation, preemption initiator, machines, the core
    // span state of a core span step, and of the step variables the class
    // and cluster option.
    int routeListing(QdStream& s) { return routeListing(s, 0); }
    // The same, encoded with the flags of added set as well.
    int routeListing(QdStream& s, unsigned added);

  private:
    Task* findTask(bool master) const;

    mutable std::shared_mutex messages_lock_;
    string messages_;
    long considered_at_ = 0;
    long estimated_start_ = 0;
    int estimate_valid_ = 0;
};

#endif
