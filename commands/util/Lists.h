#ifndef QD_LISTS_H
#define QD_LISTS_H

#include "support/ProcId.h"
#include "support/String.h"
#include "support/Vector.h"

class QdCluster;

// Each parser reads from a cursor into a NULL-terminated word vector and
// leaves it on the first word it did not take. Word arrays are NULL-terminated
// copies that the caller frees (each word, then the array).
char** GetStrings(char*** cursor);
char** GetStrings2(char*** cursor, int* count);
char** GetHosts(char*** cursor, int adjust);
char** GetHosts2(char*** cursor, int* count);
int GetProcs(char*** cursor, PROC_ID** out);
int GetProcs2(char*** cursor, PROC_ID** out, int* count);
int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids);
int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* step_count,
                           int* job_count);
void GetClusters(char*** cursor, QdCluster* local, SimpleVector<string>& list);

// Reads the '%' words of -f and -r into bits (room for size entries); -1 when
// any word was refused or there were more words than room.
int GetUserFormatList(char*** cursor, int* bits, int size, int* count);
// Supplied by each listing program: 0 and the category's bit for a new
// category, -1 (bit -1) for an unknown word, -2 (with the bit) for a repeat.
int CheckUserFormat(char* word, int* bits, int index, int* bit);

#endif
