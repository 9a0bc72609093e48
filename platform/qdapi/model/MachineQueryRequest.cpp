/*
 * Holds a machine query and routes it and the machine reports. Hosts are matched by
 * JobQueryRequest::hostKey, through a key set that set and a decoding route rebuild from the list.
 */
#include "model/MachineQueryRequest.h"

#include "support/QdStream.h"

int MachineQueryRequest::set(int flag, char** list) {
    if (flag == QF_ALL || flag == QF_MACHINE_STATUS) {
        flags |= flag;
        return 0;
    }
    // Checked before the old list is cleared, so a refused call changes nothing.
    if (flag != QF_HOSTS || !list) return -1;
    hosts.clear();
    for (char** w = list; *w; w++)
        hosts.insert(string(*w));
    flags |= flag;
    reindex();
    return 0;
}

void MachineQueryRequest::reindex() {
    host_keys_.clear();
    for (const string& h : hosts)
        host_keys_.insert(JobQueryRequest::hostKey(h.data()));
}

int MachineQueryRequest::route(QdStream& s) {
    int version = WIRE_VERSION;
    if (!s.route(version) || version != WIRE_VERSION) return 0;
    if (!(s.route(flags) && hosts.route(s))) return 0;
    if (s.decoding()) reindex();
    return 1;
}

int MachineQueryRequest::selects(const char* name) const {
    if (flags & QF_ALL) return 1;
    if (flags & QF_HOSTS) return host_keys_.count(JobQueryRequest::hostKey(name)) ? 1 : 0;
    // Asking for QF_MACHINE_STATUS alone selects no machine.
    return 0;
}

int QdMachineReport::route(QdStream& s, int flags) {
    if (!(s.route(name) && s.route(scheddState))) return 0;
    // Nothing in the report says whether a status follows, so both ends must pass the same flags.
    return !(flags & QF_MACHINE_STATUS) || status.route(s) ? 1 : 0;
}
