/*
 * Finds the running master daemon through /proc and passes on the operation asked of the
 * configurator as a signal: SIGINT to recycle, SIGHUP to reconfigure, SIGTERM to stop. When no
 * daemon runs, the segments are deleted instead. Messages go to a temporary default printer on
 * standard output meanwhile, and the previous printer is put back at the end.
 */
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ConfigToShm.h"
#include "Configurator.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

// The master daemon is the process whose program is Quend_master, run by
// root or by the cluster's user; of several, the oldest (lowest) id.
pid_t qd_find_master_pid(const char* cluster_user) {
    // Stands for no user: with an empty or unknown name only root's processes match.
    uid_t cluster_uid = (uid_t)-1;
    if (cluster_user && *cluster_user) {
        struct passwd pw, *res = nullptr;
        char buf[4096];
        if (getpwnam_r(cluster_user, &pw, buf, sizeof buf, &res) == 0 && res)
            cluster_uid = res->pw_uid;
    }
    DIR* d = opendir("/proc");
    if (!d) return 0;
    pid_t found = 0;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Keeps only directory names that are whole positive numbers: 123 passes, self gives 0,
        // and 12a leaves end on the letter.
        if (pid <= 0 || !end || *end) continue;
        std::string dir = std::string("/proc/") + e->d_name;
        struct stat st;
        if (stat(dir.c_str(), &st) != 0) continue;
        if (st.st_uid != 0 && st.st_uid != cluster_uid) continue;
        // readlink does not write a terminator, so the buffer has one byte more than the call may
        // fill.
        char exe[PATH_MAX + 1];
        ssize_t n = readlink((dir + "/exe").c_str(), exe, PATH_MAX);
        if (n <= 0) continue;
        exe[n] = '\0';
        const char* base = std::strrchr(exe, '/');
        base = base ? base + 1 : exe;
        // Linux adds (deleted) to the link when the program file has been removed or replaced, so
        // a daemon still running from the old file is found too.
        if (std::strcmp(base, "Quend_master") && std::strcmp(base, "Quend_master (deleted)"))
            continue;
        if (!found || pid < found) found = (pid_t)pid;
    }
    closedir(d);
    return found;
}

int QdConfigToShm::updateShm() {
    Configurator* proc = Configurator::theConfigurator;
    pid_t pid = qd_find_master_pid(masterRecord ? masterRecord->user.data() : nullptr);

    Printer* out = new Printer(new PrinterToStdout, 1);
    out->catalog("quend.cat", "Quend_configurator", 0);
    out->get_ref();
    Printer* before = Printer::defPrinter();
    // The extra reference keeps the previous printer alive while another is the default.
    if (before) before->get_ref();
    Printer::setDefPrinter(out);

    int result = 0;
    if (pid < 1) {
        dprintfx(0x80000, "Deleting shared memory\n");
        result = deleteShm(0, nullptr, nullptr);
    } else {
        switch (proc ? proc->masterOperation : Configurator::OP_NONE) {
        case Configurator::OP_RECYCLE:
            dprintfx(0x80000, "Sending SIGINT(recycle) to Quend_master(%d) and other daemons\n",
                     (int)pid);
            // A zero from kill means that the signal was sent, not that the daemon has acted on
            // it.
            if (kill(pid, SIGINT) != 0) {
                dprintfx(0x80000, "SIGINT to Quend_master pid %d failed. errno=%d\n", (int)pid,
                         errno);
                result = -1;
            }
            break;
        case Configurator::OP_RECONFIG:
            dprintfx(0x80000, "Sending SIGHUP(reconfig) to Quend_master(%d)\n", (int)pid);
            if (kill(pid, SIGHUP) != 0) {
                dprintfx(0x80000, "SIGHUP to Quend_master pid %d failed. errno=%d\n", (int)pid,
                         errno);
                result = -1;
            }
            break;
        case Configurator::OP_STOP:
            dprintfx(0x80000, "Sending SIGTERM(shutdown) to Quend_master(%d)\n", (int)pid);
            if (kill(pid, SIGTERM) != 0) {
                dprintfx(0x80000, "SIGTERM to Quend_master pid %d failed. errno=%d\n", (int)pid,
                         errno);
                result = -1;
            }
            break;
        default:
            break;
        }
    }
    // The run's own printer takes over again for the rest of the run.
    Printer::setDefPrinter(before);
    // Both references go only after the default is switched back, so the printer in use is not
    // released too early.
    if (before) before->rel_ref();
    out->rel_ref();
    return result;
}
