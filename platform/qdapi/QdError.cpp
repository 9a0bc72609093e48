/*
 * Prints an error's text, adding a newline only where it lacks one.
 */
#include "QdError.h"

#include "Dprintf.h"

void QdError::explain(int flags) {
    if (text_.empty()) return;
    const char* nl = text_.data()[text_.length() - 1] == '\n' ? "" : "\n";
    dprintfx(flags, "%s%s", text_.data(), nl);
}
