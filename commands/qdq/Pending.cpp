// Stand-ins for the listings that are not built yet. qdq refuses the options
// that select them (qdq_unavailable_listing) before it asks any daemon, so
// none of these runs. Whoever builds a listing removes its stand-in here and
// its entry below.
#include "Listings.h"
#include "Qdq.h"

void Display_F_Format(int, QDQ_STEP*, int*, int) {}
void Display_R_Format(QDQ_STEP*, int*, int) {}
void DisplayStepLong(int, QDQ_STEP*, int, Job*) {}
void DisplayStepPmpt(int, QDQ_STEP*, int) {}
void DisplayUsersJCF(Job*) {}
SCHEDD_RECORD** CreateScheddRecords(char**, char**, char**, char**) {
    return nullptr;
}
int getActiveScheddList(Vector<string>&) {
    return -1;
}
int ConsumableResourcesEnforced() {
    return 0;
}
void ProcessPgovStat(char**, char**) {}
void ProcessJobsForPgovStat(QdQueryJobs*) {}
void Process_QDQDS_Query(char**, int, char**, int, int) {}

const char* qdq_unavailable_listing(int query_type, int display_type) {
    switch (query_type) {
    case QDQ_QUERY_SCHEDD:
        return "-x";
    case QDQ_QUERY_DIAGNOSIS:
        return "-s";
    case QDQ_QUERY_WORKLOAD:
        return "-w";
    case QDQ_QUERY_PREEMPT:
        return "-p";
    default:
        break;
    }
    switch (display_type) {
    case QDQ_DISPLAY_LONG:
        return "-l";
    case QDQ_DISPLAY_USER_FORMAT:
        return "-f";
    case QDQ_DISPLAY_RAW:
        return "-r";
    case QDQ_DISPLAY_JCF:
        return "-d";
    default:
        return nullptr;
    }
}
