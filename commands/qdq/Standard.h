#ifndef QDQ_STANDARD_H
#define QDQ_STANDARD_H

#include "Qdq.h"
#include "Records.h"

class Job;
class QdQueryJobs;

// Lists the jobs of one answer: first, then the query's next objects, count
// jobs in all; each step goes to the listing of the display type, and the
// counts by state end the listing.
void DisplayJobInfo(QdQueryJobs* query, Job* first, int count, int* bits, int bit_count,
                    int display_type, int query_type);
// The standard table (-x and -b forms by query type): op 1 header, 2
// separator, 4 row (buffered, except with -x), 8 measure.
void DisplayStepStandard(int op, QDQ_STEP* step, int query_type);
// Prints the buffered rows, sorted by Comp_QS_Lines.
void DisplayQueryStatusLines();
int Comp_QS_Lines(const void* a, const void* b);
// Frees the buffered rows and empties the vector.
void FreeQueryStatusLines();

#endif
