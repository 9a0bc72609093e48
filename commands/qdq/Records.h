#ifndef QDQ_RECORDS_H
#define QDQ_RECORDS_H

#include <cstdint>
#include <string>
#include <unordered_map>

#include "model/Usage.h"
#include "support/String.h"
#include "support/Vector.h"

class AdapterReq;
class Job;
class Node;
class Step;
class StepVars;
class Task;
class TaskInstance;
struct CpuUsage;
struct QdResourceReq;
struct NodeMachine;
struct StepMachine;

// qdq copies each job of an answer into these flat records before it lists
// it. Records are zero-filled, their texts own copies, their arrays
// NULL-ended with the count beside them; the job and step records hold a
// reference on their library object.

struct _qdq_task_cpu {
    char* cpu_text;
};

struct _qdq_mach {
    char* name;
    char* vip;
    char* state_name;
    int cpu_count;
    _qdq_task_cpu** cpus;
};

struct _qdq_usage {
    char* running_host;
    double machine_speed;
    rusage64 starter_rusage;
    rusage64 step_rusage;
};

struct _qdq_limits {
    int64_t cpu_hard, cpu_soft, data_hard, data_soft, core_hard, core_soft, file_hard, file_soft,
        rss_hard, rss_soft, stack_hard, stack_soft, step_cpu_hard, step_cpu_soft, wall_clock_hard,
        wall_clock_soft;
    int ckpt_hard, ckpt_soft;
    int64_t as_hard, as_soft, nproc_hard, nproc_soft, memlock_hard, memlock_soft, locks_hard,
        locks_soft, nofile_hard, nofile_soft;
};

struct _qdq_adapter_req {
    char* name;
    char* comm;
    int subsystem;
    int adapter_sharing;
    int comm_level;
    int adapter_instances;
    AdapterReq* adapter_req;
};

struct _qdq_switch {};

struct _qdq_node;
struct _qdq_task;
struct _qdq_step;

struct _qdq_task_inst {
    int task_id;
    char* state_name;
    _qdq_mach* mach;
    int cpu_count;
    _qdq_task_cpu** cpus;
    _qdq_task* task;
};

struct _qdq_task {
    char* name;
    int task_type;
    char* executable;
    char* exec_args;
    char* exec_base;
    char* exec_path;
    int64_t exec_size;
    char* resources;
    int instance_count;
    _qdq_task_inst** instances;
    _qdq_node* node;
    Task* task;
};

struct _qdq_node {
    char* name;
    int node_min, node_max;
    char* requirements;
    char* preferences;
    int machine_count;
    _qdq_mach** machines;
    int task_count;
    _qdq_task** tasks;
    _qdq_step* qdq_step;
    Node* node;
    char* resources;
};

struct _qdq_job;

// Bits of _qdq_step::flags.
enum QdqStepFlags : unsigned {
    QDQ_USER_HOLD = 0x4,
    QDQ_SYSTEM_HOLD = 0x8,
    QDQ_CKPT_NO = 0x80,
    QDQ_CKPT_YES = 0x100,
    QDQ_CKPT_INTERVAL = 0x200,
    QDQ_SERIAL = 0x400,
    QDQ_PARALLEL = 0x800,
    QDQ_PVM = 0x1000,
    QDQ_CORESPAN = 0x4000,
    QDQ_BATCH = 0x8000,
    QDQ_INTERACTIVE = 0x10000,
    QDQ_SHARED = 0x20000,
    QDQ_SHARED_STEP = 0x40000,
    QDQ_NOT_SHARED_STEP = 0x80000,
    QDQ_NOT_SHARED = 0x100000,
    QDQ_NO_RESTART = 0x200000,
    QDQ_RESTART = 0x400000,
    QDQ_CHECKPOINTING = 0x800000,
    QDQ_SLICE_NOT_SHARED = 0x4000000,
    QDQ_MOVE_HOLD = 0x8000000,
    QDQ_FAVORED = 0x10000000,
    QDQ_DSTG_INBOUND = 0x20000000,
    QDQ_DSTG_OUTBOUND = 0x40000000,
    QDQ_SYSTEM_HOLDS = QDQ_SYSTEM_HOLD | QDQ_MOVE_HOLD,
};

typedef struct _qdq_step {
    int job_number;
    int step_number;
    char* host;
    char* step_name;
    int step_type;
    int mpich;
    int job_kind;
    int64_t dispatch_date, eligibility_date, completion_date;
    int completion_code;
    unsigned flags;
    int state;
    int user_priority;
    int sysprio;
    int64_t user_hold_time;
    int class_sysprio, group_sysprio, user_sysprio;
    int q_sysprio;
    int prev_q_sysprio;
    int machine_count;
    _qdq_mach** machines;
    char* tracker;
    char* tracker_args;
    char* umask;
    int sharing;
    char* dependency;
    char* dstg_dependency;
    char* task_geometry;
    _qdq_usage* usage;
    int bulk_xfer;
    int adapter_req_count;
    _qdq_adapter_req** adapter_reqs;
    char* account;
    char* blocking;
    _qdq_limits* limits;
    int checkpoint;
    char* job_class;
    char* comment;
    char* environment;
    char* err_file;
    int64_t image_size;
    char* iwd;
    char* shell;
    char* group;
    int hold_type;
    char* in_file;
    char* out_file;
    int notification;
    char* notify_user;
    int restart;
    int64_t hold_until;
    int user_space_windows;
    _qdq_switch* switch_rec;
    int node_count;
    _qdq_node** nodes;
    _qdq_job* qdq_job;
    Step* step;
    int64_t ckpt_start_time, good_ckpt_time;
    int ckpt_elapse_time;
    int64_t fail_ckpt_time;
    int ckpt_accum_time;
    int restart_same_nodes;
    int restart_from_ckpt;
    char* ckpt_dir;
    char* ckpt_file;
    char* ckpt_execute_dir;
    char* reservation_id;
    char* requested_reservation_id;
    int large_page;
    int preemptable;
    int preempt_wait_count;
    char* rset;
    char* mcm_affinity;
    char* task_affinity;
    int cpus_per_core;
    int parallel_threads;
    string preempt_initiator;
    int coschedule;
    int smt_required;
    int holdfast_job;
    int holdfast_job_id;
    char* vip;
    int fan_out;
    char* recurring;
    char* stripe_min_networks;
    char* reservation_soft;
    char* cluster_option;
    string preempt_history;
} QDQ_STEP;

typedef struct _qdq_job {
    int version;
    int job_number;
    char* job_name;
    char* schedd_host;
    char* submit_host;
    int64_t queue_date;
    int64_t completion_date;
    int job_type;
    char* owner;
    int uid;
    char* unix_group;
    int gid;
    char* dce_principal;
    int step_count;
    QDQ_STEP** steps;
    Job* job;
    char* scheduling_cluster;
    char* submitting_cluster;
    char* sending_cluster;
    char* requested_cluster;
    char* schedd_history;
    char* outbound_schedds;
    char* submitting_user;
    int queue_key;
} QDQ_JOB;

// The per-machine states of one step, looked up by machine name.
class StepMachineStates {
  public:
    explicit StepMachineStates(Step* step);
    // The machine's state on the step, or NULL when it is none of the
    // step's machines.
    const char* state(const char* name) const;

  private:
    std::unordered_map<std::string, const StepMachine*> by_name_;
};

// How much of a step a record copies: all of it, or what a row of the
// standard table reads (the ids, owner, dates, state, flags, priorities,
// class, cluster option, machines, usage and preemption initiator); the
// other texts and lists stay NULL.
enum QdqRecordDepth { QDQ_RECORD_FULL, QDQ_RECORD_ROW };
QDQ_JOB* Create_QDQ_JOB(Job* job, QdqRecordDepth depth = QDQ_RECORD_FULL);
QDQ_STEP* Create_QDQ_STEP(Step* step, QDQ_JOB* job, QdqRecordDepth depth = QDQ_RECORD_FULL);
void Update_QDQ_STEP(_qdq_step* step);
// The hold and checkpoint bits of a step record's flag word (what the
// state's text and the counts read), from the step's own flag word.
unsigned qdq_state_flags(unsigned step_flags, int checkpointing);
_qdq_node* Create_QDQ_NODE(Node* node, _qdq_step* owner, Step* step);
_qdq_task* Create_QDQ_TASK(Task* task, _qdq_node* owner);
_qdq_task_inst* Create_QDQ_TASK_INST(TaskInstance* inst, _qdq_task* owner);
_qdq_task_cpu* Create_QDQ_TASK_CPU(const CpuUsage* usage);
// A machine by name. With states: its state on the step ("IDLE" when it is
// none of the step's machines). With placement (the machine's entry in a
// node): its CPUs, and with vip its virtual address.
_qdq_mach* Create_QDQ_MACH(const char* name, const StepMachineStates* states,
                           const NodeMachine* placement, int vip);
_qdq_usage* Create_QDQ_USAGE(Step* step);
_qdq_limits* Create_QDQ_LIMITS(StepVars* vars);
_qdq_adapter_req* Create_QDQ_ADAPTER_REQ(AdapterReq* req);
_qdq_switch* Create_QDQ_SWITCH(Step* step);
char* VectorStringToChar3(Vector<string>* list);
// "name(amount)" of a task's or node's requirement; memory amounts
// abbreviated, the others in decimal.
string qdq_resource_item(const QdResourceReq& req);

// Each releases what its record owns; the caller frees the block itself.
void Free_QDQ_JOB(QDQ_JOB* job);
void Free_QDQ_STEP(QDQ_STEP* step);
void Free_QDQ_NODE(_qdq_node* node);
void Free_QDQ_TASK(_qdq_task* task);
void Free_QDQ_TASK_INST(_qdq_task_inst* inst);
void Free_QDQ_TASK_CPU(_qdq_task_cpu* cpu);
void Free_QDQ_MACH(_qdq_mach* mach);
void Free_QDQ_USAGE(_qdq_usage* usage);
void Free_QDQ_ADAPTER_REQ(_qdq_adapter_req* req);
void Free_QDQ_SWITCH(_qdq_switch* sw);

#endif
