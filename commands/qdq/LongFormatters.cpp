// Text builders and printers of the long listing: usage blocks, networks,
// CPUs, task instances, adapter requirements and the allocated-host tree.
#include <cstring>
#include <string>
#include <vector>

#include "LongListing.h"
#include "Qdq.h"
#include "StepStatus.h"
#include "model/AdapterReq.h"
#include "model/Step.h"
#include "support/Dprintf.h"
#include "support/FormatUtil.h"

// Prints the usage blocks and the tree of allocated hosts, and builds the network, CPU, task
// instance and adapter texts that the long listing puts into its lines. The two usage printers
// share one routine and differ just in the labels they hand it. The text builders either write
// into a string the caller owns or return static storage. The tree walk gets no host list as an
// argument: it reads step_all_machines and hic_fan_out, so a caller must fill the one and set the
// other first.
int hic_fan_out = 0;

namespace {

const char* message(int set, int number, const char* def) {
    return qdq_catalog_text(set, number, def);
}

// The lines of one usage block.
struct UsageLines {
    const char* user;
    const char* system;
    const char* total;
    // Paired by position with the counters array in display_rusage, so labels and values must keep
    // the same order, maxrss first and nivcsw last.
    const char* counters[14];
};

// Each label is itself the format string. A catalog text must therefore fit the arguments passed
// here: a string and an int for the times, a long long for the counters.
void display_rusage(const rusage64* u, const UsageLines& l) {
    dprintfx(3, l.user, format_time((double)u->ru_utime_sec), (int)u->ru_utime_usec);
    dprintfx(3, l.system, format_time((double)u->ru_stime_sec), (int)u->ru_stime_usec);
    // The parts are added as the 32-bit values they were recorded in.
    int usec = (int)u->ru_utime_usec + (int)u->ru_stime_usec;
    int sec = (int)u->ru_utime_sec + (int)u->ru_stime_sec;
    // Two parts below a million add up to at most 1999998, so one carry is enough: 1 s 700000 and
    // 2 s 600000 give 3 s 1300000, shown as 4 s 300000.
    if (usec > 999999) {
        usec -= 1000000;
        sec += 1;
    }
    dprintfx(3, l.total, format_time((double)sec), usec);
    const long counters[14] = {u->ru_maxrss,  u->ru_ixrss,  u->ru_idrss,  u->ru_isrss,
                               u->ru_minflt,  u->ru_majflt, u->ru_nswap,  u->ru_inblock,
                               u->ru_oublock, u->ru_msgsnd, u->ru_msgrcv, u->ru_nsignals,
                               u->ru_nvcsw,   u->ru_nivcsw};
    // The cast keeps the argument in step with the %lld of the labels also where long is narrower.
    for (int i = 0; i < 14; i++)
        dprintfx(3, l.counters[i], (long long)counters[i]);
}

} // namespace

void display_rusage_starter(rusage64* u) {
    if (!u) return;
    display_rusage(u, {message(14, 504, "  Starter User Time: %1$s.%2$6.6d\n"),
                       message(14, 505, "Starter System Time: %1$s.%2$6.6d\n"),
                       message(14, 506, " Starter Total Time: %1$s.%2$6.6d\n"),
                       {message(14, 455, "     Starter maxrss: %1$lld\n"),
                        message(14, 456, "      Starter ixrss: %1$lld\n"),
                        message(14, 457, "      Starter idrss: %1$lld\n"),
                        message(14, 458, "      Starter isrss: %1$lld\n"),
                        message(14, 459, "     Starter minflt: %1$lld\n"),
                        message(14, 460, "     Starter majflt: %1$lld\n"),
                        message(14, 461, "      Starter nswap: %1$lld\n"),
                        message(14, 462, "    Starter inblock: %1$lld\n"),
                        message(14, 463, "    Starter oublock: %1$lld\n"),
                        message(14, 464, "     Starter msgsnd: %1$lld\n"),
                        message(14, 465, "     Starter msgrcv: %1$lld\n"),
                        message(14, 466, "   Starter nsignals: %1$lld\n"),
                        message(14, 467, "      Starter nvcsw: %1$lld\n"),
                        message(14, 468, "     Starter nivcsw: %1$lld\n")}});
}

// A null record prints no block at all, not even the labels.
void display_rusage_step(rusage64* u) {
    if (!u) return;
    display_rusage(u, {message(14, 507, "     Step User Time: %1$s.%2$6.6d\n"),
                       message(14, 508, "   Step System Time: %1$s.%2$6.6d\n"),
                       message(14, 509, "    Step Total Time: %1$s.%2$6.6d\n"),
                       {message(14, 469, "        Step maxrss: %1$lld\n"),
                        message(14, 470, "         Step ixrss: %1$lld\n"),
                        message(14, 471, "         Step idrss: %1$lld\n"),
                        message(14, 472, "         Step isrss: %1$lld\n"),
                        message(14, 473, "        Step minflt: %1$lld\n"),
                        message(14, 474, "        Step majflt: %1$lld\n"),
                        message(14, 475, "         Step nswap: %1$lld\n"),
                        message(14, 476, "       Step inblock: %1$lld\n"),
                        message(14, 477, "       Step oublock: %1$lld\n"),
                        message(14, 478, "        Step msgsnd: %1$lld\n"),
                        message(14, 479, "        Step msgrcv: %1$lld\n"),
                        message(14, 480, "      Step nsignals: %1$lld\n"),
                        message(14, 481, "         Step nvcsw: %1$lld\n"),
                        message(14, 482, "        Step nivcsw: %1$lld\n")}});
}

// Starts by clearing out, so a null step gives an empty text. An entry with id 5, instance 2, name
// sn0, protocol 0, window 1 and memory 64 reads "5(2,sn0,US,1,64)," and a newline; the last entry
// keeps its comma and newline too.
string& FormatNetworkUsage(Step* step, string& out) {
    out.clear();
    if (!step) return out;
    auto num = [&out](unsigned long v) { out += std::to_string(v).c_str(); };
    bool first = true;
    for (const NetworkUsage& n : step->networkUsages) {
        // Later entries line up under the first in the long listing.
        if (!first) out += "                     ";
        first = false;
        // num prints unsigned values, so the marker for a missing id needs a branch of its own to
        // show as -1.
        if (n.networkId == NetworkUsage::NO_ID)
            out += "-1";
        else
            num(n.networkId);
        out += "(";
        num(n.instance);
        out += ",";
        out += n.name;
        out += n.protocol == 0 ? ",US," : ",IP,";
        num(n.window);
        out += ",";
        num(n.memory);
        out += "),\n";
    }
    return out;
}

// Appends without clearing, so callers pass an empty string. The comma goes before each entry:
// CPUs "0" and "1" give ",0,1", and a null entry leaves its comma alone.
string& FormatCpuList(_qdq_task_cpu** cpus, int count, string& out) {
    if (!cpus) return out;
    for (int i = 0; i < count; i++) {
        out += ",";
        if (cpus[i] && cpus[i]->cpu_text) out += cpus[i]->cpu_text;
    }
    return out;
}

// Gives host, task id and CPUs split by colons: host n1.dom, task 3 and CPUs 0 and 1 give
// "n1:3:,0,1". A null instance gives "", a missing host name "null".
const char* FormatTaskInstance(_qdq_task_inst* inst) {
    static string text;
    text.clear();
    if (!inst) return text.data();
    if (!inst->mach || !inst->mach->name || !*inst->mach->name) {
        text += "null";
    } else {
        std::string name = inst->mach->name;
        name = name.substr(0, name.find('.'));
        // A short name of 48 characters stays whole; from 49 on it becomes its first 47 and a "-",
        // which is 48 again.
        if (name.size() >= 49) name = name.substr(0, 47) + "-";
        text += name.c_str();
    }
    text += ":";
    text += std::to_string(inst->task_id).c_str();
    text += ":";
    if (inst->cpus) {
        string cpus;
        text += FormatCpuList(inst->cpus, inst->cpu_count, cpus);
    }
    return text.data();
}

char* FormatAdapterReqList(_qdq_adapter_req** reqs, int count) {
    static char buffer[1024];
    buffer[0] = '\0';
    if (count < 1 || !reqs) return buffer;
    string joined, one;
    for (int i = 0; i < count; i++) {
        if (i) joined += ",";
        // A null entry adds nothing, but its comma stays, so the positions in the list are kept.
        if (reqs[i] && reqs[i]->adapter_req) joined += reqs[i]->adapter_req->format(one);
    }
    // A list too long for the buffer is cut and marked.
    const size_t room = 1019;
    // A text of 1018 characters still fits with its NUL. From 1019 on, the first 1019 bytes and
    // the five of "...)" with its NUL fill the 1024 bytes exactly.
    if ((size_t)joined.length() < room) {
        std::memcpy(buffer, joined.data(), (size_t)joined.length() + 1);
    } else {
        std::memcpy(buffer, joined.data(), room);
        std::memcpy(buffer + room, "...)", 5);
    }
    return buffer;
}

void DisplayStepHTreePreorder(int index, int, int stride, char* cluster) {
    long long count = step_all_machines.size();
    // Ahead of the heading, so an empty host list prints nothing.
    if (index < 0 || index >= count) return;
    if (index == 0) {
        if (cluster) {
            dprintfx(0x83, 14, 819, "\nJob Step Status on Allocated Hosts, from cluster %1$s\n",
                     cluster);
        } else {
            dprintfx(0x83, 14, 774, "Job Step Status on Allocated Hosts \n");
            dprintfx(0x83, 14, 775, "----------------------------------\n\n");
        }
    }
    // Preorder with a stack of its own, so that a chain of hosts (fan-out
    // 1) cannot run the recursion out of stack.
    struct Visit {
        // Wider than int because the stride is multiplied by the fan-out at each level.
        long long index, stride;
    };
    std::vector<Visit> todo{{index, stride}};
    while (!todo.empty()) {
        Visit v = todo.back();
        todo.pop_back();
        const _qdq_mach* m = step_all_machines[(int)v.index];
        dprintfx(0x83, 14, 776, "    %1$s:%2$s\n", m && m->name ? m->name : "",
                 qdq_shown_state(m ? m->state_name : nullptr));
        long long fan = hic_fan_out;
        if (fan < 1) continue;
        // The children v + k*stride for k = 1 .. fan, pushed last first.
        long long last = 0;
        // Finds the highest k whose child is still inside the list. With 7 hosts, fan-out 2 and
        // stride 1 at the root, entry 0 has children 1 and 2, entry 1 has 3 and 5, entry 2 has 4
        // and 6; the hosts print as 0, 1, 3, 5, 2, 4, 6.
        for (long long k = 1; k <= fan && v.index + k * v.stride < count; k++)
            last = k;
        for (long long k = last; k >= 1; k--)
            todo.push_back({v.index + k * v.stride, v.stride * fan});
    }
}
