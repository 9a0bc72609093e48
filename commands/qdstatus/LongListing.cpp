/*
 * Turns one machine object into a flat record of ready-to-print values, then prints that record as
 * a fixed sequence of labelled lines. A record has to come zeroed from NewMachStatusLong before
 * CreateMachStatusLong fills it, because filling frees whatever text each pointer held before.
 * DisplayLongFormat only reads the record, so clamping, default texts and derived states are
 * mostly settled while filling. The record owns its strings and stays printable after the machine
 * object is gone.
 */
#include <cstdlib>
#include <cstring>

#include "QdStatus.h"
#include "api/QdQueryCluster.h"
#include "core/DataObject.h"
#include "core/Machine.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"
#include "support/Nls.h"

// One machine of the long listing; texts are private copies.
struct MACH_STATUS_LONG {
    char* name;
    int running_tasks;
    // Availability is kept as 1 or 0 beside the state text, since both are derived from the same
    // raw state but printed on separate lines.
    int schedd_avail;
    int startd_avail;
    // Derived from the raw startd state together with running_tasks, so it can differ from the
    // text the machine reports.
    char* state;
    char* opsys;
    char* arch;
    char* machine;
    // These stay null after filling and therefore print as blank values.
    char *start, *suspend, *cont, *vacate, *kill;
    char* machine_mode;
    char* machprio;
    char* sysprio;
    long virtual_memory;
    // A time value, like config_time and time_stamp; it is turned into text only when printed.
    int entered_state;
    long disk;
    // Held at 9999 or below.
    int keyboard_idle;
    long tmp;
    double load_avg;
    long free_real_memory;
    long pages_freed, pages_scanned, pages_in, pages_out;
    // The size is per page and the counts are in pages; the printed memory figures are products of
    // the two.
    long large_page_size, large_page_count, free_large_page_count;
    long total_memory;
    // For a machine in state "Drain" the class names go into draining or drained, depending on
    // running_tasks; the other one is an empty string.
    char *configured_classes, *available_classes, *draining_classes, *drained_classes;
    char* pool;
    char* connectivity;
    char* adapters;
    char* features;
    char* consumable_resources;
    // Null when the machine reports no MCMs; rset_type is chosen by the same test, and the two
    // must stay in step.
    char* mcms;
    char* rset_type;
    long memory;
    int max_starters;
    int max_dstg_starters;
    int prestarted_starters;
    int config_time;
    int cpus;
    double speed;
    char* subnet;
    double master_priority;
    int custom_metric;
    int running, pending, starting, idle, unexpanded, held, removed, removed_pending, completed;
    int not_shown;
    int total_jobs;
    char* schedd_state;
    int time_stamp;
    char* running_steps;
    char* reservations;
    int reservation_permitted;
    char* cluster_name;
    char* smt;
    char* provision_node;
};

// The zero fill matters: put() frees the old pointer of a field, and only a null or heap pointer
// may be there on the first fill.
MACH_STATUS_LONG* NewMachStatusLong() {
    auto r = static_cast<MACH_STATUS_LONG*>(std::calloc(1, sizeof(MACH_STATUS_LONG)));
    if (!r) qd_internal_error("NewMachStatusLong");
    return r;
}

// Takes ownership of value, which must be null or come from malloc, and must not be the pointer
// already in field, as that is freed first. Replacing through this function lets one record be
// filled repeatedly without leaking the earlier texts.
static void put(char*& field, char* value) {
    std::free(field);
    field = value;
}

// The separator follows each word, the last one included, so the words "a" and "b" with " " give
// "a b ". An empty list gives an empty heap string, not null. The copy is needed because out dies
// on return.
static char* joined(const Vector<string>& list, const char* after) {
    string out;
    for (const string& w : list)
        out += w + after;
    return strdupx(out.data());
}

// The order of steps counts here: name is read before it is copied to machine, and running_tasks
// before the startd state and the drain lists that depend on it. A null cluster is accepted and
// leaves both priority expressions null.
void CreateMachStatusLong(QdMachine* m, MACH_STATUS_LONG* r, string clusterName,
                          QdClusterInfo* cluster) {
    put(r->name, qdstatus_text(m, QD_MachineName));
    // A second copy rather than a shared pointer, since put() frees each field on its own.
    put(r->machine, strdupx(r->name));
    r->running_tasks = qdstatus_int(m, QD_MachineRunningTasks);
    int schedd = qdstatus_int(m, QD_MachineScheddState);
    // State 7 alone gives 0; any other value gives 1.
    r->schedd_avail = schedd != 7;
    put(r->schedd_state, strdupx(qdstatus_schedd_state(schedd)));
    // The unmodified state is kept apart from r->state because the "Drain" test further down needs
    // the reported word; it is owned here and freed after that test.
    char* raw = qdstatus_text(m, QD_MachineStartdState);
    r->startd_avail = std::strcmp(raw, "Down") != 0;
    put(r->state, qdstatus_startd_state(raw, r->running_tasks));
    put(r->opsys, qdstatus_text(m, QD_MachineOperatingSystem));
    put(r->arch, qdstatus_text(m, QD_MachineArchitecture));
    // No START, SUSPEND, CONTINUE, VACATE or KILL expressions are served.
    for (char** e :
         {&r->start, &r->suspend, &r->cont, &r->vacate, &r->kill, &r->machprio, &r->sysprio})
        put(*e, nullptr);
    // The cluster's priority expressions, where it sets them.
    if (cluster && cluster->sysprio.length()) put(r->sysprio, strdupx(cluster->sysprio.data()));
    if (cluster && cluster->machprio.length()) put(r->machprio, strdupx(cluster->machprio.data()));
    put(r->machine_mode, qdstatus_text(m, QD_MachineMachineMode));
    r->virtual_memory = m->get_swap_space();
    r->entered_state = qdstatus_int(m, QD_MachineEnteredCurrentState);
    qd_get_data(m, QD_MachineDisk, &r->disk);
    int idle = qdstatus_int(m, QD_MachineKeyboardIdle);
    // An idle value of 12000 becomes 9999, while 300 stays 300.
    r->keyboard_idle = idle > 9999 ? 9999 : idle;
    qd_get_data(m, QD_MachineTmp, &r->tmp);
    // Read into a local so that a negative load can be raised to 0 before it reaches the record.
    double load = 0;
    qd_get_data(m, QD_MachineLoadAverage, &load);
    r->load_avg = load < 0 ? 0 : load;
    qd_get_data(m, QD_MachineFreeRealMemory, &r->free_real_memory);
    // A reference into the machine object, so m has to stay alive and unchanged until the last use
    // of ms below.
    const StartdMeasures& ms = m->status.measures;
    r->pages_freed = ms.pagesFreed;
    r->pages_scanned = ms.pagesScanned;
    r->pages_in = ms.pagesIn;
    r->pages_out = ms.pagesOut;
    r->large_page_size = m->get_large_page_size();
    r->large_page_count = m->get_large_page_count();
    r->free_large_page_count = ms.freeLargePages;
    r->total_memory = m->get_total_real_memory();
    r->max_starters = qdstatus_int(m, QD_MachineMaxStarters);

    // The class slots as the central manager counts them.
    put(r->configured_classes, strdupx(m->status.configuredClasses.data()));
    put(r->available_classes, strdupx(m->status.availableClasses.data()));
    // Compares the raw word, not r->state, which has already been adjusted for running tasks.
    bool drain = !std::strcmp(raw, "Drain");
    string classes;
    {
        // Strips the slot counts from the class list. With "small(4) large(2)" the outer split
        // yields "small(4)" and then "large(2)", the inner one cuts each at the bracket, and
        // classes ends as "small large ". Empty names from repeated blanks are skipped.
        string rest = m->status.configuredClasses, piece;
        while (rest.length()) {
            rest.token(piece, rest, " ");
            string name, count;
            piece.token(name, count, "(");
            if (name.length()) classes += name + " ";
        }
    }
    // Tasks still running mean the drain is in progress; with none left it is complete. With 2
    // running tasks the names go to draining_classes and drained_classes is empty; with 0 it is
    // the reverse. Outside "Drain" both are empty.
    put(r->draining_classes, strdupx(drain && r->running_tasks ? classes.data() : ""));
    put(r->drained_classes, strdupx(drain && !r->running_tasks ? classes.data() : ""));
    std::free(raw);

    string pools;
    for (int p : m->get_pool_list())
        pools += string(p) + " ";
    put(r->pool, strdupx(pools.data()));
    put(r->connectivity, strdupx(""));
    put(r->adapters, joined(ms.adapters, " "));
    put(r->features, joined(m->get_feature_list(), " "));
    put(r->consumable_resources, strdupx(m->status.consumables.data()));
    // Null rather than an empty string here, which DisplayLongFormat never shows because it prints
    // the list only for RSET_MCM_AFFINITY.
    put(r->mcms, ms.mcms.size() ? joined(ms.mcms, " ") : nullptr);
    put(r->rset_type, strdupx(ms.mcms.size() ? "RSET_MCM_AFFINITY" : "RSET_NONE"));
    r->memory = m->get_real_memory();
    // The largest value of a 32-bit int, stored as a constant and not read from the machine.
    r->max_dstg_starters = 2147483647;
    r->prestarted_starters = 0;
    // A startd that is down gets 0 instead of a configuration time.
    r->config_time = r->startd_avail ? qdstatus_int(m, QD_MachineConfigTimeStamp) : 0;
    r->cpus = m->get_cpus();
    r->speed = m->get_machine_speed();
    put(r->subnet, strdupx(m->get_subnet()));
    // The flag becomes a floating value because the listing prints it with %f: 1.0 for the master
    // machine, 0.0 otherwise.
    r->master_priority = qdstatus_int(m, QD_MachineMasterMachine) ? 1.0 : 0.0;
    r->custom_metric = qdstatus_int(m, QD_MachineCustomMetric);
    r->running = qdstatus_int(m, QD_MachineScheddRunning);
    r->pending = qdstatus_int(m, QD_MachineScheddPending);
    r->starting = qdstatus_int(m, QD_MachineScheddStarting);
    r->idle = qdstatus_int(m, QD_MachineScheddIdle);
    r->unexpanded = qdstatus_int(m, QD_MachineScheddUnexpanded);
    r->held = qdstatus_int(m, QD_MachineScheddHeld);
    r->removed = qdstatus_int(m, QD_MachineScheddRemoved);
    r->removed_pending = qdstatus_int(m, QD_MachineScheddRemovePending);
    r->completed = qdstatus_int(m, QD_MachineScheddCompleted);
    r->not_shown = -1;
    r->total_jobs = qdstatus_int(m, QD_MachineScheddTotalJobs);
    r->time_stamp = qdstatus_int(m, QD_MachineTimeStamp);
    // Unlike joined(), this puts blanks only between the steps, so the text has no trailing blank.
    string steps;
    for (const string& s : m->status.runningSteps)
        steps += (steps.length() ? " " : "") + s;
    put(r->running_steps, strdupx(steps.data()));
    put(r->reservations, joined(m->status.reservations, " "));
    r->reservation_permitted = m->get_reservation_permitted();
    put(r->cluster_name, strdupx(clusterName.data()));
    put(r->smt, strdupx("Not Supported"));
    int prov = m->get_provision_node();
    // Codes 1 and 2 have their own words; every other value, negative ones too, reads as NONE.
    put(r->provision_node, strdupx(prov == 1 ? "FULL" : prov == 2 ? "SHARE" : "NONE"));
}

// Null texts are legal in the record, but passing null to a %s format is undefined, so text fields
// go through here when printed.
static const char* t(const char* s) {
    return s ? s : "";
}

// Negative values are shown as zero: -1 with "kb" gives "0 kb". Figures that are built without
// this helper keep their sign.
static string unit(long v, const char* u) {
    return string(v < 0 ? 0L : v) + " " + u;
}

static string bytes(long v) {
    string out;
    return AbbreviatedByteFormat2(out, v);
}

// A null record is a valid argument and prints just the separator line. The temporary strings
// whose data() is passed below live until the end of their full statement, so each must be used
// within that one call.
void DisplayLongFormat(MACH_STATUS_LONG* r) {
    if (!r) {
        dprintfx(0x83, 15, 74,
                 "==============================================================================="
                 "\n");
        return;
    }
    // Shared by all the time lines. Each call overwrites it, so no statement may format two times
    // through it.
    char when[128];
    dprintfx(0x83, 15, 8, "Name                = %1$s\n", t(r->name));
    dprintfx(0x83, 15, 9, "Machine             = %1$s\n", t(r->machine));
    dprintfx(0x83, 15, 10, "Arch                = %1$s\n", t(r->arch));
    dprintfx(0x83, 15, 11, "OpSys               = %1$s\n", t(r->opsys));
    dprintfx(0x83, 15, 12, "SYSPRIO             = %1$s\n", t(r->sysprio));
    dprintfx(0x83, 15, 13, "MACHPRIO            = %1$s\n", t(r->machprio));
    dprintfx(0x83, 15, 116, "VirtualMemory       = %1$s\n", unit(r->virtual_memory, "kb").data());
    dprintfx(0x83, 15, 117, "Disk                = %1$s\n", (string(r->disk) + " kb").data());
    dprintfx(0x83, 15, 16, "KeyboardIdle        = %1$d\n", r->keyboard_idle);
    dprintfx(0x83, 15, 118, "Tmp                 = %1$s\n", (string(r->tmp) + " kb").data());
    dprintfx(0x83, 15, 18, "LoadAvg             = %1$f\n", r->load_avg);
    dprintfx(0x83, 15, 19, "ConfiguredClasses   = %1$s\n", t(r->configured_classes));
    dprintfx(0x83, 15, 20, "AvailableClasses    = %1$s\n", t(r->available_classes));
    dprintfx(0x83, 15, 21, "DrainingClasses     = %1$s\n", t(r->draining_classes));
    dprintfx(0x83, 15, 22, "DrainedClasses      = %1$s\n", t(r->drained_classes));
    dprintfx(0x83, 15, 23, "Pool                = %1$s\n", t(r->pool));
    dprintfx(0x83, 15, 92, "FabricConnectivity  = %1$s\n", t(r->connectivity));
    dprintfx(0x83, 15, 24, "Adapter             = %1$s\n", t(r->adapters));
    dprintfx(0x83, 15, 25, "Feature             = %1$s\n", t(r->features));
    dprintfx(0x83, 15, 26, "Max_Starters        = %1$d\n", r->max_starters);
    dprintfx(0x83, 15, 245, "Max_Dstg_Starters   = %1$d\n", r->max_dstg_starters);
    dprintfx(0x83, 15, 131, "Prestarted_Starters = %1$d\n", r->prestarted_starters);
    dprintfx(0x83, 15, 130, "Total Memory        = %1$s\n", unit(r->total_memory, "mb").data());
    dprintfx(0x83, 15, 119, "Memory              = %1$s\n", unit(r->memory, "mb").data());
    dprintfx(0x83, 15, 120, "FreeRealMemory      = %1$s\n",
             (string(r->free_real_memory) + " mb").data());
    // Negative sizes and counts are treated as zero for the products below. For example, 4 pages
    // of 1048576 bytes give 4194304 bytes before abbreviation, while a size of -1 gives 0.
    long size = r->large_page_size < 0 ? 0 : r->large_page_size;
    long count = r->large_page_count < 0 ? 0 : r->large_page_count;
    long free = r->free_large_page_count < 0 ? 0 : r->free_large_page_count;
    // Tests the stored size, so zero and negative both read "undefined", although the two memory
    // lines then still print a zero amount.
    dprintfx(0x83, 15, 127, "LargePageSize       = %1$s\n",
             r->large_page_size <= 0 ? "undefined" : bytes(r->large_page_size).data());
    dprintfx(0x83, 15, 128, "LargePageMemory     = %1$s\n", bytes(count * size).data());
    dprintfx(0x83, 15, 129, "FreeLargePageMemory = %1$s\n", bytes(free * size).data());
    dprintfx(0x83, 15, 121, "PagesFreed          = %1$lld\n", (long long)r->pages_freed);
    dprintfx(0x83, 15, 122, "PagesScanned        = %1$lld\n", (long long)r->pages_scanned);
    dprintfx(0x83, 15, 123, "PagesPagedIn        = %1$lld\n", (long long)r->pages_in);
    dprintfx(0x83, 15, 124, "PagesPagedOut       = %1$lld\n", (long long)r->pages_out);
    dprintfx(0x83, 15, 98, "ConsumableResources = %1$s\n", t(r->consumable_resources));
    dprintfx(0x83, 15, 28, "ConfigTimeStamp     = %1$s\n",
             NLS_Time_r(when, sizeof when, r->config_time));
    dprintfx(0x83, 15, 29, "Cpus                = %1$d\n", r->cpus);
    dprintfx(3, "RSetSupportType     = %s\n", t(r->rset_type));
    // The Mcms line appears only for this type; for RSET_NONE it is left out entirely rather than
    // printed blank.
    if (r->rset_type && !std::strcmp(r->rset_type, "RSET_MCM_AFFINITY")) {
        dprintfx(3, "Mcms                = ");
        dprintfx(3, "%s\n", t(r->mcms));
    }
    dprintfx(0x83, 15, 30, "Speed               = %1$f\n", r->speed);
    dprintfx(0x83, 15, 31, "Subnet              = %1$s\n", t(r->subnet));
    dprintfx(0x83, 15, 32, "MasterMachPriority  = %1$f\n", r->master_priority);
    dprintfx(0x83, 15, 33, "CustomMetric        = %1$d\n", r->custom_metric);
    dprintfx(0x83, 15, 34, "StartdAvail         = %1$d\n", r->startd_avail);
    dprintfx(0x83, 15, 35, "State               = %1$s\n", t(r->state));
    dprintfx(0x83, 15, 36, "EnteredCurrentState = %1$s\n",
             NLS_Time_r(when, sizeof when, r->entered_state));
    dprintfx(0x83, 15, 37, "START               = %1$s\n", t(r->start));
    dprintfx(0x83, 15, 38, "SUSPEND             = %1$s\n", t(r->suspend));
    dprintfx(0x83, 15, 39, "CONTINUE            = %1$s\n", t(r->cont));
    dprintfx(0x83, 15, 40, "VACATE              = %1$s\n", t(r->vacate));
    dprintfx(0x83, 15, 41, "KILL                = %1$s\n", t(r->kill));
    dprintfx(0x83, 15, 82, "Machine Mode        = %1$s\n", t(r->machine_mode));
    dprintfx(0x83, 15, 231, "Running Tasks       = %1$d\n", r->running_tasks);
    dprintfx(0x83, 15, 43, "ScheddAvail         = %1$d\n", r->schedd_avail);
    dprintfx(0x83, 15, 44, "ScheddState         = %1$s\n", t(r->schedd_state));
    dprintfx(0x83, 15, 45, "ScheddRunning       = %1$d\n", r->running);
    dprintfx(0x83, 15, 46, "Pending             = %1$d\n", r->pending);
    dprintfx(0x83, 15, 47, "Starting            = %1$d\n", r->starting);
    dprintfx(0x83, 15, 48, "Idle                = %1$d\n", r->idle);
    dprintfx(0x83, 15, 49, "Unexpanded          = %1$d\n", r->unexpanded);
    dprintfx(0x83, 15, 50, "Held                = %1$d\n", r->held);
    dprintfx(0x83, 15, 51, "Removed             = %1$d\n", r->removed);
    dprintfx(0x83, 15, 52, "RemovedPending      = %1$d\n", r->removed_pending);
    dprintfx(0x83, 15, 53, "Completed           = %1$d\n", r->completed);
    dprintfx(0x83, 15, 54, "TotalJobs           = %1$d\n", r->total_jobs);
    dprintfx(0x83, 15, 132, "Running Steps       = %1$s\n", t(r->running_steps));
    dprintfx(0x83, 15, 133, "ReservationPermitted= %1$s\n", r->reservation_permitted ? "T" : "F");
    dprintfx(0x83, 15, 134, "Reservations        = %1$s\n", t(r->reservations));
    dprintfx(0x83, 15, 211, "SMT                 = %1$s\n", t(r->smt));
    dprintfx(0x83, 15, 253, "ProvisionNode       = %1$s\n", t(r->provision_node));
    dprintfx(0x83, 15, 55, "TimeStamp           = %1$s\n",
             NLS_Time_r(when, sizeof when, r->time_stamp));
}
