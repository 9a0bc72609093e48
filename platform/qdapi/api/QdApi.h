#ifndef QD_QDAPI_H
#define QD_QDAPI_H

#include "support/String.h"

class QdError;

// The version of the public API that the commands pass.
enum { QD_API_VERSION = 410 };

// Prints what an error object holds through the default printer, then
// releases it (*err becomes NULL). With err NULL it prints, and forgets,
// what the library recorded about the last failed request.
void qd_error(QdError** err, int flags);
// Records e as the last failure of a request (the library owns it).
void qd_set_last_error(QdError* e);
// Records, for qd_error(NULL, 1), that a request could not be sent: "program:
// The <what> could not be sent to <daemon>: <why>."
void qd_record_not_sent(const char* what, const char* daemon, const string& why);

// Asks the central manager to run its scheduling cycle now. 0 when the
// request was taken; otherwise -1 and *err says why.
int qd_run_scheduler(int version, QdError** err);

#endif
