#ifndef QDQ_LISTINGS_H
#define QDQ_LISTINGS_H

#include "Records.h"
#include "support/String.h"
#include "support/Vector.h"

class Job;
class PgovStat;
class QdQueryJobs;

// The listings and requests of qdq besides the standard table. The standard
// listing (Standard.cpp) hands steps to the display operations below by
// display type, the cycles (Cycles.cpp) call the request operations by
// query type.

// -f (op 1 header, 2 separator, 4 row, 8 measure) and -r.
void Display_F_Format(int op, QDQ_STEP* step, int* bits, int count);
void Display_R_Format(QDQ_STEP* step, int* bits, int count);
// -l: op 4 lists one step of job.
void DisplayStepLong(int op, QDQ_STEP* step, int query_type, Job* job);
// -p: op 1 header, 2 separator, 4 the step's preemption history.
void DisplayStepPmpt(int op, QDQ_STEP* step, int query_type);
// -x -d: the job command file of the job.
void DisplayUsersJCF(Job* job);

// -x: the schedds to ask, with the identifiers each holds.
struct SCHEDD_RECORD {
    char* host;
    char** job_ids;
    char** step_ids;
};
SCHEDD_RECORD** CreateScheddRecords(char** job_ids, char** step_ids, char** hosts = nullptr,
                                    char** spare = nullptr);
void FreeScheddRecords(SCHEDD_RECORD** records);
int getActiveScheddList(Vector<string>& names);

// -w: the workload statistics of steps on one host, or of the jobs a query
// selects; -1 when they could not be asked for.
// -w asks only where the cluster enforces consumable resources.
int ConsumableResourcesEnforced();
int ProcessPgovStat(char** hosts, char** step_ids);
int ProcessJobsForPgovStat(QdQueryJobs* query);
// Prints one step's statistics on host; -1 without them.
int DisplayPgovStatInfo(char* host, PgovStat* stat);

// -s: the diagnosis report of the local cluster.
void Process_QDQDS_Query(char** job_ids, int job_count, char** step_ids, int step_count,
                         int long_listing);

#endif
