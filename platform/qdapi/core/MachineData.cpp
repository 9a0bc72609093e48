/*
 * Answers a machine query by copying one value of the machine into the caller's variable. The spec
 * selects both the value and the type that out must point to, so the two must agree: nothing here
 * can check the pointer.
 */
#include "core/DataObject.h"
#include "core/Machine.h"
#include "support/Nls.h"

int QdMachine::getData(int spec, void* out) {
    const QdMachineStatus& s = status;
    // Text goes out as a char* made by strdupx, so out must be a char**.
    auto text = [out](const string& v) {
        *static_cast<char**>(out) = strdupx(v.data());
        return 0;
    };
    auto number = [out](int v) {
        *static_cast<int*>(out) = v;
        return 0;
    };
    // Disk and memory sizes are long; passing an int for them would overwrite what lies beside it
    // where long is wider.
    auto big = [out](long v) {
        *static_cast<long*>(out) = v;
        return 0;
    };
    switch (spec) {
    case QD_MachineName:
        return text(getName());
    case QD_MachineStartdState:
        return text(s.startdState);
    case QD_MachineScheddState:
        // Held by the machine object itself, not by its status record.
        return number(scheddState);
    case QD_MachineRunningTasks:
        // The only value written as a double.
        return number(s.runningTasks);
    case QD_MachineLoadAverage:
        *static_cast<double*>(out) = s.measures.loadAvg;
        return 0;
    case QD_MachineKeyboardIdle:
        // Taken from the status record, not from the field of the same name in its measures.
        return number(s.keyboardIdle);
    case QD_MachineArchitecture:
        return text(s.measures.arch);
    case QD_MachineOperatingSystem:
        return text(s.measures.opsys);
    case QD_MachineDisk:
        return big(s.measures.freeDiskKb);
    case QD_MachineTmp:
        return big(s.measures.freeTmpKb);
    case QD_MachineFreeRealMemory:
        return big(s.measures.freeMemoryMb);
    case QD_MachineCustomMetric:
        return number(s.customMetric);
    case QD_MachineMaxStarters:
        // Is -1 for a machine without a startd.
        return number(s.maxStarters);
    case QD_MachineScheddTotalJobs:
        return number(s.totalJobs);
    case QD_MachineScheddRunning:
        return number(s.running);
    case QD_MachineScheddPending:
        return number(s.pending);
    case QD_MachineScheddStarting:
        return number(s.starting);
    case QD_MachineScheddIdle:
        return number(s.idle);
    case QD_MachineScheddUnexpanded:
        return number(s.unexpanded);
    case QD_MachineScheddHeld:
        return number(s.held);
    case QD_MachineScheddRemoved:
        return number(s.removed);
    case QD_MachineScheddRemovePending:
        return number(s.removePending);
    case QD_MachineScheddCompleted:
        return number(s.completed);
    case QD_MachineEnteredCurrentState:
        return number(s.enteredState);
    case QD_MachineTimeStamp:
        return number(s.timeStamp);
    case QD_MachineConfigTimeStamp:
        return number(s.configTime);
    case QD_MachineMachineMode:
        return text(s.machineMode);
    case QD_MachineMasterMachine:
        return number(s.masterMachine);
    default:
        // An unknown spec leaves out untouched.
        return -1;
    }
}
