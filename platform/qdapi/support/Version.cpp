/*
 * Pads the program name to 16 columns, then prints the release and build constants.
 */
#include "support/Version.h"

#include "support/BuildSettings.h"
#include "support/Dprintf.h"

void print_version_line(const char* program) {
    dprintfx(0x83, 1, 1, "%1$-16s %2$s  %3$s  %4$s  %5$s  %6$d\n", program, QD_RELEASE,
             QD_BUILD_LEVEL, QD_BUILD_DATE, QD_BUILD_SYSTEM, QD_DATA_STREAM_VERSION);
}
