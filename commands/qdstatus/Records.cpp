/*
 * Flattens a QdMachine into a MACH_STATUS_SHORT record whose texts it owns, so that the listings
 * can sort and print plain fields. Values are fetched through small helpers that replace a failed
 * read by an empty text or zero, then adjusted for display. Filling a record can also raise a
 * command-wide footnote flag. Records must start zeroed, may be refilled, and are released
 * together with their array at the end of a pass.
 */
#include <cstdlib>
#include <cstring>

#include "QdStatus.h"
#include "api/QdQueryCluster.h"
#include "core/DataObject.h"
#include "core/Machine.h"
#include "support/Nls.h"

// Stays NULL until GetScheduleByResourcesList has run, which also frees the list of the call
// before.
Vector<string>* schedule_by_resources_list = nullptr;
int schedule_by_resources_flag1 = 0;
int resources_from_startd = 0;
int resource_generated = 0;

// The caller frees the result in either case, and never has to test it for NULL.
char* qdstatus_text(QdMachine* m, int spec) {
    char* v = nullptr;
    if (qd_get_data(m, spec, &v) != 0 || !v) return strdupx("");
    return v;
}

// A failed read cannot be told from a real value of 0.
int qdstatus_int(QdMachine* m, int spec) {
    int v = 0;
    return qd_get_data(m, spec, &v) == 0 ? v : 0;
}

const char* qdstatus_schedd_state(int code) {
    switch (code) {
    case 0:
        return "Avail";
    case 1:
        return "Drained";
    case 2:
        return "Draining";
    case 3:
        return "Flushed";
    case 4:
        return "Flushing";
    case 7:
        return "Down";
    default:
        return "Unknown";
    }
}

// Only the exact text "Drain" is reworded: with 2 running tasks it becomes "Draining", with 0
// "Drained". The result is a new text, so the caller still has to free its raw one.
char* qdstatus_startd_state(const char* raw, int running) {
    if (raw && !std::strcmp(raw, "Drain")) return strdupx(running ? "Draining" : "Drained");
    return strdupx(raw ? raw : "");
}

void GetScheduleByResourcesList(QdClusterInfo* cluster) {
    delete schedule_by_resources_list;
    // Made even for a NULL cluster, so that readers can walk the list without a test.
    schedule_by_resources_list = new Vector<string>(0, 5);
    if (cluster)
        for (const string& n : cluster->scheduleByResources)
            schedule_by_resources_list->insert(n);
}

char* qdstatus_mcm_text(QdMachine* m) {
    if (m->status.measures.mcms.size() == 0) return nullptr;
    string out;
    // The newline goes between entries, not after the last one.
    for (const string& n : m->status.measures.mcms)
        out += string(out.length() ? "\n" : "") + "             " + n;
    return strdupx(out.data());
}

// Takes over the value and frees the text it replaces, so the field must hold NULL or an allocated
// text.
static void replace(char*& field, char* value) {
    std::free(field);
    field = value;
}

void CreateMachStatusShort(QdMachine* m, MACH_STATUS_SHORT* r, string clusterName) {
    replace(r->name, qdstatus_text(m, QD_MachineName));
    int schedd = qdstatus_int(m, QD_MachineScheddState);
    // Code 7 is the one shown as "Down"; an unknown code still counts as available.
    r->schedd_avail = schedd != 7;
    replace(r->schedd_state, strdupx(qdstatus_schedd_state(schedd)));
    char* raw = qdstatus_text(m, QD_MachineStartdState);
    r->startd_avail = std::strcmp(raw, "Down") != 0;
    // Read before the state text, which depends on whether tasks are running.
    r->running_tasks = qdstatus_int(m, QD_MachineRunningTasks);
    replace(r->startd_state, qdstatus_startd_state(raw, r->running_tasks));
    std::free(raw);
    r->jobs_in_queue = qdstatus_int(m, QD_MachineScheddTotalJobs);
    int active = 0;
    for (int spec : {QD_MachineScheddRunning, QD_MachineScheddPending, QD_MachineScheddStarting,
                     QD_MachineScheddRemovePending}) {
        int n = qdstatus_int(m, spec);
        // A negative count adds nothing, so it cannot cancel others: 3, -1, 2 and 0 give 5.
        active += n < 0 ? 0 : n;
    }
    r->active = active;
    double load = 0;
    qd_get_data(m, QD_MachineLoadAverage, &load);
    r->load_avg = load < 0 ? 0 : load;
    int idle = qdstatus_int(m, QD_MachineKeyboardIdle);
    // Caps the idle value: 12000 is kept as 9999.
    r->keyboard_idle = idle > 9999 ? 9999 : idle;
    replace(r->arch, qdstatus_text(m, QD_MachineArchitecture));
    replace(r->opsys, qdstatus_text(m, QD_MachineOperatingSystem));
    r->free_swap = m->get_swap_space();
    r->real_memory = m->get_real_memory();
    long disk = 0;
    qd_get_data(m, QD_MachineDisk, &disk);
    r->free_disk = disk;
    r->max_tasks = qdstatus_int(m, QD_MachineMaxStarters);
    r->cpus = m->get_cpus();
    r->custom_metric = qdstatus_int(m, QD_MachineCustomMetric);
    // The central manager gives the consumable-resource text, marks
    // included; the startd the NUMA nodes.
    replace(r->consumable_resources, strdupx(m->status.consumables.data()));
    // Only raised here, never lowered, so one flagged machine is enough for the footnote.
    if (m->status.consumableFlags & 1) schedule_by_resources_flag1 = 1;
    replace(r->cluster_name, strdupx(clusterName.data()));
    replace(r->mcm_text, qdstatus_mcm_text(m));
}

// Frees the texts, the records and the array, so all must be separately allocated. A NULL text,
// such as that of a machine without MCMs, does no harm, but a NULL record would.
void FreeMachStatusShort(MACH_STATUS_SHORT** records, int count) {
    if (!records) return;
    for (int i = 0; i < count; i++) {
        MACH_STATUS_SHORT* r = records[i];
        for (char* text : {r->name, r->schedd_state, r->startd_state, r->arch, r->opsys,
                           r->consumable_resources, r->cluster_name, r->mcm_text})
            std::free(text);
        std::free(r);
    }
    std::free(records);
}

// Orders by architecture, then operating system, then name. The elements sorted are pointers to
// records, hence the double indirection; a key missing on either side is passed over.
int Name_Comp(const void* a, const void* b) {
    const MACH_STATUS_SHORT* x = *static_cast<MACH_STATUS_SHORT* const*>(a);
    const MACH_STATUS_SHORT* y = *static_cast<MACH_STATUS_SHORT* const*>(b);
    if (x->arch && y->arch) {
        int c = strcmpx(x->arch, y->arch);
        if (c) return c;
    }
    if (x->opsys && y->opsys) {
        int c = strcmpx(x->opsys, y->opsys);
        if (c) return c;
    }
    if (x->name && y->name) return strcmpx(x->name, y->name);
    return 0;
}
