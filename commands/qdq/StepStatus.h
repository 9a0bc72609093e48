#ifndef QDQ_STEPSTATUS_H
#define QDQ_STEPSTATUS_H

#include <ctime>
#include <string>
#include <string_view>

#include "DisplayRecord.h"
#include "Records.h"
#include "support/String.h"

// Routines every listing of qdq shares. Each returns a static buffer that
// its next call overwrites.

// The state's text: long names for form 1, short codes otherwise. *active
// becomes 1 for Pending, Starting and Running, *waiting for the idle states.
char* GetStepStatus(int state, int flags, int form, int* active, int* waiting,
                    string preemption_initiator);
// host.job.step with the host's short name; without -W shortened to width
// by cutting the host or the number (their last character becomes '-').
char* CreateIdString(QDQ_STEP* step, int width, int host_limit, int number_limit);
// The same identifier of a host already cut to its short name, appended to
// out.
void qdq_append_id(std::string& out, std::string_view short_host, int job_number, int step_number,
                   int width, int host_limit, int number_limit);
// "MM/DD HH:MM", or "MM/DD/YYYY HH:MM" with year, in local time.
char* CreateTimeString(time_t* t, int with_year);
// The first n characters of text, or text itself when it is shorter.
char* trunc_string(char* text, int n);

// The program's columns; filled again before each cluster's query.
enum { QDQ_DISP_RECS = 60 };
extern DISPLAY_RECORD dispRecs[QDQ_DISP_RECS];
void init_default_disp_recs();

#endif
