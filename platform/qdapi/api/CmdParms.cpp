/*
 * Checks, stores and streams the parameters of the commands. On the sending side a set method
 * validates its arguments and fills the fields; CmdParms::route then sends the command type and
 * calls the subclass's routeFields, and the same pair decodes on the receiving side. The set
 * methods return 0 or -1 and test everything before the first assignment, so a refused call leaves
 * the object as it was. The route methods return 1 or 0, and their field order is the wire format.
 */
#include "api/CmdParms.h"

#include <unistd.h>

#include "core/Identity.h"
#include "model/Reservation.h"

// Routes a copy of the type, so encoding never writes to the object.
int CmdParms::route(QdStream& s) {
    int type = cmd_type_;
    if (!s.route(type)) return 0;
    if (s.decoding()) cmd_type_ = type;
    return routeFields(s);
}

void CmdParms::fill(Vector<string>& v, char** words) {
    v.clear();
    for (char** w = words; w && *w; w++)
        v.insert(string(*w));
}

// An enumerated field travels as an int; a decoded value outside [0, last]
// fails the stream rather than reaching the daemon's switch.
template <class E> static int route_enum(QdStream& s, E& value, int last) {
    int v = (int)value;
    if (!s.route(v)) return 0;
    if (s.decoding()) {
        if (v < 0 || v > last) return 0;
        value = (E)v;
    }
    return 1;
}

// Stops at the first list that fails. The order in the braces is the order on the stream, so
// changing it breaks peers built with the old order.
static int route_lists(QdStream& s, std::initializer_list<Vector<string>*> lists) {
    for (Vector<string>* v : lists)
        if (!v->route(s)) return 0;
    return 1;
}

// A null array and an array that starts with its NULL end mark both count as empty.
static bool all_empty(std::initializer_list<char**> lists) {
    for (char** l : lists)
        if (l && *l) return false;
    return true;
}

// One non-empty list of the four is enough. The requester is taken from the real user id of the
// calling process, not from an argument.
int QdCancelParms::setQdCancelParms(char** users, char** hosts, char** steps, char** jobs) {
    if (all_empty({users, hosts, steps, jobs})) return -1;
    fill(user_list, users);
    fill(host_list, hosts);
    fill(step_list, steps);
    fill(job_list, jobs);
    requester = qd_user_name(getuid());
    return 0;
}

int QdCancelParms::routeFields(QdStream& s) {
    if (!route_lists(s, {&user_list, &host_list, &step_list, &job_list})) return 0;
    return s.route(requester);
}

// One empty name refuses the whole list; the good names are not kept.
int QdCancelHostsParms::setQdCancelHostsParms(const Vector<string>& hosts) {
    if (hosts.size() == 0) return -1;
    for (const string& h : hosts)
        if (h.empty()) return -1;
    host_list = hosts;
    return 0;
}

int QdCancelHostsParms::routeFields(QdStream& s) {
    return host_list.route(s);
}

int QdHoldParms::setQdHoldParms(QdHoldType type, char** users, char** hosts, char** steps,
                                char** jobs) {
    // The range test relies on the hold types being numbered without gaps from QD_USER_HOLD to
    // QD_RELEASE_HOLD.
    if (type < QD_USER_HOLD || type > QD_RELEASE_HOLD) return -1;
    if (all_empty({users, hosts, steps, jobs})) return -1;
    hold_type = type;
    fill(user_list, users);
    fill(host_list, hosts);
    fill(step_list, steps);
    fill(job_list, jobs);
    return 0;
}

int QdHoldParms::routeFields(QdStream& s) {
    if (!route_enum(s, hold_type, QD_RELEASE_HOLD)) return 0;
    return route_lists(s, {&user_list, &host_list, &step_list, &job_list});
}

// The 0 to 100 range binds absolute priorities only: -5 is refused as an absolute value but
// accepted as a relative one.
int QdPrioParms::setQdPrioParms(QdPrioType type, int value, char** steps, char** jobs) {
    if (type != QD_PRIO_ABSOLUTE && type != QD_PRIO_RELATIVE) return -1;
    if (type == QD_PRIO_ABSOLUTE && (value < 0 || value > 100)) return -1;
    if (all_empty({steps, jobs})) return -1;
    prio_type = type;
    prio_value = value;
    fill(step_list, steps);
    fill(job_list, jobs);
    return 0;
}

int QdPrioParms::routeFields(QdStream& s) {
    if (!route_enum(s, prio_type, QD_PRIO_RELATIVE) || !s.route(prio_value)) return 0;
    return route_lists(s, {&step_list, &job_list});
}

int QdFavorjobParms::setQdFavorjobParms(QdFavorjobType type, char** steps, char** jobs) {
    if (type != QD_FAVOR_JOB && type != QD_UNFAVOR_JOB) return -1;
    if (all_empty({steps, jobs})) return -1;
    favor_type = type;
    fill(step_list, steps);
    fill(job_list, jobs);
    return 0;
}

int QdFavorjobParms::routeFields(QdStream& s) {
    if (!route_enum(s, favor_type, QD_UNFAVOR_JOB)) return 0;
    return route_lists(s, {&step_list, &job_list});
}

int QdFavoruserParms::setQdFavoruserParms(QdFavoruserType type, char** users) {
    if (type != QD_FAVOR_USER && type != QD_UNFAVOR_USER) return -1;
    if (all_empty({users})) return -1;
    favor_type = type;
    fill(user_list, users);
    return 0;
}

int QdFavoruserParms::routeFields(QdStream& s) {
    if (!route_enum(s, favor_type, QD_UNFAVOR_USER)) return 0;
    return user_list.route(s);
}

// Decides what the value pointer of setQdModifyParms points to, and which of number and text holds
// the result. The default also covers numbers that are no kind at all, so the range of a kind must
// be checked separately. A new kind that carries an integer needs a case here, or its value is
// read as text.
QdModifyParms::ValueType QdModifyParms::valueType(int kind) {
    switch (kind) {
    case 1:
    case 3:
    case 6:
    case 7:
    case 8:
    case 10:
    case 12:
    case 18:
        return INT_VALUE;
    case 2:
        return INT64_VALUE;
    default:
        return TEXT_VALUE;
    }
}

// The pointer's type can't be checked, so the caller must match it to the kind: kind 3 reads an
// int, kind 2 a long long and kind 5 a NUL-terminated string. Only the member for that type is
// written; the other keeps its content.
int QdModifyParms::setQdModifyParms(int k, const void* value, const char* step) {
    if (k < FIRST_KIND || k > LAST_KIND || !value || !step || !*step) return -1;
    kind = k;
    switch (valueType(k)) {
    case INT_VALUE:
        number = *static_cast<const int*>(value);
        break;
    case INT64_VALUE:
        number = (long)*static_cast<const long long*>(value);
        break;
    case TEXT_VALUE:
        text = static_cast<const char*>(value);
        break;
    }
    step_list.clear();
    step_list.insert(string(step));
    job_list.clear();
    return 0;
}

// Both number and text travel whatever the kind is, which keeps the layout the same for all kinds.
int QdModifyParms::routeFields(QdStream& s) {
    if (!s.route(kind) || !s.route(number) || !s.route(text)) return 0;
    if (s.decoding() && (kind < FIRST_KIND || kind > LAST_KIND)) return 0;
    return route_lists(s, {&step_list, &job_list});
}

int QdPreemptParms::setQdPreemptParms(QdPreemptType type, int m, char** users, char** hosts,
                                      char** steps, char** jobs) {
    if (type != QD_PREEMPT_STEP && type != QD_RESUME_STEP) return -1;
    if (m > QD_PREEMPT_USER_HOLD) return -1;
    if (all_empty({users, hosts, steps, jobs})) return -1;
    preempt_type = type;
    // A negative method such as -1 becomes QD_PREEMPT_SUSPEND here, so the stored method lies in
    // the range that routeFields accepts when decoding.
    method = m < 0 ? QD_PREEMPT_SUSPEND : (QdPreemptMethod)m;
    fill(user_list, users);
    fill(host_list, hosts);
    fill(step_list, steps);
    fill(job_list, jobs);
    return 0;
}

int QdPreemptParms::routeFields(QdStream& s) {
    if (!route_enum(s, preempt_type, QD_RESUME_STEP) ||
        !route_enum(s, method, QD_PREEMPT_USER_HOLD))
        return 0;
    return route_lists(s, {&user_list, &host_list, &step_list, &job_list});
}

// Clears the step list as well, so an object used before names exactly one job and no step.
int QdMoveJobParms::setQdMoveJobParms(const char* c, const char* job) {
    if (!c || !*c || !job || !*job) return -1;
    cluster = c;
    step_list.clear();
    job_list.clear();
    job_list.insert(string(job));
    return 0;
}

int QdMoveJobParms::routeFields(QdStream& s) {
    if (!s.route(cluster)) return 0;
    return route_lists(s, {&step_list, &job_list});
}

// Unbinding ignores the reservation argument and stores an empty one, but the method is checked in
// both cases.
int QdBindParms::setQdBindParms(const char* res, int unbind_, int m, char** steps, char** jobs) {
    if (all_empty({steps, jobs})) return -1;
    if (!unbind_ && (!res || !*res)) return -1;
    if (m != 0 && m != QD_RES_FIRM && m != QD_RES_SOFT) return -1;
    reservation = unbind_ ? "" : res;
    // Any non-zero value is stored as 1, because the decoding side accepts only 0 and 1.
    unbind = unbind_ ? 1 : 0;
    method = m;
    fill(step_list, steps);
    fill(job_list, jobs);
    return 0;
}

int QdBindParms::routeFields(QdStream& s) {
    if (!s.route(reservation) || !s.route(unbind) || !s.route(method)) return 0;
    // Unbind and method are plain ints, so their allowed values are tested here by hand instead of
    // through route_enum.
    if (s.decoding() && (unbind != 0 && unbind != 1)) return 0;
    if (s.decoding() && method != 0 && method != QD_RES_FIRM && method != QD_RES_SOFT) return 0;
    return route_lists(s, {&step_list, &job_list});
}
