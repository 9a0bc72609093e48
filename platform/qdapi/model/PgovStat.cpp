/*
 * Routes the statistics, passing the 64-bit members through local longs that are stored back only
 * after the whole record has gone through.
 */
#include "model/PgovStat.h"

#include "support/QdStream.h"

int PgovStat::route(QdStream& s) {
    long cpu = cpuTotal, hwm = realMemoryHighWater, vm = virtualMemorySnapshot,
         vmHwm = virtualMemoryHighWater;
    if (!(s.route(cpu) && s.route(cpuSnapshot) && s.route(realMemorySnapshot) && s.route(hwm) &&
          s.route(vm) && s.route(vmHwm) && s.route(largePageSnapshot)))
        return 0;
    cpuTotal = cpu;
    realMemoryHighWater = hwm;
    virtualMemorySnapshot = vm;
    virtualMemoryHighWater = vmHwm;
    return 1;
}
