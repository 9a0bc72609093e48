/*
 * Routes the fair-share statistics over a stream and hands them out by specification number.
 * Entries arrive through route as a vector of structures; getData answers single numbers from the
 * fields directly, and lists from parallel arrays that makeArrays builds once. Those arrays belong
 * to the object, so a caller's pointers last only as long as it does.
 */
#include "model/FairShareStats.h"

#include <cstdlib>
#include <cstring>

#include "support/QdData.h"
#include "support/QdStream.h"
#include "support/String.h"

// More entries than any cluster configures: a larger count is no answer.
static const int MAX_ENTRIES = 1000000;

QdFairShareStats::~QdFairShareStats() {
    free_strings(names_);
}

int QdFairShareStats::route(QdStream& s) {
    int n = (int)entries.size();
    if (!(s.route(currentTime) && s.route(totalShares) && s.route(intervalHours) && s.route(n)))
        return 0;
    if (s.decoding()) {
        // Tested before the clear, so a refused count leaves the old entries in place.
        if (n < 0 || n > MAX_ENTRIES) return 0;
        entries.clear();
    }
    for (int i = 0; i < n; i++) {
        Entry e;
        if (s.encoding()) e = entries[i];
        // The name crosses the stream as a string and is copied back into the entry when decoding.
        string name(e.name.c_str());
        if (!(s.route(name) && s.route(e.kind) && s.route(e.allocated) && s.route(e.used) &&
              s.route(e.csUsed)))
            return 0;
        if (s.decoding()) {
            e.name = name.data();
            entries.push_back(std::move(e));
        }
    }
    return 1;
}

void QdFairShareStats::makeArrays() {
    // Later changes to entries do not reach the arrays, so entries must be complete before the
    // first list is asked for.
    if (arrays_) return;
    arrays_ = true;
    size_t n = entries.size();
    // The extra zeroed slot ends the list with a null pointer.
    names_ = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
    for (size_t i = 0; names_ && i < n; i++)
        names_[i] = strdup(entries[i].name.c_str());
    // Index i means the same entry in each array and in names_.
    for (const Entry& e : entries) {
        kinds_.push_back(e.kind);
        allocated_.push_back(e.allocated);
        used_.push_back(e.used);
        csUsed_.push_back(e.csUsed);
    }
}

int QdFairShareStats::getData(int spec, void* result) {
    switch (spec) {
    case QD_FAIR_SHARE_CURRENT_TIME:
        *static_cast<long*>(result) = currentTime;
        return 0;
    case QD_FAIR_SHARE_TOTAL_SHARES:
        *static_cast<int*>(result) = totalShares;
        return 0;
    case QD_FAIR_SHARE_INTERVAL:
        *static_cast<int*>(result) = intervalHours;
        return 0;
    case QD_FAIR_SHARE_ENTRY_COUNT:
        *static_cast<int*>(result) = (int)entries.size();
        return 0;
    default:
        break;
    }
    // Reached for lists and unknown numbers alike; the latter then get -1.
    makeArrays();
    switch (spec) {
    case QD_FAIR_SHARE_ENTRY_NAMES:
        if (!names_) return -1;
        *static_cast<char***>(result) = names_;
        return 0;
    case QD_FAIR_SHARE_ENTRY_TYPES:
        *static_cast<int**>(result) = kinds_.data();
        return 0;
    case QD_FAIR_SHARE_ALLOCATED_SHARES:
        *static_cast<int**>(result) = allocated_.data();
        return 0;
    case QD_FAIR_SHARE_USED_SHARES:
        *static_cast<int**>(result) = used_.data();
        return 0;
    case QD_FAIR_SHARE_CS_USED_SHARES:
        *static_cast<int**>(result) = csUsed_.data();
        return 0;
    default:
        return -1;
    }
}
