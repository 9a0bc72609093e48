// -x: the schedds to ask, and which of the user's identifiers each holds.
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CmdUtil.h"
#include "Cycles.h"
#include "Listings.h"
#include "Options.h"
#include "Qdq.h"
#include "api/QdQueryJobs.h"
#include "api/QdQueryMachines.h"
#include "core/CentralManager.h"
#include "core/Machine.h"
#include "model/Job.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"
#include "support/QdError.h"
#include "support/QdGetOpt.h"

namespace {

// Ends the command, so callers need no error path after it; a null host prints as an empty name.
void receive_error(const char* host) {
    dprintfx(0x83, 15, 112,
             "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host "
             "%3$s.\n",
             MyName.data(), "Quend_negotiator", host ? host : "");
    qdq_exit(1);
}

// "host.jobid" as the library compares it: the host's first label in lower
// case, then the number.
std::string job_key(const char* id) {
    std::string t = id ? id : "";
    // The split is at the last dot because the host may contain dots itself:
    // "NodeA.example.com.12" gives "nodea.12". An id without a dot is its own key.
    size_t dot = t.rfind('.');
    if (dot == std::string::npos) return t;
    return JobQueryRequest::hostKey(t.substr(0, dot).c_str()) + t.substr(dot);
}

// The records as they are built: the identifiers of each schedd once, in
// the order given.
struct Pending {
    std::string host;
    std::vector<std::string> job_ids, step_ids;
    std::unordered_set<std::string> seen_jobs, seen_steps;
};

// No words give NULL rather than an empty array, so a record shows by a null list that it has no
// ids of that kind.
char** word_array(const std::vector<std::string>& words) {
    if (words.empty()) return nullptr;
    char** list = static_cast<char**>(std::calloc(words.size() + 1, sizeof(char*)));
    if (!list) OutOfMemory();
    for (size_t i = 0; i < words.size(); i++)
        list[i] = strdupx(words[i].c_str());
    return list;
}

// The extra zeroed slot keeps the array NULL-ended even when all slots are filled.
SCHEDD_RECORD** alloc_records(size_t slots) {
    SCHEDD_RECORD** records =
        static_cast<SCHEDD_RECORD**>(std::calloc(slots + 1, sizeof(SCHEDD_RECORD*)));
    if (!records) OutOfMemory();
    return records;
}

// The record copies the host but takes over both lists, which FreeScheddRecords later frees with
// it.
SCHEDD_RECORD* new_record(const char* host, char** job_ids, char** step_ids) {
    SCHEDD_RECORD* r = static_cast<SCHEDD_RECORD*>(std::calloc(1, sizeof(SCHEDD_RECORD)));
    if (!r) OutOfMemory();
    r->host = strdupx(host);
    r->job_ids = job_ids;
    r->step_ids = step_ids;
    return r;
}

} // namespace

// Without ids, each host gets a record with null lists. With ids, the hosts are ignored: the
// central manager is asked for the jobs, and the ids are grouped by the schedd that holds them.
// The result goes to FreeScheddRecords.
SCHEDD_RECORD** CreateScheddRecords(char** job_ids, char** step_ids, char** hosts, char**) {
    int job_count = size_of_list((void**)job_ids), step_count = size_of_list((void**)step_ids);
    if (job_count == 0 && step_count == 0) {
        SCHEDD_RECORD** records = alloc_records((size_t)size_of_list((void**)hosts));
        for (int i = 0; hosts && hosts[i]; i++)
            records[i] = new_record(hosts[i], nullptr, nullptr);
        return records;
    }

    // Which schedd holds each job: the negotiator knows.
    QdQueryJobs* query = qdq_new_query();
    if (job_count > 0) query->setRequest(QF_JOB_IDS, job_ids, 0, 0);
    if (step_count > 0) query->setRequest(QF_STEP_IDS, step_ids, 0, 0);
    int count = 0, rc = 0;
    Job* job = query->getObjs(QD_DAEMON_CENTRAL_MANAGER, nullptr, &count, &rc);
    // An answer of no jobs is not an error: the map stays empty, no id is placed and the returned
    // list has no records.
    if (!job && rc < 0 && rc != QD_QUERY_NOTHING) receive_error(qd_last_central_manager().data());
    std::unordered_map<std::string, std::string> schedd_of; // job key -> schedd host
    for (; job; job = query->nextObj())
        schedd_of.emplace(job_key(job->id().data()), job->scheddHost.data());
    // The map holds its own copies of the keys and hosts, so the query and its jobs can go.
    delete query;

    std::vector<Pending> pending;
    // Holds indexes into pending, not pointers, because push_back may move the elements.
    std::unordered_map<std::string, size_t> by_host;
    auto place = [&](const char* id, const std::string& key, bool step) {
        auto found = schedd_of.find(key);
        if (found == schedd_of.end()) return; // a job the negotiator does not know
        // pending.size() is the index a new entry is about to get. For a schedd already seen,
        // emplace changes nothing and returns the earlier index, so ids 1 and 3 on one schedd
        // share an entry even with id 2 on another between them.
        auto [at, fresh] = by_host.emplace(found->second, pending.size());
        if (fresh) pending.push_back(Pending{found->second, {}, {}, {}, {}});
        Pending& p = pending[at->second];
        if (step) {
            // Duplicates are judged by the id as given, not by its key; the set filters them while
            // the vector keeps the order.
            if (p.seen_steps.insert(id).second) p.step_ids.push_back(id);
        } else if (p.seen_jobs.insert(id).second) {
            p.job_ids.push_back(id);
        }
    };
    for (int i = 0; job_ids && job_ids[i]; i++)
        place(job_ids[i], job_key(job_ids[i]), false);
    for (int i = 0; step_ids && step_ids[i]; i++) {
        // The map is keyed by job, so the step number has to go before the lookup; the record
        // still gets the full step id.
        string key = step_ids[i];
        key.strtrunc('.');
        place(step_ids[i], job_key(key.data()), true);
    }

    // Each id adds at most one schedd, so the id count is enough room: three jobs and one step on
    // two schedds use two of four slots, and the zeroed rest ends the list.
    SCHEDD_RECORD** records = alloc_records((size_t)job_count + (size_t)step_count);
    for (size_t i = 0; i < pending.size(); i++)
        records[i] = new_record(pending[i].host.c_str(), word_array(pending[i].job_ids),
                                word_array(pending[i].step_ids));
    return records;
}

// Stops at the first NULL slot, and a null array is accepted.
void FreeScheddRecords(SCHEDD_RECORD** records) {
    for (SCHEDD_RECORD** r = records; r && *r; r++) {
        std::free((*r)->host);
        QdGetOpt::freelist(&(*r)->job_ids);
        QdGetOpt::freelist(&(*r)->step_ids);
        std::free(*r);
    }
    std::free(records);
}

// Adds to names without clearing it, and returns its whole size. Returns -1 when the query finds
// nothing and 0 when no machine comes back without an error.
int getActiveScheddList(Vector<string>& names) {
    QdQueryMachines* query = nullptr;
    try {
        query = new QdQueryMachines;
    } catch (QdError* e) {
        // The error is thrown as a pointer, so the handler owns it and deletes it before the exit.
        e->explain(1);
        delete e;
        qdq_exit(1);
    }
    int r = query->setRequest(QF_ALL, nullptr, 0, 0);
    if (r < 0) {
        delete query;
        if (Cmd_Debug) dprintfx(3, "QdQueryMachines::setRequest() failed. error code = %d\n", r);
        InternalErrors();
    }
    int count = 0, rc = 0;
    QdMachine* m = query->getObjs(QD_DAEMON_CENTRAL_MANAGER, activeCM, &count, &rc);
    if (!m) {
        if (rc < 0 && rc != QD_QUERY_NOTHING) receive_error(activeCM);
        delete query;
        return rc == QD_QUERY_NOTHING ? -1 : 0;
    }
    for (int i = 0; i < count && m; i++, m = query->nextObj())
        if (m->scheddState != QD_SCHEDD_DOWN) names.insert(m->getName());
    query->freeObjs();
    delete query;
    return names.size();
}
