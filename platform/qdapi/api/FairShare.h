#ifndef QD_FAIRSHARE_H
#define QD_FAIRSHARE_H

#include <map>
#include <string>

class QdCluster;
class QdError;

// The request of qd_fair_share.
enum { QD_FAIR_SHARE_RESET = 0, QD_FAIR_SHARE_SAVE = 1 };
struct QD_FAIRSHARE_PARMS {
    int operation;   // QD_FAIR_SHARE_SAVE or QD_FAIR_SHARE_RESET
    char* savedir;   // save: the directory of the central manager to save in
    char* savedfile; // reset: the snapshot to restore; NULL clears the history
};

// Results of qd_fair_share and error codes of the fair-share query.
enum {
    QD_FAIR_SHARE_DONE = 0,
    QD_FAIR_SHARE_FAILED = -1,        // not sent, or no answer
    QD_FAIR_SHARE_FORGED = -2,        // the user named is not the sender
    QD_FAIR_SHARE_NOT_SAVED = -38,    // the snapshot could not be written
    QD_FAIR_SHARE_NOT_BACKFILL = -39, // another scheduler than BACKFILL is configured
    QD_FAIR_SHARE_NOT_ENABLED = -40,  // FAIR_SHARE_TOTAL_SHARES is not set
    QD_FAIR_SHARE_NOT_ADMIN = -41,
    QD_FAIR_SHARE_NOT_RESTORED = -42, // the saved file could not be read
    QD_FAIR_SHARE_NOT_KEPT = -43,     // the central manager could not keep the new state
};

// Saves a snapshot of the fair-share history in a directory of the central
// manager, or resets the history (to a snapshot, or to nothing). 0 when it
// was done, with *err holding the report of a save; otherwise a negative
// result above and *err says why.
int qd_fair_share(int version, QdError** err, QD_FAIRSHARE_PARMS* parms);

// What the cluster configuration says of fair share (docs/configuration.md).
struct QdFairShareConfig {
    int totalShares = 0;   // FAIR_SHARE_TOTAL_SHARES; 0: fair share is off
    int intervalHours = 0; // FAIR_SHARE_INTERVAL
    bool backfill = true;  // SCHEDULER_TYPE is BACKFILL (or not set)
    // fair_shares of the [user] and [group] stanzas that have some.
    std::map<std::string, int> users, groups;

    static QdFairShareConfig of(const QdCluster* cluster);
};

// The cluster's Core Span support flag: CORE_SPAN_SUPPORT is true.
int qd_core_span_support(const QdCluster* cluster);

#endif
