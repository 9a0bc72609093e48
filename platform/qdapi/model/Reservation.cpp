/*
 * Works out which occurrence of a recurring reservation is current, builds a stand-alone copy for
 * it, routes reservations and answers data queries. Occurrence numbers tie the parts together:
 * cancelled numbers, node lists per occurrence and the first number a step is bound from all refer
 * to the schedule's numbering. occurrence() caches its copy in occurrence_, which decoding drops.
 * getData hands out allocated copies of texts and lists, so callers do not hold pointers into the
 * reservation.
 */
#include "model/Reservation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/Dprintf.h"
#include "support/QdStream.h"

bool QdReservation::isCanceled(int oid) const {
    return std::find(canceled.begin(), canceled.end(), oid) != canceled.end();
}

// duration is in minutes. An occurrence that ends exactly at now has ended, hence the + 1: with 60
// minutes and now at 10000 the search begins at 6401, leaving out the one that started at 6400.
// When nothing is found, occurrenceStart gets -1; for a reservation that does not recur it is not
// written.
int QdReservation::currentOccurrence(long now, long* occurrenceStart) const {
    if (!recurring()) return -1;
    int found = -1;
    long at = -1;
    // The first occurrence that has not ended at now.
    schedule().occurrencesFrom(now - 60L * duration + 1, [&](int n, long t) {
        // Occurrences come in time order, so the first one past the expiration ends the search; a
        // negative expiration sets no bound.
        if (expiration >= 0 && t > expiration) return false;
        // A cancelled occurrence is passed over but keeps its number, so later ones are not
        // renumbered.
        if (isCanceled(n)) return true;
        found = n;
        at = t;
        return false;
    });
    if (occurrenceStart) *occurrenceStart = at;
    return found;
}

// An occurrence without a list of its own uses the reservation's nodes. The reference points into
// this object and must not outlive a change of these lists.
const Vector<string>& QdReservation::nodesOf(int oid) const {
    for (const OccurrenceNodes& o : occurrenceNodes)
        if (o.oid == oid) return o.nodes;
    return nodes;
}

int QdReservation::stateAt(long now) const {
    // These two stored states are final and win over the clock.
    if (state == QD_RES_CANCEL || state == QD_RES_COMPLETE) return state;
    int active = (mode & QD_RES_SHARED) ? QD_RES_ACTIVE_SHARED : QD_RES_ACTIVE;
    if (recurring()) {
        long s = 0;
        if (currentOccurrence(now, &s) < 0) return QD_RES_COMPLETE;
        return now < s ? QD_RES_WAITING : active;
    }
    if (now >= end()) return QD_RES_COMPLETE;
    // A stored active state counts even before start, so a reservation set active early does not
    // fall back to waiting.
    if (now >= start || state == QD_RES_ACTIVE || state == QD_RES_ACTIVE_SHARED) return active;
    return QD_RES_WAITING;
}

string QdReservation::occurrenceId(int oid) const {
    string out;
    return qd_format(out, "%s.%d", id.data(), oid);
}

QdReservation* QdReservation::occurrence() {
    if (!recurring() || currentOid < 0) return nullptr;
    // The copy belongs to this object and is reused until occurrence_ is reset; changing
    // currentOid alone does not rebuild it.
    if (occurrence_) return occurrence_.get();
    auto o = std::make_shared<QdReservation>(*this);
    o->occurrence_.reset();
    o->recurrence = "";
    o->id = occurrenceId(currentOid);
    // Uses this object's schedule, as the copy's recurrence has just been cleared.
    o->start = schedule().timeAtIndex(currentOid);
    o->nodes = nodesOf(currentOid);
    o->occurrenceNodes.clear();
    // The steps of this occurrence: those bound from it or before.
    Vector<string> mine(0, 5);
    std::vector<int> first;
    for (int i = 0; i < steps.size(); i++) {
        // A step without a recorded number counts as bound from 0. With first numbers 0, 3 and 5
        // and currentOid 3, the first two steps are kept.
        int from = i < (int)stepFirstOids.size() ? stepFirstOids[(size_t)i] : 0;
        if (from <= currentOid) {
            mine.insert(steps[i]);
            first.push_back(from);
        }
    }
    o->steps = mine;
    o->stepFirstOids = first;
    occurrence_ = o;
    return o.get();
}

namespace {

int route_ints(QdStream& s, std::vector<int>& v) {
    int n = (int)v.size();
    // The count is checked before the resize, so a damaged stream cannot ask for more than 1048576
    // entries.
    if (!s.route(n) || n < 0 || n > (1 << 20)) return 0;
    v.resize((size_t)n);
    for (int& i : v)
        if (!s.route(i)) return 0;
    return 1;
}

} // namespace

int QdReservation::route(QdStream& s) {
    if (!(s.route(number) && s.route(id) && s.route(start) && s.route(duration) && nodes.route(s) &&
          steps.route(s) && s.route(mode) && s.route(state) && s.route(owner) && s.route(group) &&
          s.route(created) && s.route(modifiedBy) && s.route(modified) && users.route(s) &&
          groups.route(s) && s.route(expiration) && s.route(provision) && s.route(machineType) &&
          s.route(recurrence) && route_ints(s, canceled) && route_ints(s, stepFirstOids)))
        return 0;
    int n = (int)occurrenceNodes.size();
    if (!s.route(n) || n < 0 || n > (1 << 20)) return 0;
    occurrenceNodes.resize((size_t)n);
    for (OccurrenceNodes& o : occurrenceNodes)
        if (!s.route(o.oid) || !o.nodes.route(s)) return 0;
    if (!s.route(currentOid) || !s.route(ended)) return 0;
    // A cached occurrence was built from the fields just replaced, so it must be built anew.
    if (s.decoding()) occurrence_.reset();
    return 1;
}

namespace {

char* copy(const string& t) {
    return strdup(t.data());
}

// The numbers as a C array (NULL when empty), ended by -1 when ended.
int* copy_ints(const std::vector<int>& v, bool ended) {
    // With the end mark an empty vector still gives an array, holding just -1.
    size_t n = v.size() + (ended ? 1 : 0);
    if (!n) return nullptr;
    int* a = (int*)std::calloc(n, sizeof(int));
    if (!a) return nullptr;
    for (size_t k = 0; k < v.size(); k++)
        a[k] = v[k];
    if (ended) a[v.size()] = -1;
    return a;
}

char** copy(const Vector<string>& v) {
    int n = v.size();
    // An empty list gives an array with just the terminating NULL, where copy_ints without an end
    // mark gives NULL.
    char** l = (char**)std::calloc((size_t)n + 1, sizeof(char*));
    if (!l) return nullptr;
    for (int i = 0; i < n; i++)
        l[i] = strdup(const_cast<Vector<string>&>(v)[i].data());
    return l;
}

} // namespace

// The specification number decides what out must point to. Copied texts and arrays come from
// strdup or calloc and are the caller's to free. A failed allocation stores NULL and still returns
// 0.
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
    // The stored state, not the one stateAt derives from the clock.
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
    // No end mark is written, so the length must be asked for with QD_RES_SPEC_CANCELED_COUNT.
    case QD_RES_SPEC_CANCELED:
        *ints = copy_ints(canceled, false);
        break;
    case QD_RES_SPEC_CANCELED_COUNT:
        *i = (int)canceled.size();
        break;
    case QD_RES_SPEC_RECURRENCE:
        *text = copy(recurrence);
        break;
    case QD_RES_SPEC_SERIES:
        *i = recurring() ? 1 : 0;
        break;
    case QD_RES_SPEC_BINDING:
        *i = mode & (QD_RES_FIRM | QD_RES_SOFT);
        break;
    case QD_RES_SPEC_STEP_OIDS:
        *ints = copy_ints(stepFirstOids, true);
        break;
    case QD_RES_SPEC_STEP_FIRST_OIDS: {
        std::vector<int> first = stepFirstOids;
        // Brings the array to one number per step, with 0 for steps that have none recorded, the
        // same reading occurrence() uses: three steps with a single recorded 2 give 2,0,0.
        first.resize((size_t)steps.size(), 0);
        *ints = copy_ints(first, false);
        break;
    }
    case QD_RES_SPEC_PROVISION:
        *i = provision;
        break;
    default:
        return -1;
    }
    return 0;
}
