#ifndef QD_MASTERMAIL_H
#define QD_MASTERMAIL_H

#include <string>

// The last lines of a log file, read in this process (at most the whole
// file); opened is false when the file cannot be read.
std::string qd_last_lines(const char* path, int lines, bool* opened);

#endif
