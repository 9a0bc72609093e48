/*
 * Keeps configuration strings as six parallel vectors in which one index describes one string. add
 * therefore appends to all six and clear empties all six, while route passes them in a fixed order
 * and stops at the first failure.
 */
#include "support/ConfigStringContainer.h"

#include "support/QdStream.h"

int ConfigStringContainer::route(QdStream& s) {
    return names.route(s) && values.route(s) && stanzas.route(s) && sources.route(s) &&
           lines.route(s) && flags.route(s);
}

void ConfigStringContainer::add(const char* keyword, const char* value) {
    names.insert(string(keyword));
    values.insert(string(value));
    stanzas.insert(string(""));
    sources.insert(string(""));
    lines.insert(0);
    flags.insert(0);
}

void ConfigStringContainer::clear() {
    names.clear();
    values.clear();
    stanzas.clear();
    sources.clear();
    lines.clear();
    flags.clear();
}
