#ifndef QD_LIMITS_H
#define QD_LIMITS_H

class QdStream;

// One resource limit of a step, hard and soft. A negative value is no limit.
// Times are seconds, sizes bytes, the others counts.
struct QdLimit {
    static constexpr long UNLIMITED = -1;
    long hard = UNLIMITED;
    long soft = UNLIMITED;
    int route(QdStream& s);
};

// A soft limit never exceeds its hard limit: an absent or larger soft limit
// becomes the hard one.
void AdjustSoftLimit64(long& hard, long& soft);
void AdjustSoftLimit32(int& hard, int& soft);

#endif
