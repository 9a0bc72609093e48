#ifndef QD_SOCKET_H
#define QD_SOCKET_H

#include <netinet/in.h>
#include <sys/uio.h>

#include <chrono>
#include <vector>

#include "support/QdStream.h"
#include "support/String.h"

// One end of a connection that a record stream reads and writes. Every wait
// is bounded by the socket's time-out and ends early when the program stops
// its network (interruptAll).
class Socket {
  public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    // Bytes read (at least 1), or -1 at the end, on an error or a time-out.
    virtual int read(void* buf, int len) = 0;
    // len, or -1.
    virtual int write(const void* buf, int len) = 0;
    // Writes the n parts in order: 1, or -1.
    virtual int writeParts(const struct iovec* parts, int n);
    // The end of a record: a datagram socket sends what it gathered.
    virtual int endRecord() { return 1; }
    virtual void close();
    virtual int fd() const { return fd_; }
    // Still holds its connection: no end seen, no error.
    bool open() const { return open_; }

    void setTimeout(int ms) { timeout_ms_ = ms; }
    int timeout() const { return timeout_ms_; }
    // Reads fail once ms have passed from now, however the bytes trickle
    // in; clearDeadline lifts that.
    void setDeadline(int ms) {
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        has_deadline_ = true;
    }
    void clearDeadline() { has_deadline_ = false; }
    const sockaddr_in& peer() const { return peer_; }
    void setPeer(const sockaddr_in& a) { peer_ = a; }
    // This end's address and port: where a received request was sent to.
    const sockaddr_in& local() const { return local_; }
    void setLocal(const sockaddr_in& a) { local_ = a; }

    // Wakes every wait of the program's sockets, for good: the program ends.
    static void interruptAll();
    static bool interrupted();
    // Waits until fd is ready for events: 1 ready, 0 time-out, -1 error or
    // interrupted (also when wake_fd, if given, becomes readable). The
    // thread control is given up while it waits.
    static int waitFor(int fd, short events, int timeout_ms, int wake_fd = -1);

  protected:
    // The wait of one read: the time-out, cut to what the deadline leaves.
    int readWait() const;

    int fd_ = -1;
    bool open_ = true;
    int timeout_ms_ = 30000;
    bool has_deadline_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    sockaddr_in peer_{};
    sockaddr_in local_{};
};

// A TCP connection.
class InetSocket : public Socket {
  public:
    explicit InetSocket(int fd);
    ~InetSocket() override;
    // Connects within timeout_ms; NULL with *err (an errno) on failure.
    static InetSocket* connectTo(const sockaddr_in& to, int timeout_ms, int* err);
    int read(void* buf, int len) override;
    int write(const void* buf, int len) override;
    // In as few sends as the connection takes.
    int writeParts(const struct iovec* parts, int n) override;
};

// A UDP socket towards one peer: the bytes of a record are gathered and go
// out as one datagram at the end of the record.
class DgramSocket : public Socket {
  public:
    explicit DgramSocket(int fd);
    ~DgramSocket() override;
    static DgramSocket* connectTo(const sockaddr_in& to, int* err);
    int read(void*, int) override { return -1; }
    int write(const void* buf, int len) override;
    // -1 when the datagram could not be sent or was refused by the peer.
    int endRecord() override;

    enum { MAX_DATAGRAM = 65000 };

  private:
    std::vector<char> out_;
};

// Bytes in memory: reads come from a buffer (a received datagram, a datum),
// writes are appended to a datum when one is given, else refused.
class MemorySocket : public Socket {
  public:
    MemorySocket(const char* bytes, int len);
    explicit MemorySocket(datum* out);
    int read(void* buf, int len) override;
    int write(const void* buf, int len) override;

  private:
    std::vector<char> in_;
    size_t pos_ = 0;
    datum* out_ = nullptr;
};

// A descriptor the process was given (a pipe, a file): reads wait at most
// the socket's time-out; the descriptor stays open.
class FileDesc : public Socket {
  public:
    explicit FileDesc(int fd);
    ~FileDesc() override { fd_ = -1; }
    int read(void* buf, int len) override;
    int write(const void* buf, int len) override;
    void close() override { open_ = false; }
};

// A listening endpoint on a port of every local address.
class ListenSocket {
  public:
    ~ListenSocket();
    // NULL with *err (an errno) when the port cannot be had.
    static ListenSocket* openStream(int port, int* err);
    static ListenSocket* openDgram(int port, int* err);
    // A new connection, or NULL on a time-out, an error or interruption.
    InetSocket* accept(int timeout_ms);
    // One datagram into buf, with its sender and the local address it was
    // sent to: its length, 0 on a time-out, -1 on an error or interruption.
    int receive(std::vector<char>& buf, sockaddr_in& from, sockaddr_in& to, int timeout_ms);
    int fd() const { return fd_; }
    int port() const { return port_; }
    // Wakes a thread waiting in accept or receive (it then sees an error).
    void wake();
    void close();

  private:
    ListenSocket(int fd, int port, int wake) : fd_(fd), port_(port), wake_fd_(wake) {}
    static ListenSocket* open(int type, int port, int* err);
    int fd_;
    int port_;
    int wake_fd_; // an eventfd that wake() makes readable
};

// The IPv4 address of a host name or dotted address; 0 when it has none.
int qd_resolve(const char* host, in_addr* out);
// "a.b.c.d".
string qd_addr_text(const in_addr& a);

#endif
