#ifndef QD_SUBMITAPI_H
#define QD_SUBMITAPI_H

class Job;
class JobManagement;
class QdError;

// Submits the job of a job command file. 0: submitted, *jobMgmt and *job
// are set (the job belongs to *jobMgmt, which the caller deletes). Any
// other value: not submitted. *err, when set, says what went wrong or what
// the caller should know; the caller destroys it. With notifyProgram set,
// every step that ends runs it with notifyArgument (the address of the
// caller's step-notification listener). qdsubmit passes 10, NULL and 1 for
// the three reserved arguments.
int qd_submit_xtnd(char* cmdfile, JobManagement** jobMgmt, Job** job, char* notifyProgram,
                   char* notifyArgument, int reserved1, char* reserved2, QdError** err,
                   int reserved3);

// The same for a job already read from its job command file (its
// reference labelled JobCommandFile::LABEL passes to the call).
int qd_submit_parsed(Job* parsed, JobManagement** jobMgmt, Job** job, char* notifyProgram,
                     char* notifyArgument, QdError** err);

// Copies standard input into a new private temporary file; its name from
// malloc, or NULL (nothing is left behind) when it cannot be done.
char* write_stdin();
// Removes a file that write_stdin made.
void rm_temp_file(const char* name);

#endif
