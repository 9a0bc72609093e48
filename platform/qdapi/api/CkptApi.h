#ifndef QD_CKPTAPI_H
#define QD_CKPTAPI_H

// The checkpoint of one running job step (qdckpt). The record's first
// field is the API version.
struct QdCkptResult {
    char* msg; // set by the call (heap; the caller frees it)
    int value1, value2, value3;
};
struct QdCkptParam {
    int version;          // QD_API_VERSION
    char* step;           // host.jobid.stepid
    int action;           // 0 nothing more, 1 terminate the step, 2 user hold, after success
    int wait;             // 1 wait for the outcome, 0 return once handed on
    int fixed;            // 2
    QdCkptResult* result; // the message of the outcome
    int failed;           // set in wait mode: the checkpoint failed
    int reserved1, reserved2;
};

// Wait mode: 0 the outcome is in the record (failed and the message), 1
// completed without status, -1 failed (the message says why). No-wait
// mode: 0 handed on, -1 not (the message says why).
int qd_ckpt(QdCkptParam* record);

// Non-zero on the platform whose checkpoints need no enabling keyword;
// 0 here.
int qd_is_Orvix();

#endif
