#ifndef QD_RESERVATIONAPI_H
#define QD_RESERVATIONAPI_H

#include <string>

#include "support/String.h"

class QdError;

// Results of the reservation calls (reservation_rc names them).
enum QdReservationResult {
    QD_RES_OK = 0,
    QD_RES_BAD_VERSION = -1,
    QD_RES_BAD_ARGUMENT = -2,
    QD_RES_NOT_PERMITTED = -3,
    QD_RES_NOT_FOUND = -4,
    QD_RES_NO_ANSWER = -5,
    QD_RES_NOT_SERVED = -6,
    QD_RES_NO_CONFIG = -7,
    QD_RES_FORGED = -8,
    QD_RES_NOT_STORED = -9,
    QD_RES_NODES_UNAVAILABLE = -10,
    QD_RES_NOT_SUPPORTED = -11,
    QD_RES_START_PASSED = -13,
    QD_RES_ENDED = -14,
    QD_RES_BAD_CHANGE = -18,
};
// The name of a result, constant text.
const char* reservation_rc(int result);

// Request data codes of the make and change requests.
enum QdReservationDataCode {
    RESERVATION_START_TIME = 0,
    RESERVATION_ADD_START_TIME = 1,
    RESERVATION_DURATION = 2,
    RESERVATION_ADD_DURATION = 3,
    RESERVATION_BY_NODE = 4,
    RESERVATION_ADD_NUM_NODE = 5,
    RESERVATION_BY_HOSTLIST = 6,
    RESERVATION_ADD_HOSTS = 7,
    RESERVATION_DEL_HOSTS = 8,
    RESERVATION_BY_JOBSTEP = 9,
    RESERVATION_BY_JCF = 10,
    RESERVATION_USERLIST = 11,
    RESERVATION_ADD_USERS = 12,
    RESERVATION_DEL_USERS = 13,
    RESERVATION_GROUPLIST = 14,
    RESERVATION_ADD_GROUPS = 15,
    RESERVATION_DEL_GROUPS = 16,
    RESERVATION_MODE_SHARED = 17,
    RESERVATION_MODE_REMOVE_ON_IDLE = 18,
    RESERVATION_OWNER = 19,
    RESERVATION_GROUP = 20,
    RESERVATION_BY_CS_CNODES = 21,
    RESERVATION_BY_HOSTFILE = 22,
    RESERVATION_BINDING_METHOD = 23,
    RESERVATION_EXPIRATION = 24,
    RESERVATION_RECURRENCE = 25,
    RESERVATION_OCCURRENCE_ONLY = 26,
};

// A crontab schedule: each field the values it allows, ended by -1.
struct QD_crontab_time {
    int* minutes;
    int* hours;
    int* days_of_month;
    int* months;
    int* days_of_week;
};
void free_crontab(QD_crontab_time* c);

struct RESERVATION_PARAM {
    char** ids;       // the new reservation's identifiers, filled by the call (malloc)
    char* start_time; // "[mm/dd[/[cc]yy] ]HH:MM"
    int duration;     // minutes
    int data_type;    // request data code of the node selection
    void* data;
    int mode; // mode bits (Reservation.h)
    char** users;
    char** groups;
    char* group;
    void* reserved;
    char* expiration;
    QD_crontab_time* recurrence;
    int provision;
    char* machine_type;
};

struct RESERVATION_CHANGE {
    int type;
    void* data;
};

struct REMOVE_RESERVATION_PARAM {
    char** ids;
    char** users;
    char** groups;
    char** hosts;
    char** base_partitions;
    char* begin_time;
    char* end_time;
};

int qd_init_reservation_param(int version, QdError** err, RESERVATION_PARAM** param);
int qd_make_reservation(int version, QdError** err, RESERVATION_PARAM** param);
int qd_change_reservation(int version, QdError** err, char** id, RESERVATION_CHANGE** changes);
int qd_init_remove_reservation_param(int version, REMOVE_RESERVATION_PARAM* param);
int qd_remove_reservation_xtnd(int version, QdError** err, REMOVE_RESERVATION_PARAM* param);

// Times "[mm/dd[/[cc]yy] ]HH:MM" of the local clock: seconds since the
// epoch, or -1 when the text is no such time. A time alone is today's.
long cvt_dateTime_to_utc(const char* text, const char* command);

// A start word: 0 for the one-time form, 1 for a crontab schedule (five
// fields, optionally followed by a first occurrence), -1 otherwise.
int isRecurringReservation(const char* word);
// Splits a recurring start word into its schedule (the first five fields)
// and its first occurrence (the rest); 0 when done.
int parseCmdTimeInput(string& schedule, string& first, const char* word);
// The schedule of a crontab text; *rc 0 when it is valid. The caller frees
// the record with free_crontab.
QD_crontab_time* cvt_string_to_crontab(string text, int* rc);
// The crontab text of a schedule record, each field as its values (runs
// as ranges, every value as "*"); "" when a field is empty.
std::string crontab_text(const QD_crontab_time* schedule);
// 0 when the time text is an occurrence of the schedule.
int compareFirstOccurrence(const char* first, QD_crontab_time* schedule);

#endif
