/*
 * Checks file permission in one of two ways: by asking the system for the effective user, or by
 * reading the permission bits for others from stat().
 */
#include "support/Accessx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

int qd_accessx(const char* path, int mode, int who) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    if (who != QD_ACCESS_ALL_USERS) {
        // AT_EACCESS makes the check use the effective ids; without it the real ids would count.
        if (faccessat(AT_FDCWD, path, mode, AT_EACCESS) != 0) return -1;
        // Root may "execute" any file; a program needs an execute bit.
        struct stat st;
        if (mode & 1) {
            if (stat(path, &st) != 0) return -1;
            if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
                errno = EACCES;
                return -1;
            }
        }
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    // Mode 5 needs read and execute for others; a file with bits 0754 grants only read, so it ends
    // in EACCES. Mode 0 needs no bit, so a successful stat() is enough.
    mode_t need =
        ((mode & 4) ? S_IROTH : 0) | ((mode & 2) ? S_IWOTH : 0) | ((mode & 1) ? S_IXOTH : 0);
    if ((st.st_mode & need) != need) {
        errno = EACCES;
        return -1;
    }
    return 0;
}
