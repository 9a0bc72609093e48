#ifndef QDQ_QDQ_H
#define QDQ_QDQ_H

#include <nl_types.h>

#include <cstdint>

#include "support/String.h"
#include "support/Vector.h"

class Printer;
struct _qdq_mach;

// What the cycles ask for (one value) and how the steps are listed (one
// value), as the options settle them.
enum QdqQueryType {
    QDQ_QUERY_STANDARD = 1,
    QDQ_QUERY_SCHEDD = 2,     // -x
    QDQ_QUERY_DIAGNOSIS = 4,  // -s
    QDQ_QUERY_WORKLOAD = 64,  // -w
    QDQ_QUERY_CORESPAN = 128, // -b
    QDQ_QUERY_PREEMPT = 256,  // -p
};
enum QdqDisplayType {
    QDQ_DISPLAY_LONG = 1, // -l
    QDQ_DISPLAY_STANDARD = 2,
    QDQ_DISPLAY_USER_FORMAT = 4, // -f
    QDQ_DISPLAY_RAW = 8,         // -r
    QDQ_DISPLAY_JCF = 64,        // -d
};

// A buffered row of the standard and -b tables, sorted before it is printed.
typedef struct {
    int state_class;
    int q_sysprio;
    int64_t queue_date;
    char* text;
} QDQ_STATUS_LINE;

// The process-wide state of qdq.
extern string MyName;
extern Printer* null_printer;
extern Printer* out_printer;
extern Printer* severe_printer;
extern nl_catd catd;
extern char* LogDir;
extern char* activeCM;
extern int Cmd_Debug;
extern int W_option;
extern int X_option;
extern int query_all_jobs;
extern int first_trip;
extern int keep_looping;
extern SimpleVector<string> cluster_list;
extern int cluster_index;
extern string cluster_name;
extern string local_cluster_name;
extern string env_string;
extern int query_main;
extern int schedd_query;
extern char** Host_List;
extern int Host_List_len;
extern int scheduler_is_api;
extern int TotalJobSteps_qdqx, WaitingJobSteps_qdqx, PendingJobSteps_qdqx, RunningJobSteps_qdqx,
    HeldJobSteps_qdqx, PreemptedJobSteps_qdqx;
extern SimpleVector<QDQ_STATUS_LINE*> query_status_lines;
extern SimpleVector<_qdq_mach*> step_all_machines;

// NULL-terminated string lists.
int size_of_list(void** list);
void add_string_to_list(char*** list, char* s);
char** create_new_list(char* s);

// The header text of a column: the catalogue's, else the default.
const char* qdq_catalog_text(int set, int number, const char* def);

#endif
