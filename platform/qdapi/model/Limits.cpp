/*
 * Routes a limit, hard value first, and caps soft limits: hard 100 turns soft -1 or 200 into 100,
 * while a negative hard changes nothing.
 */
#include "model/Limits.h"

#include "support/QdStream.h"

int QdLimit::route(QdStream& s) {
    return s.route(hard) && s.route(soft);
}

void AdjustSoftLimit64(long& hard, long& soft) {
    if (hard >= 0 && (soft < 0 || soft > hard)) soft = hard;
}

void AdjustSoftLimit32(int& hard, int& soft) {
    if (hard >= 0 && (soft < 0 || soft > hard)) soft = hard;
}
