#ifndef QD_PROCID_H
#define QD_PROCID_H

#include "support/String.h"

// A job or job step: host.job[.step]; step -1 means every step of the job.
struct PROC_ID {
    int cluster; // job number; 0 ends an array
    int proc;    // step number
    char* from_host;
};

// Parses host.job.step, host.job, job.step or job (the host defaults to this
// machine). NULL for a word that is no identifier; the caller frees the
// record and takes over its host text.
PROC_ID* ConvertToProcId(const char* word);

// Completes a host name to its full (canonical) form in place, when the
// resolver knows a longer name that begins with it.
void adjustHostName(string& name);

#endif
