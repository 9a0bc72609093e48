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

// The configuration database of the master configuration file's QuendDB.
// Modes: QD_CONFIG_INIT fills it from the configuration files of list;
// QD_CONFIG_CHANGE sets the "keyword=value" items of list for each host of
// hosts ("default": the global keywords); QD_CONFIG_DISPLAY gives, in
// *results (NULL-ended, each entry and the array to be freed), one
// "host:keyword=value" per host and keyword, the value being the host's
// own, "#group#value" from a machine group, "#default#value" the global
// one, or "NULL". 0 when done; otherwise *err says why and the result is
// one of the QD_CONFIG_* codes below.
enum { QD_CONFIG_INIT = 0, QD_CONFIG_CHANGE = 1, QD_CONFIG_DISPLAY = 2 };
enum {
    QD_CONFIG_ERROR = -1,         // a failure of another kind
    QD_CONFIG_NO_CONNECTION = -2, // the data source cannot be reached
    QD_CONFIG_BAD_CONFIG = -3,    // the configuration given is wrong
    QD_CONFIG_DB_FAILED = -4,     // a database operation failed
    QD_CONFIG_BAD_ARGS = -5,      // version, mode or lists unusable
    QD_CONFIG_NO_ODBC = -10,      // the ODBC driver manager cannot be loaded
    QD_CONFIG_NO_QUENDDB = -11,   // no QuendDB in the master file
};
int qd_config(int version, int mode, char** list, char*** results, char** hosts, QdError** err);

#endif
