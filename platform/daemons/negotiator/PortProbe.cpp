/*
 * Tests many TCP ports at once by starting non-blocking connections to them and then waiting for
 * each under one common deadline, so that a slow host does not add its own timeout to the total.
 */
#include "negotiator/PortProbe.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/Socket.h"
#include "support/Thread.h"

std::vector<int> qd_probe_stream_ports(const std::vector<sockaddr_in>& to, int timeout_ms) {
    std::vector<int> answered(to.size(), 0), fds(to.size(), -1);
    for (size_t i = 0; i < to.size(); i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        if (connect(fd, (const sockaddr*)&to[i], sizeof to[i]) == 0)
            answered[i] = 1;
        else if (errno == EINPROGRESS)
            fds[i] = fd;
        // Closes sockets that connected at once or failed at once; only pending ones stay open for
        // the second loop.
        if (fds[i] < 0) close(fd);
    }
    // The connections proceed together; each wait takes what is left of the
    // one deadline. Other threads go on meanwhile.
    bool had = Thread::hasControl();
    Thread::loseControl();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (size_t i = 0; i < to.size(); i++) {
        if (fds[i] < 0) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        int so = -1;
        socklen_t len = sizeof so;
        // Writable means only that the attempt has ended; SO_ERROR tells whether it succeeded.
        // Once the deadline has passed the wait is 0, which still picks up connections already
        // finished.
        if (Socket::waitFor(fds[i], POLLOUT, left > 0 ? (int)left : 0) == 1 &&
            getsockopt(fds[i], SOL_SOCKET, SO_ERROR, &so, &len) == 0 && so == 0)
            answered[i] = 1;
        close(fds[i]);
    }
    if (had) Thread::gainControl();
    return answered;
}
