#ifndef QD_TEST_BUSYTREE_H
#define QD_TEST_BUSYTREE_H

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace qdtest {

// A step's processes as the tests need them: a process of its own group
// that keeps touched memory of the size asked for and uses CPU, with a
// child that uses CPU too. Both end with the object, or with the test
// process should it be killed first.
class BusyTree {
  public:
    explicit BusyTree(size_t kilobytes) {
        // Allocated before the fork: the children only touch it.
        size_t bytes = kilobytes * 1024;
        char* memory = static_cast<char*>(std::malloc(bytes ? bytes : 1));
        int ready[2];
        if (!memory || pipe(ready) != 0) throw std::runtime_error("no memory or pipe");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, 0);
            close(ready[0]);
            std::memset(memory, 1, bytes);
            if (fork() == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                close(ready[1]);
                spin();
            }
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            spin();
        }
        std::free(memory);
        close(ready[1]);
        pollfd p{ready[0], POLLIN, 0};
        char c = 0;
        bool ok = poll(&p, 1, 10000) == 1 && read(ready[0], &c, 1) == 1;
        close(ready[0]);
        if (!ok) {
            stop();
            throw std::runtime_error("the busy processes did not start");
        }
    }
    BusyTree(const BusyTree&) = delete;
    BusyTree& operator=(const BusyTree&) = delete;
    ~BusyTree() { stop(); }

    pid_t pid() const { return pid_; }

  private:
    [[noreturn]] static void spin() {
        volatile unsigned long n = 0;
        for (;;)
            n = n + 1;
    }
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid_ = -1;
};

} // namespace qdtest

#endif
