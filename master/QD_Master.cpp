// Quend_master: the root daemon of a machine of the cluster.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Master.h"
#include "support/Dprintf.h"
#include "support/Printer.h"

int main(int argc, char** argv) {
    quietmode = 0;
    if (argc > 1 && !std::strncmp(argv[1], "-f", 2)) {
        Master::background = 0;
    } else if (Master::background == 1 && getppid() != 0) {
        pid_t pid = fork();
        if (pid < 0) {
            int e = errno;
            Printer* err = new Printer(new PrinterToStderr, 1);
            err->catalog("quend.cat", masterName, 0);
            err->get_ref();
            Printer::setDefPrinter(err);
            dprintfx(0x81, 28, 107, "%1$s: 2539-477 Cannot fork child process. errno = %2$d\n",
                     dprintf_command(), e);
            return 1;
        }
        if (pid > 0) {
            // A child that detached ends this process by SIGKILL; one that
            // ends first failed to start, and its status is ours.
            int st = 0;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
            return WIFEXITED(st) ? WEXITSTATUS(st) : 1;
        }
    }
    Master* m = new Master(1);
    m->main(argc, argv);
    return 0;
}
