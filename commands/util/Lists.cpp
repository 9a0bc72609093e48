/*
 * Turns runs of command-line words into arrays of words, host names or job identifiers, and into a
 * list of cluster names. collect and procs do the reading for the Get functions that return
 * arrays; both build their result in a Growing array and move the caller's cursor past a word once
 * it is stored. CreateSteplistJoblist2 then splits the identifiers into step names and job names.
 * When memory runs out, these builders print a message, free what they had and return null or 0.
 */
#include "Lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/Config.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdData.h"

namespace {

const int FIRST = 128, STEP = 32;

// A NULL-terminated array that grows by STEP entries when full.
template <class T> struct Growing {
    // room + 1 slots are allocated and the unused ones are zero, so a zeroed entry ends the array:
    // a NULL word, or a PROC_ID with cluster 0. T has to be copyable by bytes, since realloc moves
    // the entries.
    T* items = nullptr;
    int used = 0, room = 0;

    bool start() {
        items = (T*)std::calloc(FIRST + 1, sizeof(T));
        room = FIRST;
        return items != nullptr;
    }
    // The 128th entry makes used equal to room, so 161 slots are asked for, slots 128 to 160 are
    // zeroed and room becomes 160. When realloc fails, x is already stored and the old array still
    // ends in its spare slot, so the caller frees x with the array.
    bool add(const T& x) {
        items[used++] = x;
        if (used < room) return true;
        T* p = (T*)std::realloc(items, (size_t)(room + STEP + 1) * sizeof(T));
        if (!p) return false;
        std::memset(p + room, 0, (STEP + 1) * sizeof(T));
        items = p;
        room += STEP;
        return true;
    }
};

bool at_end(char*** cursor) {
    return !cursor || !*cursor || !**cursor;
}
bool is_option(const char* w) {
    return w[0] == '-';
}

void free_words(char** w) {
    free_strings(w);
}

// No word at the cursor gives nullptr, but an option word there gives an array whose first entry
// is NULL, the case that WordList::dropIfEmpty handles.
char** collect(char*** cursor, int* count, bool hosts, bool adjust) {
    if (count) *count = 0;
    if (at_end(cursor)) return nullptr;
    Growing<char*> a;
    if (!a.start()) {
        qd_no_memory_message();
        return nullptr;
    }
    while (**cursor && !is_option(**cursor)) {
        char* copy;
        if (hosts) {
            string h(**cursor);
            if (adjust) adjustHostName(h);
            copy = strdup(h.data());
        } else {
            copy = strdup(**cursor);
        }
        if (!copy || !a.add(copy)) { // a stored copy is freed with the array
            free_words(a.items);
            qd_no_memory_message();
            if (count) *count = 0;
            return nullptr;
        }
        (*cursor)++;
    }
    if (count) *count = a.used;
    return a.items;
}

// Unlike collect, it returns 1 and a terminated array even when there is no word to take. Without
// stop_at_option a word that begins with '-' has to convert as well. On failure *out stays null
// and the cursor stays on the word that failed.
int procs(char*** cursor, PROC_ID** out, int* count, bool stop_at_option) {
    *out = nullptr;
    if (count) *count = 0;
    Growing<PROC_ID> a;
    if (!a.start()) {
        qd_no_memory_message();
        return 0;
    }
    auto fail = [&]() {
        for (int i = 0; i < a.used; i++)
            std::free(a.items[i].from_host);
        std::free(a.items);
        return 0;
    };
    while (!at_end(cursor)) {
        char* word = **cursor;
        if (stop_at_option && is_option(word)) break;
        // Cuts the caller's own word at the '@': "node1.12.0@east" is converted, and shown in the
        // message, as "node1.12.0".
        if (stop_at_option)
            if (char* at = std::strchr(word, '@')) *at = '\0';
        PROC_ID* id = ConvertToProcId(word);
        if (!id) {
            dprintfx(0x83, 12, 8,
                     "%1$s: 2512-232 The format of character string specified \"%2$s\" is not "
                     "valid for a Quendar job or job step.\n",
                     qd_program_name(), word);
            return fail();
        }
        PROC_ID copy = *id;
        std::free(id);
        if (!a.add(copy)) { // the copy is in the array, fail() frees it
            qd_no_memory_message();
            return fail();
        }
        (*cursor)++;
    }
    *out = a.items;
    if (count) *count = a.used;
    return 1;
}

} // namespace

char** GetStrings(char*** cursor) {
    return collect(cursor, nullptr, false, false);
}
char** GetStrings2(char*** cursor, int* count) {
    return collect(cursor, count, false, false);
}
char** GetHosts(char*** cursor, int adjust) {
    return collect(cursor, nullptr, true, adjust == 1);
}
char** GetHosts2(char*** cursor, int* count) {
    return collect(cursor, count, true, true);
}

int GetProcs(char*** cursor, PROC_ID** out) {
    return procs(cursor, out, nullptr, false);
}
int GetProcs2(char*** cursor, PROC_ID** out, int* count) {
    return procs(cursor, out, count, true);
}

// Returns 0 both without identifiers and when memory runs out, with *steps and *jobs null. On
// success both are arrays, though either may be empty.
int CreateSteplistJoblist2(char*** steps, char*** jobs, PROC_ID* ids, int* step_count,
                           int* job_count) {
    *steps = *jobs = nullptr;
    if (step_count) *step_count = 0;
    if (job_count) *job_count = 0;
    if (!ids || ids[0].cluster == 0) return 0;
    Growing<char*> s, j;
    if (!s.start() || !j.start()) {
        std::free(s.items);
        std::free(j.items);
        qd_no_memory_message();
        return 0;
    }
    for (PROC_ID* id = ids; id->cluster != 0; id++) {
        if (id->cluster < 0 || !id->from_host || std::strlen(id->from_host) >= 256 || id->proc < -1)
            continue;
        char name[256 + 2 * 12 + 2];
        // proc -1 stands for the whole job: host node1 with cluster 12 gives "node1.12" in jobs,
        // while proc 3 gives "node1.12.3" in steps.
        bool whole = id->proc == -1;
        if (whole)
            std::snprintf(name, sizeof name, "%s.%d", id->from_host, id->cluster);
        else
            std::snprintf(name, sizeof name, "%s.%d.%d", id->from_host, id->cluster, id->proc);
        char* copy = strdup(name);
        if (!copy || !(whole ? j : s).add(copy)) {
            free_words(s.items);
            free_words(j.items);
            qd_no_memory_message();
            return 0;
        }
    }
    *steps = s.items;
    *jobs = j.items;
    if (step_count) *step_count = s.used;
    if (job_count) *job_count = j.used;
    return 1;
}

int CreateSteplistJoblist(char*** steps, char*** jobs, PROC_ID* ids) {
    return CreateSteplistJoblist2(steps, jobs, ids, nullptr, nullptr);
}

static void add_cluster(SimpleVector<string>& list, const string& name) {
    if (!list.find(name)) list.insert(name);
}

void GetClusters(char*** cursor, QdCluster* local, SimpleVector<string>& list) {
    while (!at_end(cursor) && !is_option(**cursor)) {
        string word(**cursor);
        word.strip();
        if (word == "any") {
            dprintfx(1,
                     "The reserved word \"%1$s\" is not a valid value for -X for this command.\n",
                     "any");
            std::exit(1);
        }
        // The local cluster goes in first, then the remotes that pass both tests: with east local,
        // west passing and north unreachable, the list gets east and west. Without a multicluster
        // "all" adds nothing.
        if (word == "all") {
            QdMCluster* mc = local && local->multiclusterFlag() ? local->getMCluster() : nullptr;
            if (mc) {
                add_cluster(list, mc->clusterName());
                for (const QdRemoteCluster& r : mc->remotes())
                    if (r.hasInboundSchedds() && r.reachableFrom(mc->local()))
                        add_cluster(list, r.name);
                mc->rel_ref(nullptr);
            }
        } else {
            add_cluster(list, word);
        }
        (*cursor)++;
    }
}
