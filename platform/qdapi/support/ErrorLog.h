#ifndef QD_ERRORLOG_H
#define QD_ERRORLOG_H

// The operating system's error log (syslog, facility daemon): one entry with
// the event identifier, the source, its line and revision, and the text.
void OrvixErrorLog(unsigned id, const char* source, int line, const char* revision,
                   const char* format, ...) __attribute__((format(printf, 5, 6)));

#endif
