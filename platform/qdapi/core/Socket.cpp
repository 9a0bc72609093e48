/*
 * Gives TCP connections, datagrams, memory buffers and plain descriptors a common way to read and
 * write, and opens the listening ends. TCP and listening sockets are non-blocking: the call is
 * tried first, and only when it would block does waitFor poll. That wait also watches a
 * process-wide stop pipe, so interruptAll ends the waits in every thread. A failed transfer
 * generally clears open_, after which the TCP loops refuse to go on.
 */
#include "core/Socket.h"

#include "support/Thread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

// The pipe whose write end is closed to wake every wait at once.
static int stop_pipe[2] = {-1, -1};
static std::once_flag stop_once;
static std::atomic<bool> stopped{false};

// Made at first use. The calls that create sockets come through here too, so SIGPIPE is ignored
// before they can write. Without a pipe the result is -1, which poll skips.
static int stop_fd() {
    std::call_once(stop_once, [] {
        if (pipe2(stop_pipe, O_CLOEXEC) != 0) stop_pipe[0] = stop_pipe[1] = -1;
        // A peer that goes away makes a write fail, not the program end.
        signal(SIGPIPE, SIG_IGN);
    });
    return stop_pipe[0];
}

// There is no way back: once stopped, waitFor fails at once. The pipe is made first so that there
// is an end to close, and the exchange lets only one caller close it. A closed write end keeps the
// read end signalled for every waiter, which a single byte would not once it was read.
void Socket::interruptAll() {
    stop_fd();
    if (stopped.exchange(true)) return;
    if (stop_pipe[1] >= 0) ::close(stop_pipe[1]);
}

bool Socket::interrupted() {
    return stopped.load();
}

// 1 when fd is ready, 0 on timeout, -1 when stopped, woken or failed. An error or hangup on fd
// counts as ready too; the read or write that follows reports it. A negative timeout waits without
// limit.
int Socket::waitFor(int fd, short events, int timeout_ms, int wake_fd) {
    struct pollfd p[3] = {{fd, events, 0}, {stop_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    // The peer it waits for (perhaps in this very process) and the other
    // transactions go on meanwhile.
    ControlReleased released;
    for (;;) {
        if (stopped.load()) return -1;
        int n = poll(p, 3, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) return 0;
        // A stop or wake wins even when fd is ready as well.
        if (p[1].revents || p[2].revents) return -1;
        return 1;
    }
}

Socket::~Socket() {
    Socket::close();
}

void Socket::close() {
    open_ = false;
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number makes a second close harmless; the system may have given it to another
    // file by then.
    fd_ = -1;
}

static void set_nonblocking(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Takes over fd, which the base class closes. Both addresses are fetched now, while the connection
// is fresh.
InetSocket::InetSocket(int fd) {
    fd_ = fd;
    set_nonblocking(fd);
    // A record goes out as written: on a connection kept for the next
    // request, a record's last segment would otherwise wait for the
    // peer's delayed acknowledgement of the one before.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    socklen_t len = sizeof peer_;
    getpeername(fd, (sockaddr*)&peer_, &len);
    len = sizeof local_;
    getsockname(fd, (sockaddr*)&local_, &len);
}

InetSocket::~InetSocket() = default;

InetSocket* InetSocket::connectTo(const sockaddr_in& to, int timeout_ms, int* err) {
    stop_fd();
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    if (connect(fd, (const sockaddr*)&to, sizeof to) != 0) {
        if (errno != EINPROGRESS) {
            *err = errno;
            ::close(fd);
            return nullptr;
        }
        // A connect in progress makes the socket writable when it ends, well or badly; SO_ERROR
        // then tells which. A timeout is reported as ETIMEDOUT, a stop or failed wait as EINTR.
        int r = waitFor(fd, POLLOUT, timeout_ms);
        int so = 0;
        socklen_t len = sizeof so;
        if (r <= 0)
            so = r == 0 ? ETIMEDOUT : EINTR;
        else if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) != 0)
            so = errno;
        if (so != 0) {
            *err = so;
            ::close(fd);
            return nullptr;
        }
    }
    InetSocket* s = new InetSocket(fd);
    s->setTimeout(timeout_ms);
    return s;
}

// The shorter of the timeout and the time left to the deadline: 5000 ms with 1200 ms left gives
// 1200. Past the deadline it is 0, and a negative timeout leaves the deadline alone to decide.
int Socket::readWait() const {
    if (!has_deadline_) return timeout_ms_;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline_ - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return 0;
    return timeout_ms_ >= 0 && timeout_ms_ < left ? timeout_ms_ : (int)left;
}

// Returns what has arrived, perhaps fewer than len bytes. End of stream, error and timeout all
// give -1 and mark the socket as no longer open.
int InetSocket::read(void* buf, int len) {
    while (open_) {
        ssize_t n = ::recv(fd_, buf, (size_t)len, 0);
        if (n > 0) return (int)n;
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        int wait = readWait();
        if (wait == 0 || waitFor(fd_, POLLIN, wait) <= 0) break;
    }
    open_ = false;
    return -1;
}

// Returns len or -1. After -1 part of the bytes may have gone out, so the stream is marked
// unusable rather than continued inside a record. The timeout applies to each wait, not to the
// whole write.
int InetSocket::write(const void* buf, int len) {
    const char* p = static_cast<const char*>(buf);
    int left = len;
    while (open_ && left > 0) {
        ssize_t n = ::send(fd_, p, (size_t)left, MSG_NOSIGNAL);
        if (n > 0) {
            p += n;
            left -= (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            waitFor(fd_, POLLOUT, timeout_ms_) > 0)
            continue;
        open_ = false;
    }
    return left == 0 ? len : -1;
}

int Socket::writeParts(const struct iovec* parts, int n) {
    for (int i = 0; i < n; i++)
        if (parts[i].iov_len && write(parts[i].iov_base, (int)parts[i].iov_len) < 0) return -1;
    return 1;
}

int InetSocket::writeParts(const struct iovec* parts, int n) {
    // A copy, because the entries are moved forward after a partial send while the caller's array
    // stays untouched.
    std::vector<iovec> left(parts, parts + n);
    size_t at = 0;
    while (open_ && at < left.size()) {
        msghdr m{};
        m.msg_iov = left.data() + at;
        m.msg_iovlen = left.size() - at;
        ssize_t sent = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitFor(fd_, POLLOUT, timeout_ms_) > 0)
                continue;
            open_ = false;
            break;
        }
        // Past what went out: whole parts, then into the next one.
        size_t k = (size_t)sent;
        // With parts of 4 and 100 bytes and 50 sent, the first is passed and k is 46; the second
        // then starts 46 bytes on with 54 left. Empty parts are passed as well.
        while (at < left.size() && k >= left[at].iov_len)
            k -= left[at++].iov_len;
        if (at < left.size()) {
            left[at].iov_base = (char*)left[at].iov_base + k;
            left[at].iov_len -= k;
        }
    }
    return at == left.size() ? 1 : -1;
}

DgramSocket::DgramSocket(int fd) {
    fd_ = fd;
}
DgramSocket::~DgramSocket() = default;

// Connecting a datagram socket sends nothing. It fixes the peer and lets the kernel report a
// refusal on this socket, which endRecord relies on.
DgramSocket* DgramSocket::connectTo(const sockaddr_in& to, int* err) {
    stop_fd();
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (const sockaddr*)&to, sizeof to) != 0) {
        *err = errno;
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    DgramSocket* s = new DgramSocket(fd);
    s->setPeer(to);
    return s;
}

// Only collects; endRecord sends the pieces as one datagram. A piece that would pass the limit is
// refused and what was collected stays.
int DgramSocket::write(const void* buf, int len) {
    if ((int)out_.size() + len > MAX_DATAGRAM) return -1;
    const char* p = static_cast<const char*>(buf);
    out_.insert(out_.end(), p, p + len);
    return len;
}

int DgramSocket::endRecord() {
    if (!open_) return -1;
    ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
    // Cleared whatever the outcome, so that a failed record does not run into the next.
    out_.clear();
    if (n < 0) {
        open_ = false;
        return -1;
    }
    // A closed port answers at once on the local network; wait a moment for
    // that refusal so that the sender can fall back to a stream.
    struct pollfd p = {fd_, 0, 0};
    if (poll(&p, 1, 20) > 0 && (p.revents & POLLERR)) {
        int so = 0;
        socklen_t len = sizeof so;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &so, &len);
        if (so != 0) {
            open_ = false;
            return -1;
        }
    }
    // No refusal was seen; that does not prove the datagram arrived.
    return 1;
}

MemorySocket::MemorySocket(const char* bytes, int len) : in_(bytes, bytes + (len > 0 ? len : 0)) {}
// Bytes already in the datum can be read, from a copy, while writes append to the datum itself.
MemorySocket::MemorySocket(datum* out) : out_(out) {
    if (out_ && out_->dptr && out_->dsize > 0) in_.assign(out_->dptr, out_->dptr + out_->dsize);
}

int MemorySocket::read(void* buf, int len) {
    if (pos_ >= in_.size()) {
        open_ = false;
        return -1;
    }
    size_t n = in_.size() - pos_;
    if (n > (size_t)len) n = (size_t)len;
    std::memcpy(buf, in_.data() + pos_, n);
    pos_ += n;
    return (int)n;
}

int MemorySocket::write(const void* buf, int len) {
    if (!out_ || len < 0) return -1;
    // The datum's memory must come from malloc or be null. When realloc fails the old block is
    // still valid and stays in the datum.
    char* grown = (char*)std::realloc(out_->dptr, (size_t)out_->dsize + (size_t)len);
    if (!grown) return -1;
    std::memcpy(grown + out_->dsize, buf, (size_t)len);
    out_->dptr = grown;
    out_->dsize += len;
    return len;
}

FileDesc::FileDesc(int fd) {
    fd_ = fd;
}

int FileDesc::read(void* buf, int len) {
    // Waits before reading, since the descriptor may be a blocking one and a plain read could then
    // not be stopped or timed out.
    if (fd_ < 0 || waitFor(fd_, POLLIN, timeout_ms_) != 1) {
        open_ = false;
        return -1;
    }
    ssize_t n;
    do
        n = ::read(fd_, buf, (size_t)len);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        open_ = false;
        return -1;
    }
    return (int)n;
}

int FileDesc::write(const void* buf, int len) {
    const char* p = (const char*)buf;
    int left = len;
    // A write may take only part of the bytes, so it goes on until nothing is left.
    while (left > 0) {
        ssize_t n = ::write(fd_, p, (size_t)left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            open_ = false;
            return -1;
        }
        p += n;
        left -= (int)n;
    }
    return len;
}

ListenSocket* ListenSocket::open(int type, int port, int* err) {
    stop_fd();
    int fd = socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    int on = 1;
    // Lets a restarted program bind its port while old connections on it are still winding down.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A datagram's credential names the address it was sent to.
    if (type == SOCK_DGRAM) setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    int wake = -1;
    // The eventfd is made last, so on failure there is only fd to close.
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || (type == SOCK_STREAM && listen(fd, 128) != 0) ||
        (wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) {
        *err = errno;
        ::close(fd);
        return nullptr;
    }
    return new ListenSocket(fd, port, wake);
}

ListenSocket* ListenSocket::openStream(int port, int* err) {
    return open(SOCK_STREAM, port, err);
}
ListenSocket* ListenSocket::openDgram(int port, int* err) {
    return open(SOCK_DGRAM, port, err);
}

ListenSocket::~ListenSocket() {
    close();
}

// accept and receive do not reset the counter, so after one wake their later waits end at once
// too.
void ListenSocket::wake() {
    uint64_t one = 1;
    if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
        // Already readable: the waiter wakes all the same.
    }
}

void ListenSocket::close() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
    fd_ = wake_fd_ = -1;
}

// Null on timeout, wake and error alike. A connection given up by its peer before it was accepted
// is skipped. The caller owns the new socket.
InetSocket* ListenSocket::accept(int timeout_ms) {
    for (;;) {
        int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) return new InetSocket(fd);
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return nullptr;
        if (Socket::waitFor(fd_, POLLIN, timeout_ms, wake_fd_) <= 0) return nullptr;
    }
}

int ListenSocket::receive(std::vector<char>& buf, sockaddr_in& from, sockaddr_in& to,
                          int timeout_ms) {
    // One byte more than allowed, so that an oversized datagram shows as longer than MAX_DATAGRAM
    // instead of being cut to a valid length.
    buf.resize(DgramSocket::MAX_DATAGRAM + 1);
    for (;;) {
        iovec iov = {buf.data(), buf.size()};
        char control[CMSG_SPACE(sizeof(in_pktinfo))];
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd_, &m, 0);
        if (n >= 0) {
            buf.resize((size_t)n);
            // The port is our own; the address comes from the packet information that open asked
            // for, and stays zero when none came along.
            to = sockaddr_in{};
            to.sin_family = AF_INET;
            to.sin_port = htons((uint16_t)port_);
            for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                    to.sin_addr = ((in_pktinfo*)CMSG_DATA(c))->ipi_addr;
            // An empty datagram gives 0, the same as a timeout.
            return n > 0 ? (int)n : 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        int r = Socket::waitFor(fd_, POLLIN, timeout_ms, wake_fd_);
        if (r <= 0) return r;
    }
}

int qd_resolve(const char* host, in_addr* out) {
    if (!host || !*host) return 0;
    // A dotted address is taken as it is, without a lookup.
    if (inet_pton(AF_INET, host, out) == 1) return 1;
    addrinfo hints{}, *res = nullptr;
    // Only IPv4 answers are asked for, which makes the cast to sockaddr_in below valid. The first
    // one is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host, nullptr, &hints, &res) != 0 || !res) return 0;
    *out = ((sockaddr_in*)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return 1;
}

string qd_addr_text(const in_addr& a) {
    char buf[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, buf, sizeof buf);
    return string(buf);
}
