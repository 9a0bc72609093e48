#ifndef QD_CONFIGSTRINGCONTAINER_H
#define QD_CONFIGSTRINGCONTAINER_H

#include "support/Context.h"
#include "support/String.h"
#include "support/Vector.h"

// Global configuration strings: keywords with their values, as they travel
// in the raw configuration.
class ConfigStringContainer : public Context {
  public:
    ConfigStringContainer() = default;
    const char* type_name() override { return "ConfigStringContainer"; }
    int route(QdStream& s) override;
    void add(const char* keyword, const char* value);
    void clear() override;
    int count() const { return names.size(); }

    Vector<string> names{0, 5};
    Vector<string> values{0, 5};
    Vector<string> stanzas{0, 5}; // the stanza a string came from ("" global)
    Vector<string> sources{0, 5}; // the file it came from
    Vector<int> lines{0, 5};
    Vector<int> flags{0, 5};
};

#endif
