#ifndef QD_DATAOBJECT_H
#define QD_DATAOBJECT_H

#include "support/QdData.h"

// The values of a query's objects that qd_get_data reads by number. out
// points at what the value's kind needs: int, long, double, or char* (a
// new text that the caller frees).
enum QdDataSpecification {
    QD_MachineName = 1200,            // char*
    QD_MachineStartdState = 1201,     // char*: Idle, Running, Busy, Drain, Down, None
    QD_MachineScheddState = 1202,     // int: QdScheddState
    QD_MachineRunningTasks = 1203,    // int
    QD_MachineLoadAverage = 1204,     // double
    QD_MachineKeyboardIdle = 1205,    // int: seconds
    QD_MachineArchitecture = 1206,    // char*
    QD_MachineOperatingSystem = 1207, // char*
    QD_MachineDisk = 1208,            // long: free kilobytes in the execute directory
    QD_MachineTmp = 1209,             // long: free kilobytes in /tmp
    QD_MachineFreeRealMemory = 1210,  // long: megabytes
    QD_MachineCustomMetric = 1211,    // int
    QD_MachineMaxStarters = 1212,     // int: -1 without a startd
    QD_MachineScheddTotalJobs = 1213, // int
    QD_MachineScheddRunning = 1214,   // int: steps in each state
    QD_MachineScheddPending = 1215,
    QD_MachineScheddStarting = 1216,
    QD_MachineScheddIdle = 1217,
    QD_MachineScheddUnexpanded = 1218,
    QD_MachineScheddHeld = 1219,
    QD_MachineScheddRemoved = 1220,
    QD_MachineScheddRemovePending = 1221,
    QD_MachineScheddCompleted = 1222,
    QD_MachineEnteredCurrentState = 1223, // int: seconds since the epoch
    QD_MachineTimeStamp = 1224,           // int
    QD_MachineConfigTimeStamp = 1225,     // int
    QD_MachineMachineMode = 1226,         // char*
    QD_MachineMasterMachine = 1227,       // int: 1 the machine is the primary central manager
    QD_ClusterSchedulerType = 2809,       // char*
};

#endif
