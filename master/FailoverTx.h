#ifndef QD_FAILOVERTX_H
#define QD_FAILOVERTX_H

// The failover transactions of the three manager kinds, one template each
// for what comes in, and what a master sends.

#include "Failover.h"
#include "Master.h"
#include "core/ManagerTx.h"
#include "core/TransAction.h"

class QdMachine;

// Timeout, notify, heartbeat, request or retiring of any kind, as its code
// says. Each is taken only from an authenticated master or daemon of a
// machine of the cluster: a timeout only from this machine, a notify from
// another machine only from a candidate of its kind (so that nobody else
// can redirect this machine's daemons), a retiring only from a candidate.
template <int CODE> class FailoverIn : public InboundTransAction {
  public:
    FailoverIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override;
};

// A heartbeat: a datagram, replaced once by a stream heartbeat when it
// cannot be sent.
class HeartbeatOut : public EmptyRecordOut {
  public:
    HeartbeatOut(int code, int socket_type, QdMachine* to)
        : EmptyRecordOut(code, socket_type), to_(to) {}
    void do_command() override;
    int reInit(int) override;

  private:
    QdMachine* to_;
};

// A request: never tried again.
class RequestOut : public EmptyRecordOut {
  public:
    explicit RequestOut(int code) : EmptyRecordOut(code, QD_STREAM_SOCKET) {}
    int reInit(int) override { return 0; }
};

// A retiring message: tried again while the master it goes to stays down,
// within a bound.
class RetiringOut : public EmptyRecordOut {
  public:
    explicit RetiringOut(int code) : EmptyRecordOut(code, QD_STREAM_SOCKET) {}
    int reInit(int attempts) override { return attempts < MASTER_ATTEMPTS ? 1 : 0; }
};

// A master's notification: tried once more, not while the master shuts down.
class MasterNotifyOut : public ManagerNotifyOut {
  public:
    MasterNotifyOut(int code, const string& name) : ManagerNotifyOut(code, name, 1) {}
    int reInit(int attempts) override;
};

#endif
