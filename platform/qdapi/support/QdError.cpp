/*
 * Prints the stored texts of an error through dprintfx, skipping empty ones and adding a newline
 * only where the text does not end in one.
 */
#include "support/QdError.h"

#include "support/Dprintf.h"

static void print_text(const string& t, int flags) {
    if (t.empty()) return;
    const char* nl = t.data()[t.length() - 1] == '\n' ? "" : "\n";
    // gencatalog: forwards the text its caller holds
    dprintfx(flags, "%s%s", t.data(), nl);
}

void QdError::explain(int flags) {
    print_text(text_, flags);
}

void QdError::explain(int severity, int flags) {
    print_text(severity == 0 ? info_ : text_, flags);
}
