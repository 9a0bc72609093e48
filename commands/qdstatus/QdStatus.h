#ifndef QD_QDSTATUS_H
#define QD_QDSTATUS_H

#include <nl_types.h>

#include "DisplayRecord.h"
#include "support/String.h"
#include "support/Vector.h"

class Printer;
class QdClusterInfo;
class QdMachine;

// The command-wide state of qdstatus.
extern string MyName;
extern int W_option;
extern int Cmd_Debug;
extern string CentralManager;
extern char* activeCM;
extern QdMachine* MyMachine;
extern int cluster_is_remote;
extern int negotiatorIntervalDisabled;
extern nl_catd catd;
extern Printer* out_printer;
extern Printer* err_printer;

// Makes the two printers, the standard-output one the default.
void qdstatus_open_printers();
// Default printer none, printers released, exit.
[[noreturn]] void qdstatus_exit(int status);
// A header of catalogue set 15 (the default text without a catalogue).
const char* qdstatus_catalog_text(int set, int number, const char* def);
// Prints one finished line (message 15/6).
void qdstatus_print_line(const string& line);

// qdstatus's flat record of one machine.
struct MACH_STATUS_SHORT {
    char* name;
    int schedd_avail;
    int startd_avail;
    char* schedd_state;
    int jobs_in_queue;
    int active;
    char* startd_state;
    int running_tasks;
    double load_avg;
    int keyboard_idle;
    char* arch;
    char* opsys;
    long free_swap;
    long real_memory;
    long free_disk;
    int max_tasks;
    int cpus;
    int custom_metric;
    char* consumable_resources;
    char* cluster_name;
    char* mcm_text;
};

extern Vector<string>* schedule_by_resources_list;
extern int schedule_by_resources_flag1;
extern int resources_from_startd;
extern int resource_generated;

void CreateMachStatusShort(QdMachine* machine, MACH_STATUS_SHORT* record, string clusterName);
// Frees the records of one pass and their texts.
void FreeMachStatusShort(MACH_STATUS_SHORT** records, int count);
void GetScheduleByResourcesList(QdClusterInfo* cluster);
// The machine's NUMA nodes, one a line, indented by 13 blanks; NULL when
// it reports none.
char* qdstatus_mcm_text(QdMachine* m);
int Name_Comp(const void* a, const void* b);
// The schedd state text of a state code.
const char* qdstatus_schedd_state(int code);
// The startd state with "Drain" made "Draining" or "Drained".
char* qdstatus_startd_state(const char* raw, int running);
// A text value of the machine (a new text, "" when it has none).
char* qdstatus_text(QdMachine* m, int spec);
int qdstatus_int(QdMachine* m, int spec);

// The column table and the listings built from the records.
extern DISPLAY_RECORD dispRecs[39];
extern int ShortFormat_wide, F_FORMAT_virt_mem_64, F_FORMAT_real_mem_64, F_FORMAT_exe_disk_64,
    F_FORMAT_load_avg_large, F_resource_larger;
void init_default_disp_recs();
void Set_ShortFormat_Flags(MACH_STATUS_SHORT** records, int count);
void Set_F_FORMAT_Flags(MACH_STATUS_SHORT** records, int count);
void DisplayShortFormat(int type, MACH_STATUS_SHORT* record);
void DisplayUser_F_Format(int type, int* bits, int count, MACH_STATUS_SHORT* record);
void DisplayUser_R_Format(int* bits, int count, MACH_STATUS_SHORT* record);
const char* ShortenState(const char* state);
const char* p_ndec(double v);
long z_imax64(long a, long b);
// The -f categories with their help texts, for the extended usage.
void qdstatus_category_help();
// The standard (mode 0), custom (2) and raw (3) listings of sorted records.
void qdstatus_list(int mode, MACH_STATUS_SHORT** records, int count, int* bits, int nbits);

// The summary after the standard and custom tables.
struct MACH_STATUS_SUMMARY {
    char* name;
    int schedd_avail;
    int startd_avail;
    int submit_only;
    int jobs_in_queue;
    int running_tasks;
    int present;
};
struct ARCH_OPSYS_SUMMARY {
    char* text;
    int machines;
    int jobs;
    int running_tasks;
};
extern int cur_len, max_len, first_trip;
MACH_STATUS_SUMMARY** CreateMachStatusSummary(QdClusterInfo* cluster);
void FreeMachStatusSummary(MACH_STATUS_SUMMARY** table);
void UpdateMachStatusSummary(MACH_STATUS_SHORT* record, MACH_STATUS_SUMMARY** table,
                             Vector<string>& notOnList);
int AppendToArchOpsysSummary(QdMachine* machine, ARCH_OPSYS_SUMMARY*** table);
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY*** table);
void DisplaySummary(MACH_STATUS_SUMMARY** table, ARCH_OPSYS_SUMMARY** archTable,
                    Vector<string>& notOnList, string& clusterName, QdClusterInfo* cluster);
void ProcessClusterSchedulerTypeInfo(QdClusterInfo* cluster);

// The long listing.
struct MACH_STATUS_LONG;
MACH_STATUS_LONG* NewMachStatusLong();
void CreateMachStatusLong(QdMachine* machine, MACH_STATUS_LONG* record, string clusterName,
                          QdClusterInfo* cluster);
void DisplayLongFormat(MACH_STATUS_LONG* record);

// The adapter (-a), consumable-resource (-R), MCM (-M) and floating
// resource (-F) listings.
struct ADAPTER_STATUS_LONG;
extern int some_startd_is_down;
ADAPTER_STATUS_LONG* NewAdapterStatusLong();
void CreateAdapterStatusLong(QdMachine* machine, ADAPTER_STATUS_LONG* record);
void DisplayAdapterLongFormat(ADAPTER_STATUS_LONG* record);
void DisplayMachineResourceFormat(int type, MACH_STATUS_SHORT* record);
void DisplayMachineResources(MACH_STATUS_SHORT** records, int count);
void DisplayMCMFormat(MACH_STATUS_SHORT* record);
void DisplayMCMs(MACH_STATUS_SHORT** records, int count);
void ProcessClusterResourceInfo(QdClusterInfo* cluster);
// The multicluster definitions of the schedds (-C); hosts NULL: the
// schedds are found.
void ProcessClusterInfo(char** hosts);

// Usage line (status 2 returns) and extended help.
void usage(int status);
[[noreturn]] void extended_usage();

#endif
