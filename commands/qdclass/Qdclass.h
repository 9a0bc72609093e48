#ifndef QDCLASS_QDCLASS_H
#define QDCLASS_QDCLASS_H

#include <nl_types.h>

#include "DisplayRecord.h"
#include "support/String.h"
#include "support/Vector.h"

class Printer;
class QdDataObject;

// The process-wide state of qdclass.
extern const char* MyName;
extern char** Selected_Classes; // NULL: every class
extern int Verbose;             // -l
extern int W_option;            // -W
extern int Cmd_Debug;           // -D
extern nl_catd catd;
extern Printer* null_printer;
extern Printer* out_printer;

// The classes of one cluster whose slots a limit of the cluster holds down.
extern Vector<string>* classes_with_maxvalue_limited_by_max_starters;
extern Vector<string>* classes_with_freevalue_limited_by_max_starters;
extern Vector<string>* classes_with_freevalue_limited_by_max_jobs;

// A catalogue message and its default text, written message(set, number,
// text) where it is named so that the catalogue is made with it.
struct QdclassText {
    int set, number;
    const char* text;
};
constexpr QdclassText message(int set, int number, const char* text) {
    return {set, number, text};
}

// The printers released and the program ended.
[[noreturn]] void qdclass_exit(int status);

// Help.
[[noreturn]] void usage(int status);
[[noreturn]] void extended_usage();

// What the walk reads of each class for every listing.
struct QdclassValues {
    char* name;
    long job_cpu_limit;
    long cpu_limit;
    int free_slots;
    int max_slots;
    char* comment;
    char* restart;
};

// The standard listing: the column table reset before each cluster, one
// record collected per class, and the table printed after the walk.
extern DISPLAY_RECORD dispRecs[13];
void init_default_disp_recs();
string FormatClassShortRecord(int mode, const char* name, long job_cpu, long cpu, int free_slots,
                              int max_slots, const char* comment, const char* restart);
const char* RemoveQuotes(const char* text);
// Takes over the texts of v.
void CollectClassShortRecord(const QdclassValues& v);
// Prints and frees the records; nothing when none was collected.
void DisplayClassShortRecords();

// The long listing of one class; frees the texts of v.
void DisplayClassLongRecord(QdDataObject* a_class, QdclassValues& v);
const char* strings_to_string(char** list);
char* pad_class_user_name(const char* user, int width);

// The footnotes after a cluster's classes.
void DisplayConstrainedGlobalInfo();
void DisplayConstrainedClassListInfo();

// The class query of the current cluster and its listing.
class QdQuery;
extern QdQuery* queryObject;
void DisplayClassInformation();

#endif
