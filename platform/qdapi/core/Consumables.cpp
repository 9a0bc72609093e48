/*
 * Reads the words of ENFORCE_RESOURCE_USAGE to tell whether enforcement is on at all and whether
 * it covers a given resource.
 */
#include "core/Consumables.h"

#include <strings.h>

#include <sstream>
#include <string>

#include "core/Config.h"

int qd_consumables_enforced(const QdCluster* cluster) {
    const char* v = cluster ? cluster->value("ENFORCE_RESOURCE_USAGE") : nullptr;
    std::istringstream in(v ? v : "");
    std::string word;
    bool any = false;
    while (in >> word) {
        // This word wins wherever it stands, even after resource names.
        if (!strcasecmp(word.c_str(), "deactivate")) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

int qd_resource_enforced(const QdCluster* cluster, const char* name) {
    if (!qd_consumables_enforced(cluster)) return 0;
    // The value cannot be null here, as the check above found a word in it.
    std::istringstream in(cluster->value("ENFORCE_RESOURCE_USAGE"));
    std::string word;
    while (in >> word)
        if (!strcasecmp(word.c_str(), name)) return 1;
    return 0;
}
