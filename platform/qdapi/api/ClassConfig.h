#ifndef QD_CLASSCONFIG_H
#define QD_CLASSCONFIG_H

#include <map>
#include <string>
#include <vector>

#include "api/ClassQueryTx.h"

class QdCluster;

// The job classes of a cluster configuration: one [class NAME] stanza each,
// in the order of the file; the stanza [class default] gives the keywords
// that the other stanzas leave out, and is no class itself
// (docs/configuration.md). A keyword whose value cannot be read keeps its
// default, and what is wrong with it is added to errors.
QdClassList qd_configured_classes(const QdCluster* cluster, std::vector<std::string>& errors);

// The class slots a startd host offers: the CLASS keyword of its machine
// stanza, else the global one ("name(count) ..."), by class name.
std::map<std::string, long> qd_class_slots_of_host(const QdCluster* cluster, const char* host,
                                                   std::vector<std::string>& errors);

// Set when the cluster schedules across clusters (the global
// SCALE_ACROSS_SCHEDULING = true); classes then say whether they allow it.
int qd_scale_across_flag(const QdCluster* cluster);

// What decides the slots of a class: the class slots that the startds
// offer, the starters they have (the sum of their startd_slots, the
// cluster's MAX_STARTERS), the steps of the class that run now and all
// that run now, and the class's maxjobs (negative: none).
struct QdClassSlotCounts {
    long classSlots = 0;
    long starters = 0;
    long runningClass = 0;
    long runningAll = 0;
    long maxjobs = -1;
};

// Sets the class's free and maximum slots and the slot-limit bits
// (QdClassSlotLimit): the maximum is the class slots, held down by the
// starters; the free slots are what is left of the class slots, held down
// by the free starters or by what maxjobs leaves, whichever is less.
void qd_set_class_slots(QdClass& c, const QdClassSlotCounts& counts);

#endif
