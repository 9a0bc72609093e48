#ifndef QD_LISTENER_H
#define QD_LISTENER_H

#include "support/String.h"

class ListenSocket;
class NetProcess;
class NetStream;

// A listening endpoint of a daemon.
class ListenInfo {
  public:
    ListenInfo() = default;
    ListenInfo(const ListenInfo&) = delete;
    ListenInfo& operator=(const ListenInfo&) = delete;
    virtual ~ListenInfo();
    virtual void close();
    virtual string& identity() { return identity_; }

    ListenSocket* socket = nullptr;
    // Set when the listener thread is to delete the endpoint when it ends.
    int owned_by_process = 0;

  protected:
    string identity_;
};

class InetListenInfo : public ListenInfo {
  public:
    explicit InetListenInfo(int p = 0) : port(p) {}
    ~InetListenInfo() override;
    // "port N" unless an identity was given.
    string& identity() override;

    int port;
    char* buffer = nullptr; // the service name, from malloc
    int state = 1;
};

class UnixListenInfo : public ListenInfo {};

// Starts a listener thread for info (stream when stream is non-zero, else
// datagram); 0 when it started.
int qd_start_listener(NetProcess* process, InetListenInfo* info, int stream);
// The body of a stream listener: accepts connections, each on a thread of
// its own that runs the transactions it carries.
void qd_run_stream_listener(NetProcess* process, InetListenInfo* info);
// Stops every listener and wakes the connections they serve.
void qd_stop_listeners();

// Connections idle longer than this are closed; one whose first request
// header and credential have not arrived within QD_FIRST_RECORD_MS is
// dropped. A peer address holds at most QD_MAX_PEER_CONNECTIONS whose sender
// is not known yet.
enum {
    QD_CONNECTION_IDLE_MS = 60000,
    QD_FIRST_RECORD_MS = 5000,
    QD_MAX_CONNECTIONS = 64,
    QD_MAX_PEER_CONNECTIONS = 16
};
// Refused connections are logged at most QD_REFUSALS_LOGGED times per
// QD_REFUSAL_INTERVAL_S seconds; the rest are counted in one line.
enum { QD_REFUSALS_LOGGED = 10, QD_REFUSAL_INTERVAL_S = 60 };

#endif
