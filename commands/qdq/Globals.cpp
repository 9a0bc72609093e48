/*
 * Defines the state that the command's parts share, such as printers, cluster loop, step totals
 * and lists, with its starting values, and small helpers for null-terminated string lists.
 * create_new_list starts a list and add_string_to_list extends it, which it does only for a list
 * that already exists.
 */
#include <cstdlib>
#include <cstring>

#include "CmdUtil.h"
#include "Qdq.h"
#include "support/Nls.h"

string MyName = "qdq";
Printer* null_printer = nullptr;
Printer* out_printer = nullptr;
Printer* severe_printer = nullptr;
nl_catd catd = (nl_catd)-1;
char* LogDir = nullptr;
char* activeCM = nullptr;
int Cmd_Debug = 0;
int W_option = 0;
int X_option = 0;
int query_all_jobs = 1;
int first_trip = 1;
int keep_looping = 1;
SimpleVector<string> cluster_list(0, 5);
int cluster_index = 0;
string cluster_name;
string local_cluster_name;
string env_string;
int query_main = 0;
int schedd_query = 0;
char** Host_List = nullptr;
int Host_List_len = 0;
int scheduler_is_api = 0;
int TotalJobSteps_qdqx = 0, WaitingJobSteps_qdqx = 0, PendingJobSteps_qdqx = 0,
    RunningJobSteps_qdqx = 0, HeldJobSteps_qdqx = 0, PreemptedJobSteps_qdqx = 0;
SimpleVector<QDQ_STATUS_LINE*> query_status_lines(0, 5);
SimpleVector<_qdq_mach*> step_all_machines(0, 5);

const char* qdq_catalog_text(int set, int number, const char* def) {
    // Without an open catalogue the built-in text is used.
    if (catd == (nl_catd)-1) return def;
    return catgets(catd, set, number, def);
}

int size_of_list(void** list) {
    int n = 0;
    if (list)
        while (list[n])
            n++;
    return n;
}

void add_string_to_list(char*** list, char* s) {
    if (!s || !list || !*list) return;
    int n = 0;
    for (; (*list)[n]; n++)
        if (strcmpx((*list)[n], s) == 0) return;
    // Room for the new string and the terminator: three entries grow to five slots. The block may
    // move, so callers must reread their list pointer.
    char** grown = static_cast<char**>(std::realloc(*list, ((size_t)n + 2) * sizeof(char*)));
    if (!grown) OutOfMemory();
    grown[n] = strdupx(s);
    grown[n + 1] = nullptr;
    *list = grown;
}

char** create_new_list(char* s) {
    if (!s) return nullptr;
    char** list = static_cast<char**>(std::calloc(2, sizeof(char*)));
    if (!list) OutOfMemory();
    list[0] = strdupx(s);
    return list;
}
