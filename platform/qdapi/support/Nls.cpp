/*
 * Text helpers that accept NULL, and two messages that begin with the default printer's program
 * name. strdupx and qd_internal_error print through dprintfx first and then end the process with
 * status 1.
 */
#include "support/Nls.h"

#include <cstdlib>
#include <cstring>

#include "support/Dprintf.h"
#include "support/Printer.h"

int nls_verify_string(const char*, const char* word) {
    if (!word) return 0;
    // Read as unsigned: where char is signed, a byte from 0x80 up would be negative and pass the
    // test below.
    for (const unsigned char* p = (const unsigned char*)word; *p; p++)
        if (*p >= 0x80) return -1;
    return 0;
}

char* strdupx(const char* s) {
    if (!s) return nullptr;
    char* d = strdup(s);
    if (!d) {
        qd_no_memory_message();
        std::exit(1);
    }
    return d;
}

int strcmpx(const char* a, const char* b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    return std::strcmp(a, b);
}

const char* qd_program_name() {
    Printer* p = Printer::defPrinter();
    return p ? p->programName() : "";
}

void qd_no_memory_message() {
    dprintfx(0x83, 1, 9, "%1$s: 2512-010 Unable to allocate memory.\n", qd_program_name());
}

void qd_internal_error(const char*) {
    dprintfx(0x83, 7, 32, "%1$s: 2512-176 Internal errors detected. Exiting.\n", qd_program_name());
    std::exit(1);
}
