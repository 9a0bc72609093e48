#ifndef QD_MACHINESTATUS_H
#define QD_MACHINESTATUS_H

#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// What a startd measures of its machine and reports to the central
// manager with its slots and steps (StartdState, StepTx.h).
struct StartdMeasures {
    double loadAvg = 0;    // one-minute load average
    long realMemoryMb = 0; // physical memory
    long freeMemoryMb = 0; // physical memory not in use
    long freeSwapKb = 0;   // swap space not in use
    long freeDiskKb = 0;   // free space in the execute directory
    long freeTmpKb = 0;    // free space in /tmp
    int cpus = 0;          // processors online
    string arch, opsys;    // as the kernel names them
    int keyboardIdle = 0;  // seconds, as the keyboard daemon reports it
    // The network adapters (QdHostAdapter::description) and the NUMA
    // nodes (startd/HostData.h), large pages and paging counters.
    Vector<string> adapters, mcms;
    long largePageSize = 0, largePages = 0, freeLargePages = 0;
    long pagesIn = 0, pagesOut = 0, pagesScanned = 0, pagesFreed = 0;
    int route(QdStream& s);
};

// What the central manager knows of one machine beyond its name and the
// state of its schedd: its configuration, what its startd reported and the
// jobs its schedd keeps. A machine query with QF_MACHINE_STATUS
// (model/MachineQueryRequest.h) carries it for each machine.
struct QdMachineStatus {
    // "Idle", "Running" (some slots in use), "Busy" (all in use), "Drain"
    // (drained by the administrator), "Down" (no answer), "None" (no startd
    // is configured there).
    string startdState = "Down";
    int runningTasks = 0;
    int maxStarters = -1; // the startd's slots; -1 without a startd
    StartdMeasures measures;
    Vector<string> runningSteps;
    // From the machine's stanza.
    Vector<string> features;
    Vector<int> pools;
    string machineMode;
    double speed = 1.0;
    int customMetric = 0;
    int keyboardIdle = 0; // seconds since keyboard or mouse activity
    int submitOnly = 0;
    int masterMachine = 0;
    string subnet;
    // Seconds since the epoch: since when the startd is in its state, when
    // the central manager made this record.
    int enteredState = 0;
    int timeStamp = 0;
    int configTime = 0;
    // The jobs of the machine's schedd: all, and those of their steps in
    // each state that the listings count.
    int totalJobs = 0;
    // What the scheduler counts of the machine: its class slots as
    // "name(count) ..." (configured, and free now), its consumable
    // resources as "name(available,total) ..." with the marks of
    // consumableFlags (1 a resource not scheduled by), whether reservations
    // may hold it and the reservations that hold it.
    string configuredClasses, availableClasses, consumables;
    int consumableFlags = 0;
    int reservationPermitted = 0;
    Vector<string> reservations;
    int running = 0, pending = 0, starting = 0, idle = 0, unexpanded = 0, held = 0, removed = 0,
        removePending = 0, completed = 0;
    int route(QdStream& s);
};

class Stanza;
// What a machine's stanza says of it (NULL: nothing): feature, pool_list,
// machine_mode, speed, custom_metric, submit_only.
void qd_configured_status(const Stanza* stanza, QdMachineStatus& out);

#endif
