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
        if (!strcasecmp(word.c_str(), "deactivate")) return 0;
        any = true;
    }
    return any ? 1 : 0;
}
