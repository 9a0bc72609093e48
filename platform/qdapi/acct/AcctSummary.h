#ifndef QD_ACCTSUMMARY_H
#define QD_ACCTSUMMARY_H

struct HistoryRecord;

// The accounting reports over job history files (docs/history-file.md).

// Report bits.
enum {
    QD_ACCT_NUMERIC = 0x1,  // times in seconds rather than hours, minutes, seconds
    QD_ACCT_RESOURCE = 0x2, // jobs, steps and CPU time
    QD_ACCT_AVG_THROUGHPUT = 0x4,
    QD_ACCT_MAX_THROUGHPUT = 0x8,
    QD_ACCT_MIN_THROUGHPUT = 0x10,
};
// Section bits: what the reports are broken down by.
enum {
    QD_ACCT_USER = 0x1,
    QD_ACCT_GROUP = 0x2,
    QD_ACCT_CLASS = 0x4,
    QD_ACCT_ACCOUNT = 0x8,
    QD_ACCT_UNIXGROUP = 0x10,
    QD_ACCT_DAY = 0x20,
    QD_ACCT_WEEK = 0x40,
    QD_ACCT_MONTH = 0x80,
    QD_ACCT_JOBID = 0x100,
    QD_ACCT_JOBNAME = 0x200,
    QD_ACCT_ALLOCATED = 0x400,
};
// Detail flags: 2, and above 2 (or with this bit) the long form shows the
// resource figures as well.
enum { QD_ACCT_EXTENDED = 0x1 };
// The version of the reader's interface that callers pass.
enum { QD_ACCT_VERSION = 210 };

// Prints one record in the long form; detail as qdsummary's.
typedef void (*QdAcctFormat)(const HistoryRecord& record, int detail);
void format(const HistoryRecord& record, int detail);

// Reads one history file (file "": the history file of the local schedd's
// SPOOL directory) and takes the steps that the selections let through (a
// NULL or empty selection lets all through; allocated matches a machine of
// the step by either of its two forms; times holds the ranges of queue
// dates and of completion dates, from and to, 0 for no bound, and a job is
// taken whole when one of its steps is in the ranges). In the long form
// (longForm non-zero) each step is printed through fmt; otherwise it is
// gathered for display_lists, under report and section bits. 0 when the
// file was read, -1 (with a message) when it cannot be, or holds no record.
int qdsummary(const char* file, QdAcctFormat fmt, int detail, const char* group,
              const char* unixGroup, const char* user, const char* jobClass, const char* allocated,
              const char* allocatedWithDomain, const char* job, int report, int section, int* times,
              int version, int longForm);
// Prints the reports of what the reader calls gathered.
void display_lists();

#endif
