/*
 * Turns the codes of an adapter request into words, prints the request as one text and passes its
 * fields through a stream.
 */
#include "model/AdapterReq.h"

#include "support/QdStream.h"

namespace {
// A code outside the table, such as 3 for sharing, gives UNKNOWN. The tables must keep the order
// of the enums, which index them.
const char* pick(const char* const* names, int n, int v) {
    return v >= 0 && v < n ? names[v] : "UNKNOWN";
}
} // namespace

const char* AdapterReq::sharingName(int v) {
    static const char* const n[] = {"SHARED", "STEP_SHARED", "NOT_SHARED"};
    return pick(n, 3, v);
}
const char* AdapterReq::subsystemName(int v) {
    static const char* const n[] = {"IP", "US"};
    return pick(n, 2, v);
}
const char* AdapterReq::commLevelName(int v) {
    static const char* const n[] = {"LOW", "AVERAGE", "HIGH"};
    return pick(n, 3, v);
}

string& AdapterReq::format(string& out) const {
    out = "(";
    out += name;
    out += ",";
    out += comm;
    out += ",";
    out += sharingName(sharing);
    out += ",";
    out += subsystemName(subsystem);
    out += ",";
    out += commLevelName(comm_level);
    out += ",instances=";
    out += string(instances);
    out += ")";
    return out;
}

// The order of the fields is the stream's format; && stops at the first that fails.
int AdapterReq::route(QdStream& s) {
    return s.route(name) && s.route(comm) && s.route(sharing) && s.route(subsystem) &&
           s.route(comm_level) && s.route(instances);
}
