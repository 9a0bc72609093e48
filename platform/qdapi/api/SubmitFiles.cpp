// The temporary job command file that holds what was typed on standard input.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/SubmitApi.h"

// TMPDIR when it names an absolute directory, else /tmp.
static const char* temp_dir() {
    const char* d = std::getenv("TMPDIR");
    return d && d[0] == '/' ? d : "/tmp";
}

static bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

char* write_stdin() {
    const char* dir = temp_dir();
    size_t len = std::strlen(dir) + sizeof "/qdsubmit.XXXXXX";
    char* name = (char*)std::malloc(len);
    if (!name) return nullptr;
    std::snprintf(name, len, "%s/qdsubmit.XXXXXX", dir);
    // mkstemp: a new file of an unpredictable name, readable by its owner only.
    int fd = mkstemp(name);
    if (fd < 0) {
        std::free(name);
        return nullptr;
    }
    bool ok = true;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(fd, buf, (size_t)n)) {
            ok = false;
            break;
        }
    }
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        unlink(name);
        std::free(name);
        return nullptr;
    }
    return name;
}

void rm_temp_file(const char* name) {
    if (name) unlink(name);
}
