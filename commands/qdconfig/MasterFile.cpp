// The master configuration file: replaced whole, never rewritten in place,
// so that a failure or a signal leaves either the old or the new text.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "QdConfigCmd.h"
#include "support/Dprintf.h"

int g_master_mode = 0644;

bool replace_file(const std::string& path, const std::string& text, mode_t mode, uid_t uid,
                  gid_t gid) {
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGQUIT);
    // Held from before the temporary file exists until it is renamed or removed; otherwise the
    // handler's _exit could leave it behind.
    sigprocmask(SIG_BLOCK, &ending, &before);
    // In the same directory as the target, since rename replaces a file in one step only within a
    // file system.
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    bool ok = fd >= 0;
    if (ok) {
        for (size_t done = 0; ok && done < text.size();) {
            // A write may take part of the text, so the next one continues from done; an
            // interrupted write is repeated.
            ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) done += (size_t)n;
        }
        // mkstemp creates the file with access for its owner alone.
        ok = ok && fchmod(fd, mode & 07777) == 0;
        if (ok && (uid != (uid_t)-1 || gid != (gid_t)-1)) ok = fchown(fd, uid, gid) == 0;
        // fsync and close stand before "&& ok" so that they run after a failure too, and the
        // descriptor is not leaked.
        ok = fsync(fd) == 0 && ok;
        ok = close(fd) == 0 && ok;
        ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) unlink(tmp.c_str());
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

void file_rollback(const char* path, std::string& saved) {
    if (path && !saved.empty()) {
        struct stat st;
        // If the file has gone, the ids of -1 skip the change of owner.
        bool known = stat(path, &st) == 0;
        if (replace_file(path, saved, (mode_t)g_master_mode, known ? st.st_uid : (uid_t)-1,
                         known ? st.st_gid : (gid_t)-1))
            dprintfx(0x1000000, "DEBUG - %s is roll-back.\n", path);
    }
    dprintfx(0x83, 61, 2, "%1$s: The database was not initialized.\n", qdconfig_name);
}
