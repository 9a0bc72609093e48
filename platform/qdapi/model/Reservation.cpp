#include "model/Reservation.h"

#include <cstdlib>
#include <cstring>

#include "support/QdStream.h"

int QdReservation::stateAt(long now) const {
    if (state == QD_RES_CANCEL) return state;
    if (now < start) return QD_RES_WAITING;
    if (now < end()) return (mode & QD_RES_SHARED) ? QD_RES_ACTIVE_SHARED : QD_RES_ACTIVE;
    return QD_RES_COMPLETE;
}

int QdReservation::route(QdStream& s) {
    return s.route(number) && s.route(id) && s.route(start) && s.route(duration) &&
                   nodes.route(s) && steps.route(s) && s.route(mode) && s.route(state) &&
                   s.route(owner) && s.route(group) && s.route(created) && s.route(modifiedBy) &&
                   s.route(modified) && users.route(s) && groups.route(s) && s.route(expiration) &&
                   s.route(provision) && s.route(machineType)
               ? 1
               : 0;
}

namespace {

char* copy(const string& t) {
    return strdup(t.data());
}

char** copy(const Vector<string>& v) {
    int n = v.size();
    char** l = (char**)std::calloc((size_t)n + 1, sizeof(char*));
    if (!l) return nullptr;
    for (int i = 0; i < n; i++)
        l[i] = strdup(const_cast<Vector<string>&>(v)[i].data());
    return l;
}

} // namespace

int QdReservation::getData(int spec, void* out) {
    if (!out) return -1;
    char** text = (char**)out;
    int* i = (int*)out;
    long* t = (long*)out;
    char*** list = (char***)out;
    int** ints = (int**)out;
    switch (spec) {
    case QD_RES_SPEC_ID:
        *text = copy(id);
        break;
    case QD_RES_SPEC_START:
        *t = start;
        break;
    case QD_RES_SPEC_DURATION:
        *i = duration;
        break;
    case QD_RES_SPEC_NODES:
        *list = copy(nodes);
        break;
    case QD_RES_SPEC_STEPS:
        *list = copy(steps);
        break;
    case QD_RES_SPEC_SHARED:
        *i = (mode & QD_RES_SHARED) ? 1 : 0;
        break;
    case QD_RES_SPEC_REMOVE_ON_IDLE:
        *i = (mode & QD_RES_REMOVE_ON_IDLE) ? 1 : 0;
        break;
    case QD_RES_SPEC_STATE:
        *i = state;
        break;
    case QD_RES_SPEC_OWNER:
        *text = copy(owner);
        break;
    case QD_RES_SPEC_GROUP:
        *text = copy(group);
        break;
    case QD_RES_SPEC_CREATED:
        *t = created;
        break;
    case QD_RES_SPEC_MODIFIED_BY:
        *text = copy(modifiedBy);
        break;
    case QD_RES_SPEC_MODIFIED:
        *t = modified;
        break;
    case QD_RES_SPEC_USERS:
        *list = copy(users);
        break;
    case QD_RES_SPEC_GROUPS:
        *list = copy(groups);
        break;
    // This cluster has no Core Span system: no compute nodes, no
    // connection, shape, base partitions or partition.
    case QD_RES_SPEC_CS_CNODES:
        *i = 0;
        break;
    case QD_RES_SPEC_CS_CONNECTION:
        *i = 2;
        break;
    case QD_RES_SPEC_CS_SHAPE:
        *ints = nullptr;
        break;
    case QD_RES_SPEC_CS_BPS:
        *list = (char**)std::calloc(1, sizeof(char*));
        break;
    case QD_RES_SPEC_CS_PARTITION:
        *text = strdup("");
        break;
    case QD_RES_SPEC_EXPIRATION:
        *t = expiration;
        break;
    // One-time reservations only: no canceled occurrences, no schedule.
    case QD_RES_SPEC_CANCELED:
        *ints = nullptr;
        break;
    case QD_RES_SPEC_CANCELED_COUNT:
        *i = 0;
        break;
    case QD_RES_SPEC_RECURRENCE:
        *text = strdup("");
        break;
    case QD_RES_SPEC_SERIES:
        *i = 0;
        break;
    case QD_RES_SPEC_BINDING:
        *i = mode & (QD_RES_FIRM | QD_RES_SOFT);
        break;
    case QD_RES_SPEC_STEP_OIDS:
        *ints = nullptr;
        break;
    case QD_RES_SPEC_STEP_FIRST_OIDS:
        *ints = steps.size() ? (int*)std::calloc((size_t)steps.size(), sizeof(int)) : nullptr;
        break;
    case QD_RES_SPEC_PROVISION:
        *i = provision;
        break;
    default:
        return -1;
    }
    return 0;
}
