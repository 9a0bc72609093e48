/*
 * Gathers and prints the summary that follows the machine tables. One table holds the entries of
 * the machine_list, which records then mark as present; the other adds up machines, jobs and tasks
 * by architecture and operating system. The index by_host points at entries of the first table,
 * and cur_len, max_len and first_trip describe the second, so only one table of each kind can be
 * in use at a time. Both must be filled before DisplaySummary runs and freed after it.
 */
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "CmdUtil.h"
#include "QdStatus.h"
#include "api/QdQueryCluster.h"
#include "core/DataObject.h"
#include "core/Machine.h"
#include "model/JobQueryRequest.h"
#include "support/Dprintf.h"
#include "support/Nls.h"

// max_len is the room of the architecture table without its closing NULL, and first_trip tells the
// next append to create that table.
int cur_len = 0, max_len = 128, first_trip = 1;

namespace {

// The entries of the machine_list table by the short name in lower case, in
// table order, so that a record finds its entry without a search of the
// whole table.
std::unordered_map<std::string, std::vector<MACH_STATUS_SUMMARY*>> by_host;

// Callers rely on the zeros: they end the tables with NULL and start flags and counters at 0.
void* zeroed(size_t n, size_t size) {
    void* p = std::calloc(n, size);
    if (!p) OutOfMemory();
    return p;
}

// Entries are stored and looked up under this same key. It only narrows the search, and
// Machine::nameCompare decides the match.
std::string host_key(const char* name) {
    return JobQueryRequest::hostKey(name);
}

} // namespace

// Returns a table closed by a NULL pointer, which the other functions use to find its end. A NULL
// cluster gives an empty table, not NULL.
MACH_STATUS_SUMMARY** CreateMachStatusSummary(QdClusterInfo* cluster) {
    int room = 128, used = 0;
    auto table = static_cast<MACH_STATUS_SUMMARY**>(zeroed(room + 1, sizeof(void*)));
    by_host.clear();
    if (!cluster) return table;
    // Holds pointers into the cluster's own strings, which is enough because the map lives no
    // longer than this call.
    std::unordered_map<std::string, std::vector<const char*>> submit_only;
    for (const string& n : cluster->submitOnly)
        submit_only[host_key(n.data())].push_back(n.data());
    auto listed = [&submit_only](const char* name) {
        auto it = submit_only.find(host_key(name));
        if (it != submit_only.end())
            for (const char* n : it->second)
                if (Machine::nameCompare(n, name) == 0) return true;
        return false;
    };
    for (const string& name : cluster->machineList) {
        auto e = static_cast<MACH_STATUS_SUMMARY*>(zeroed(1, sizeof(MACH_STATUS_SUMMARY)));
        // For a remote cluster the names are taken as given and looked up in its submit-only list.
        // For the local one the configured machine supplies both name and mark, and a name without
        // a configured machine is left out.
        if (cluster_is_remote) {
            e->name = strdupx(name.data());
            e->submit_only = listed(name.data());
        } else {
            QdMachine* m = Machine::find_machine(name.data(), 1);
            if (!m) {
                if (Cmd_Debug)
                    dprintfx(3, "Cannot locate machine %s in configuration file.\n", name.data());
                std::free(e);
                continue;
            }
            e->name = strdupx(m->getName().data());
            e->submit_only = m->get_submit_only() != 0;
        }
        if (used == room) {
            auto grown = static_cast<MACH_STATUS_SUMMARY**>(
                std::realloc(table, (room + 32 + 1) * sizeof(void*)));
            if (!grown) OutOfMemory();
            table = grown;
            // realloc does not clear what it adds. Growing from 128 to 160 gives 161 slots, and
            // the 33 from 128 to 160 are cleared, the last being the new end.
            std::memset(table + room, 0, 33 * sizeof(void*));
            room += 32;
        }
        table[used++] = e;
        // The index keeps the address of the entry, not of its slot, so it stays valid when the
        // table is moved by a later realloc.
        by_host[host_key(e->name)].push_back(e);
    }
    return table;
}

// The index is cleared along with the entries, as it would otherwise hold pointers to freed
// memory.
void FreeMachStatusSummary(MACH_STATUS_SUMMARY** table) {
    if (!table) return;
    by_host.clear();
    for (int i = 0; table[i]; i++) {
        std::free(table[i]->name);
        std::free(table[i]);
    }
    std::free(table);
}

void UpdateMachStatusSummary(MACH_STATUS_SHORT* r, MACH_STATUS_SUMMARY** table,
                             Vector<string>& notOnList) {
    // The index knows only the table made last, so that is the one to pass. Without a table the
    // record goes to the list of machines not on the machine_list.
    auto it = table ? by_host.find(host_key(r->name)) : by_host.end();
    for (size_t i = 0; it != by_host.end() && i < it->second.size(); i++) {
        MACH_STATUS_SUMMARY* e = it->second[i];
        // Different names can share a key, so each candidate is compared in full.
        if (Machine::nameCompare(e->name, r->name) != 0) continue;
        e->present = 1;
        e->schedd_avail = r->schedd_avail;
        e->startd_avail = r->startd_avail;
        e->jobs_in_queue = r->jobs_in_queue;
        e->running_tasks = r->running_tasks;
        return;
    }
    notOnList.insert(string(r->name));
}

// The entry owns a copy of the text, so the caller may drop its own.
static ARCH_OPSYS_SUMMARY* new_entry(const char* text) {
    auto e = static_cast<ARCH_OPSYS_SUMMARY*>(zeroed(1, sizeof(ARCH_OPSYS_SUMMARY)));
    e->text = strdupx(text);
    return e;
}

int AppendToArchOpsysSummary(QdMachine* m, ARCH_OPSYS_SUMMARY*** table) {
    // The first call creates the table and reserves slot 0 for machines that report neither
    // architecture nor operating system.
    if (first_trip) {
        *table = static_cast<ARCH_OPSYS_SUMMARY**>(zeroed(max_len + 1, sizeof(void*)));
        (*table)[0] = new_entry("Unknown Arch");
        cur_len = 1;
        first_trip = 0;
    }
    char* arch = qdstatus_text(m, QD_MachineArchitecture);
    char* opsys = qdstatus_text(m, QD_MachineOperatingSystem);
    int jobs = qdstatus_int(m, QD_MachineScheddTotalJobs);
    int running = qdstatus_int(m, QD_MachineRunningTasks);
    ARCH_OPSYS_SUMMARY* e = nullptr;
    // One of the two is enough for a named entry: an architecture A without an operating system is
    // counted under "A/".
    if (!*arch && !*opsys) {
        e = (*table)[0];
    } else {
        string text = string(arch) + "/" + opsys;
        // Starts at 1, since slot 0 is reached only through the test above.
        for (int i = 1; i < cur_len && !e; i++)
            if (!std::strcmp((*table)[i]->text, text.data())) e = (*table)[i];
        if (!e) {
            // Grows by 32 slots and clears 33, the closing one included, as the machine table
            // does.
            if (cur_len == max_len) {
                auto grown = static_cast<ARCH_OPSYS_SUMMARY**>(
                    std::realloc(*table, (max_len + 32 + 1) * sizeof(void*)));
                if (!grown) OutOfMemory();
                *table = grown;
                std::memset(*table + max_len, 0, 33 * sizeof(void*));
                max_len += 32;
            }
            e = (*table)[cur_len++] = new_entry(text.data());
        }
    }
    // Two machines of one kind with 3 and 4 jobs leave the entry at 2 machines and 7 jobs.
    e->machines++;
    e->jobs += jobs;
    e->running_tasks += running;
    std::free(arch);
    std::free(opsys);
    return 0;
}

// Resetting cur_len and first_trip lets the next append build a new table. max_len is kept, so
// that table starts with the room reached before.
void FreeArchOpsysSummary(ARCH_OPSYS_SUMMARY*** table) {
    if (*table) {
        for (int i = 0; i < cur_len; i++) {
            std::free((*table)[i]->text);
            std::free((*table)[i]);
        }
        std::free(*table);
    }
    *table = nullptr;
    cur_len = 0;
    first_trip = 1;
}

void ProcessClusterSchedulerTypeInfo(QdClusterInfo* cluster) {
    char* type = nullptr;
    // The fallback is an allocated text too, so the value can be printed and freed alike in both
    // cases.
    if (qd_get_data(cluster, QD_ClusterSchedulerType, &type) != 0 || !type) type = strdupx("");
    if (cluster && cluster->coreSpanSupport == 1)
        dprintfx(0x83, 15, 182, "The %1$s scheduler with Core Span support is in use\n\n", type);
    else
        dprintfx(0x83, 15, 126, "The %1$s scheduler is in use\n\n", type);
    std::free(type);
}

// The architecture table is read up to cur_len, so this has to run before FreeArchOpsysSummary
// sets that to 0. Either table may be NULL, which leaves out its lines.
void DisplaySummary(MACH_STATUS_SUMMARY** table, ARCH_OPSYS_SUMMARY** arch,
                    Vector<string>& notOnList, string& clusterName, QdClusterInfo* cluster) {
    int machines = 0, jobs = 0, running = 0;
    for (int i = 0; arch && i < cur_len; i++) {
        ARCH_OPSYS_SUMMARY* e = arch[i];
        // Slot 0 exists even when no machine fell into it, and then it is not shown.
        if (i == 0 && e->machines == 0) continue;
        // The text is padded or cut to exactly 22 characters to keep the columns in line.
        dprintfx(0x83, 15, 232, "%1$-22.22s  %2$5d machines  %3$5d  jobs  %4$5d  running tasks\n",
                 e->text, e->machines, e->jobs, e->running_tasks);
        machines += e->machines;
        jobs += e->jobs;
        running += e->running_tasks;
    }
    dprintfx(0x83, 15, 233,
             "Total Machines          %1$5d machines  %2$5d  jobs  %3$5d  running tasks\n",
             machines, jobs, running);
    NewLine();
    const char* active = activeCM ? activeCM : "";
    // The names are compared letter for letter. The scheduler type is printed only when the
    // defined manager is the active one.
    if (std::strcmp(active, CentralManager.data())) {
        dprintfx(0x83, 33, 104, "The Central Manager is defined on %1$s, but is unusable\n",
                 CentralManager.data());
        dprintfx(0x83, 33, 105, "Alternate Central Manager is serving from %s\n", active);
        NewLine();
    } else {
        dprintfx(0x83, 15, 77, "The Central Manager is defined on %1$s\n\n", active);
        ProcessClusterSchedulerTypeInfo(cluster);
    }
    if (negotiatorIntervalDisabled)
        dprintfx(0x83, 15, 6, "%1$s\n", "Negotiator interval has been disabled.");
    if (clusterName.length() > 0) {
        dprintfx(0x83, 15, 150, "Cluster name is %1$s\n", clusterName.data());
        NewLine();
    }
    if (cluster && cluster->coreSpanSupport == 1) {
        if (cluster->coreSpanActive == 1)
            dprintfx(0x83, 15, 180, "Core Span is present\n");
        else
            dprintfx(0x83, 15, 181, "Core Span is absent\n");
    }
    int submit = 0, absent = 0;
    // Submit-only machines and the active central manager are not reported as absent, even when no
    // record marked them present.
    auto is_absent = [&](MACH_STATUS_SUMMARY* e) {
        return !e->submit_only && !e->present && Machine::nameCompare(e->name, active) != 0;
    };
    // Counted before printing because the headings differ for one and for several machines.
    for (int i = 0; table && table[i]; i++) {
        if (table[i]->submit_only) submit++;
        if (is_absent(table[i])) absent++;
    }
    if (submit) {
        if (submit == 1)
            dprintfx(0x83, 15, 78, "The following machine is marked SUBMIT_ONLY\n");
        else
            dprintfx(0x83, 15, 79, "The following machines are marked SUBMIT_ONLY\n");
        // A count above 0 proves that the table is not NULL, so it is not tested again.
        for (int i = 0; table[i]; i++)
            if (table[i]->submit_only) dprintfx(0x83, 15, 6, "%1$s\n", table[i]->name);
        NewLine();
    }
    if (absent) {
        if (absent == 1)
            dprintfx(0x83, 15, 80, "The following machine is absent\n");
        else
            dprintfx(0x83, 15, 81, "The following %1$d machines are marked absent\n", absent);
        for (int i = 0; table[i]; i++)
            if (is_absent(table[i])) dprintfx(0x83, 15, 6, "%1$s\n", table[i]->name);
        NewLine();
    } else {
        dprintfx(0x83, 15, 2, "All machines on the machine_list are present.\n");
    }
    // The remaining lines concern only machines that answered without being on the machine_list.
    if (notOnList.size() == 0) return;
    NewLine();
    if (notOnList.size() == 1)
        dprintfx(0x83, 15, 83, "The following machine is present, but not on the machine_list.\n");
    else
        dprintfx(0x83, 15, 84,
                 "The following %1$d machines are present, but not on the machine_list.\n",
                 notOnList.size());
    for (const string& n : notOnList)
        dprintfx(0x83, 15, 6, "%1$s\n", n.data());
}
