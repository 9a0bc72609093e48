#ifndef QD_JOBAPI_H
#define QD_JOBAPI_H

class QdError;

// The public calls that change jobs in place: they take QD_API_VERSION,
// fill *err (when err is given) on a failure, and answer 0 when done. A
// request goes to the central manager of the cluster QD_CLUSTER_LIST names,
// else of the local cluster.

// One change of a job step: value points at an int, a long long or is the
// text itself, by kind (QdModifyParms::valueType).
struct QdModifyParam {
    int kind;
    void* value;
};
// records and steps are NULL-terminated; each record is applied to the
// first step (host.jobid.stepid), in order, until one fails.
int qd_modify(int version, QdError** err, QdModifyParam** records, char** steps);

// A preemption or resumption: type 0 preempt, 1 resume; method a
// preemptMethodEnum value, -1 for the default (suspend); the user, host and
// job (host.jobid[.stepid]) lists NULL-terminated, or NULL.
struct QdPreemptParam {
    int type;
    int method;
    char** users;
    char** hosts;
    char** jobs;
};
int qd_preempt_jobs(int version, QdError** err, QdPreemptParam** records);
// The method a -m word names ("su", "vc", "rm", "sh", "uh"), -1 for none.
int preemptMethodEnum(const char* text);

// A job to move to another cluster: the cluster's name and the job
// (host.jobid). The job's schedd hands it to a schedd of that cluster when
// every step waits in the queue; it then leaves the queue here.
struct QdMoveJobParam {
    char* cluster;
    char* job;
};
// records is NULL-terminated; each job is moved in turn until one fails.
int qd_move_job(int version, QdError** err, QdMoveJobParam** records);

// Job steps to bind to a reservation, or to unbind from the one they are
// bound to or asked for: steps NULL-terminated ([host.]jobid[.stepid], a
// job meaning all its steps); reservation [host.]rid[.r], NULL when
// unbinding; method 0 (the reservation's), 4 firm or 8 soft.
struct QdBindParam {
    char** steps;
    char* reservation;
    int unbind;
    int method;
};
// *record points at the record. A reservation result (ReservationApi.h):
// QD_RES_OK when done, QD_RES_NO_ANSWER when the central manager did not
// answer.
int qd_bind(int version, QdError** err, QdBindParam** record);
// Releases the user hold of a job's steps (host.jobid) or of one step;
// 0, or -1 with *err saying why.
int qd_release_user_hold(const char* job, QdError** err);

#endif
