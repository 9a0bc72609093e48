#ifndef QD_STATUS_OPTIONS_H
#define QD_STATUS_OPTIONS_H

#include "support/String.h"
#include "support/Vector.h"

// What the command line of qdstatus asks for.
struct StatusOptions {
    bool given[128] = {};
    int mode = 0;
    int corespan_flags = 0;
    char** corespan_names = nullptr;
    char** hosts = nullptr;       // completed to host names
    char** typed_hosts = nullptr; // as typed
    bool bare_hosts = false;
    int bits[32] = {};
    int nbits = 0;
    SimpleVector<string> clusters{0, 5};

    bool has(char c) const { return given[(unsigned char)c]; }
};

// Reads the options in command-line order, refusing clashes as they are met
// (usage errors end the command).
void qdstatus_parse_options(int argc, char** argv, StatusOptions& o);

#endif
