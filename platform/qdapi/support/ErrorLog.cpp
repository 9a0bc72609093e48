#include "support/ErrorLog.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>

void OrvixErrorLog(unsigned id, const char* source, int line, const char* revision,
                   const char* format, ...) {
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The text is data, never a format of syslog's.
    syslog(LOG_DAEMON | LOG_ERR, "%08X %s %d %s: %s", id, source, line, revision, text);
}
