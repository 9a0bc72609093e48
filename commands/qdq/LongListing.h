#ifndef QDQ_LONGLISTING_H
#define QDQ_LONGLISTING_H

#include <cstdint>
#include <string>

#include "Records.h"
#include "support/String.h"

class Job;
class Step;

// The parts of the long listing of one step (DisplayStepLong, Listings.h),
// in the order they are printed.
void qdq_long_identity(QDQ_STEP* s);
void qdq_long_priorities(QDQ_STEP* s);
void qdq_long_checkpoint(QDQ_STEP* s);
void qdq_long_command(QDQ_STEP* s, int query_type);
void qdq_long_resources(QDQ_STEP* s);
void qdq_long_hosts(QDQ_STEP* s, int cross_cluster);
void qdq_long_limits(const _qdq_limits* l);
void qdq_long_accounting(QDQ_STEP* s);
void qdq_long_usage(QDQ_STEP* s, int query_type, Job* job);
void qdq_long_end(QDQ_STEP* s, int cross_cluster);

// Texts of the long listing. The date is NLS_Time_r's, also for 0.
std::string qdq_date_text(int64_t when);
const char* qdq_yes_no(int v);
// The step type: "Serial", "General Parallel" (or "MPICH Parallel"), "PVM3",
// with with_core_span also "Core Span"; other types give "".
const char* qdq_step_type_name(int step_type, int mpich, int with_core_span);
// A machine's state as the host lines show it: "SOME_RUNNING" as "RUNNING",
// an absent state as "".
const char* qdq_shown_state(const char* state_name);

// The formatters behind the long listing. FormatAdapterReqList and
// FormatTaskInstance return static texts that their next call overwrites.
void display_rusage_starter(rusage64* u);
void display_rusage_step(rusage64* u);
string& FormatNetworkUsage(Step* step, string& out);
string& FormatCpuList(_qdq_task_cpu** cpus, int count, string& out);
const char* FormatTaskInstance(_qdq_task_inst* inst);
char* FormatAdapterReqList(_qdq_adapter_req** reqs, int count);
// The allocated-host tree over step_all_machines with fan-out hic_fan_out,
// from entry index; the root call is (0, 0, 1, cluster or NULL).
void DisplayStepHTreePreorder(int index, int depth, int stride, char* cluster);
extern int hic_fan_out;

#endif
