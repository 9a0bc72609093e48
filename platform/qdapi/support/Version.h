#ifndef QD_VERSION_H
#define QD_VERSION_H

// Prints the version line of a program through the default printer.
void print_version_line(const char* program);

#endif
