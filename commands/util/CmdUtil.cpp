/*
 * Small helpers for the commands: checking arguments, ending on fatal errors, keeping a return
 * code, limiting numbers and reading the central manager record. Apart from the return code behind
 * set_rc and get_rc, they keep no state between calls.
 */
#include "CmdUtil.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "support/Dprintf.h"
#include "support/Nls.h"

static int _rc = 0;

int NLS_CommandLineCheck(int argc, char** argv, char* command) {
    for (int i = 0; i < argc; i++)
        if (int r = nls_verify_string(command, argv[i])) return r;
    return 0;
}

bool arguments_not_ascii(int argc, char** argv, const char* command) {
    if (!NLS_CommandLineCheck(argc, argv, const_cast<char*>(command))) return false;
    dprintfx(0x83, 15, 89,
             "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII "
             "character set. Exiting.\n",
             command);
    return true;
}

void OutOfMemory() {
    qd_no_memory_message();
    std::exit(1);
}

void InternalErrors() {
    qd_internal_error("InternalErrors");
}

void NewLine() {
    dprintfx(0x83, 15, 6, "%1$s\n", "");
}

void set_rc(int rc) {
    _rc = rc;
}
int get_rc() {
    return _rc;
}

// Only a is tested for its sign: p_imax(-3, -5) is 0, but p_imax(4, -2) is -2.
int p_imax(int a, int b) {
    return a < 0 ? 0 : (a < b ? a : b);
}
int z_imax(int a, int b) {
    return a < 0 ? -1 : (a < b ? a : b);
}
double p_dmax(double a, double b) {
    return a < 0.0 ? 0.0 : (a < b ? a : b);
}

int init_params() {
    return 0;
}

FILE* OpenCmFile(const char* directory, const char* mode) {
    if (!directory) return nullptr;
    char path[4120];
    int n = std::snprintf(path, sizeof path, "%s/%s", directory, "Quend_CM");
    if (n < 0 || (size_t)n >= sizeof path) return nullptr; // would not fit
    // A file created here gets no write permission for group or others. The mask belongs to the
    // whole process, so it is restored at once.
    mode_t old = umask(022);
    FILE* fp = std::fopen(path, mode);
    umask(old);
    return fp;
}

char* ReadCmRec(const char* directory) {
    FILE* fp = OpenCmFile(directory, "rb");
    if (!fp) return nullptr;
    // At most 256 bytes are kept, with one more for the terminating null; an empty file gives an
    // empty string.
    char buf[256 + 1];
    size_t n = std::fread(buf, 1, 256, fp);
    std::fclose(fp);
    buf[n] = '\0';
    return strdupx(buf);
}
