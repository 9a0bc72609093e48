#ifndef QD_STEPRESOURCES_H
#define QD_STEPRESOURCES_H

#include <strings.h>

#include <map>
#include <string>

class Step;

struct QdNameLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }
};
// Amounts of consumable resources by name, names compared without regard
// to case (memory in bytes).
typedef std::map<std::string, unsigned long, QdNameLess> QdAmounts;

// What a step asks of the machine it runs on: each node's resources for
// each of its instances, and each task's for each of its tasks there.
QdAmounts qd_step_resources(Step& step);

#endif
