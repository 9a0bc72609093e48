/*
 * Answers data queries on a job class by specification number and routes the class over a stream.
 * getData first tries the number as a limit, which limit_of works out by arithmetic, and then goes
 * through a switch. Small put helpers write the value through the untyped out pointer, whose real
 * type the number decides. Entry lists are walked with FIRST and NEXT numbers that move cursors
 * kept in the class object, so a query can change its state. An unknown number gives -1.
 */
#include "model/QdClass.h"

#include <cstdlib>
#include <cstring>

#include "support/Nls.h"
#include "support/QdStream.h"
#include "support/RouteUtil.h"

namespace {

int put_int(void* out, int v) {
    *static_cast<int*>(out) = v;
    return 0;
}

int put_long(void* out, long v) {
    *static_cast<long*>(out) = v;
    return 0;
}

// out must point to a char*; it receives the result of strdupx, not a pointer into the class.
int put_text(void* out, const string& v) {
    *static_cast<char**>(out) = strdupx(v.data());
    return 0;
}

// A new NULL-terminated copy of the texts, NULL when there is none.
int put_list(void* out, const Vector<string>& v) {
    char** list = nullptr;
    if (v.size() > 0) {
        // The extra zeroed slot is the terminating NULL. If the allocation fails, the loop is
        // skipped and the caller gets NULL with return code 0, the same answer as for an empty
        // list.
        list = static_cast<char**>(std::calloc((size_t)v.size() + 1, sizeof(char*)));
        for (int i = 0; list && i < v.size(); i++)
            list[i] = strdupx(v[i].data());
    }
    *static_cast<char***>(out) = list;
    return 0;
}

// The entry at the cursor (reset by first), NULL after the last.
template <class T> int put_entry(void* out, SimpleVector<T>& v, int& cursor, bool first) {
    if (first) cursor = 0;
    // The entry handed out lies inside the vector itself, so it holds good only while the vector
    // is not resized. At the end the cursor stays at size(), so further NEXT calls keep giving
    // NULL until FIRST resets it; the return code is 0 there too.
    QdDataObject* e = cursor < v.size() ? &v[cursor++] : nullptr;
    *static_cast<QdDataObject**>(out) = e;
    return 0;
}

// The limit and which of its two numbers a specification names, or -1.
int limit_of(int spec, int& which) {
    int base;
    // Hard and soft numbers alternate, so half the distance is the limit and the remainder tells
    // which number: 3719 is 3 past 3716, giving limit 1 (LIMIT_WALL_CLOCK) and which 1, soft. This
    // works only while the Limit enum keeps the order of the specification numbers.
    if (spec >= QD_CLASS_CKPT_HARD && spec < QD_CLASS_NICE)
        base = (spec - QD_CLASS_CKPT_HARD) / 2 + QdClass::LIMIT_CKPT,
        which = (spec - QD_CLASS_CKPT_HARD) % 2;
    else if (spec == QD_CLASS_DEFAULT_WALL_HARD || spec == QD_CLASS_DEFAULT_WALL_SOFT)
        base = QdClass::LIMIT_DEFAULT_WALL_CLOCK, which = spec - QD_CLASS_DEFAULT_WALL_HARD;
    else if (spec >= QD_CLASS_AS_HARD && spec < QD_CLASS_EXCLUDE_CS)
        base = (spec - QD_CLASS_AS_HARD) / 2 + QdClass::LIMIT_AS,
        which = (spec - QD_CLASS_AS_HARD) % 2;
    else
        return -1;
    // which is 0 for hard and 1 for soft; it is left unset when -1 is returned.
    return base;
}

} // namespace

int QdClassResource::getData(int spec, void* out) {
    switch (spec) {
    case QD_RESOURCE_NAME:
        return put_text(out, req.name);
    case QD_RESOURCE_AMOUNT:
        // Written as a long, so out must point to one, unlike the int values of a class user.
        return put_long(out, (long)req.amount);
    default:
        return -1;
    }
}

int QdClassUser::getData(int spec, void* out) {
    switch (spec) {
    case QD_CLASS_USER_NAME:
        return put_text(out, name);
    case QD_CLASS_USER_MAXIDLE:
        return put_int(out, maxidle);
    case QD_CLASS_USER_MAXQUEUED:
        return put_int(out, maxqueued);
    case QD_CLASS_USER_MAXJOBS:
        return put_int(out, maxjobs);
    case QD_CLASS_USER_MAX_TOTAL_TASKS:
        return put_int(out, maxTotalTasks);
    default:
        return -1;
    }
}

int QdClassUser::route(QdStream& s) {
    return s.route(name) && s.route(maxidle) && s.route(maxqueued) && s.route(maxjobs) &&
                   s.route(maxTotalTasks)
               ? 1
               : 0;
}

// A fresh class has no bound on its limits until a configuration or a decoded stream sets them.
QdClass::QdClass() {
    for (QdLimit& l : limits)
        l.hard = l.soft = QD_CLASS_UNLIMITED;
}

int QdClass::getData(int spec, void* out) {
    int which = 0;
    // The limits have no cases in the switch below, so they must be recognised here; -1 lets the
    // other numbers through to it.
    int limit = limit_of(spec, which);
    if (limit >= 0) return put_long(out, which ? limits[limit].soft : limits[limit].hard);
    switch (spec) {
    case QD_CLASS_NAME:
        return put_text(out, name);
    case QD_CLASS_PRIORITY:
        return put_int(out, priority);
    case QD_CLASS_EXCLUDE_USERS:
        return put_list(out, excludeUsers);
    case QD_CLASS_INCLUDE_USERS:
        return put_list(out, includeUsers);
    case QD_CLASS_EXCLUDE_GROUPS:
        return put_list(out, excludeGroups);
    case QD_CLASS_INCLUDE_GROUPS:
        return put_list(out, includeGroups);
    case QD_CLASS_ADMIN:
        return put_list(out, admin);
    case QD_CLASS_MAXJOBS:
        return put_int(out, maxjobs);
    case QD_CLASS_RESOURCE_FIRST:
    case QD_CLASS_RESOURCE_NEXT:
        // The lists have a cursor apiece, so walks over different lists can be interleaved, but
        // two walks over the same list disturb each other.
        return put_entry(out, resources, cursor_[0], spec == QD_CLASS_RESOURCE_FIRST);
    case QD_CLASS_COMMENT:
        return put_text(out, comment);
    case QD_CLASS_CKPT_DIR:
        return put_text(out, ckptDir);
    case QD_CLASS_NICE:
        return put_int(out, nice);
    case QD_CLASS_FREE_SLOTS:
        return put_int(out, freeSlots);
    case QD_CLASS_MAX_SLOTS:
        return put_int(out, maxSlots);
    case QD_CLASS_SLOT_LIMITS:
        return put_int(out, slotLimits);
    case QD_CLASS_MAX_TOTAL_TASKS:
        return put_int(out, maxTotalTasks);
    case QD_CLASS_PREEMPT_CLASS:
        return put_text(out, preemptClass);
    case QD_CLASS_START_CLASS:
        return put_text(out, startClass);
    case QD_CLASS_MAX_PROTO_INSTANCES:
        return put_int(out, maxProtoInstances);
    case QD_CLASS_USER_FIRST:
    case QD_CLASS_USER_NEXT:
        return put_entry(out, users, cursor_[1], spec == QD_CLASS_USER_FIRST);
    case QD_CLASS_NODE_RESOURCE_FIRST:
    case QD_CLASS_NODE_RESOURCE_NEXT:
        return put_entry(out, nodeResources, cursor_[2], spec == QD_CLASS_NODE_RESOURCE_FIRST);
    case QD_CLASS_EXCLUDE_CS:
        return put_list(out, excludeCs);
    case QD_CLASS_INCLUDE_CS:
        return put_list(out, includeCs);
    case QD_CLASS_ALLOW_SCALE_ACROSS:
        return put_int(out, allowScaleAcross);
    case QD_CLASS_MAX_RESOURCE_FIRST:
    case QD_CLASS_MAX_RESOURCE_NEXT:
        return put_entry(out, maxResources, cursor_[3], spec == QD_CLASS_MAX_RESOURCE_FIRST);
    case QD_CLASS_MAX_NODE_RESOURCE_FIRST:
    case QD_CLASS_MAX_NODE_RESOURCE_NEXT:
        return put_entry(out, maxNodeResources, cursor_[4],
                         spec == QD_CLASS_MAX_NODE_RESOURCE_FIRST);
    case QD_CLASS_STRIPE_MIN_NETWORKS:
        return put_int(out, stripeMinNetworks);
    case QD_CLASS_MAX_NODE:
        return put_int(out, maxNode);
    case QD_CLASS_PROVISION:
        return put_int(out, provision);
    case QD_CLASS_RESTART:
        return put_text(out, restart);
    default:
        return -1;
    }
}

// The order of the fields is the wire format, so both ends must agree on it: texts, integers, text
// lists, limits, resource lists, users. A failure part way returns 0 and leaves the fields already
// decoded changed.
int QdClass::route(QdStream& s) {
    if (!(s.route(name) && s.route(comment) && s.route(ckptDir) && s.route(preemptClass) &&
          s.route(startClass) && s.route(restart)))
        return 0;
    // The order within these braces is part of the format too; a member inserted or moved here
    // shifts what the other end reads after it.
    for (int* v : {&priority, &maxjobs, &nice, &freeSlots, &maxSlots, &slotLimits, &maxTotalTasks,
                   &maxProtoInstances, &allowScaleAcross, &stripeMinNetworks, &maxNode, &provision})
        if (!s.route(*v)) return 0;
    for (Vector<string>* l : {&excludeUsers, &includeUsers, &excludeGroups, &includeGroups,
                              &excludeCs, &includeCs, &admin})
        if (!route_vector(s, *l)) return 0;
    for (QdLimit& l : limits)
        if (!l.route(s)) return 0;
    for (SimpleVector<QdClassResource>* l :
         {&resources, &nodeResources, &maxResources, &maxNodeResources})
        if (!route_vector(s, *l)) return 0;
    return route_vector(s, users);
}
