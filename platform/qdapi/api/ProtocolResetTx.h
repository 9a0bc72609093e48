#ifndef QD_PROTOCOLRESETTX_H
#define QD_PROTOCOLRESETTX_H

#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"

class QdStream;

// QD_PROTOCOL_RESET_TX: forget what is known of a machine's protocol. The
// body is an int 0, an int 3, the protocol value and the machine's name;
// there is no answer. To a master from a daemon, and from the master to
// the daemons of its machine.
struct ProtocolReset {
    int first = 0, second = 3;
    int value = 0;
    string machine;
    int route(QdStream& s);
};

class OutProtocolResetCommand : public OutboundTransAction {
  public:
    explicit OutProtocolResetCommand(const ProtocolReset& r)
        : OutboundTransAction(QD_PROTOCOL_RESET_TX, QD_STREAM_SOCKET), reset_(r) {}
    void do_command() override;

  private:
    ProtocolReset reset_;
};

// The receiving side: reads the request and, when its sender is an
// authenticated daemon, logs what is reset. A master then passes it on
// (resetProtocol).
class InProtocolResetCommand : public InboundTransAction {
  public:
    InProtocolResetCommand(QdStream& s, Machine* sender)
        : InboundTransAction(QD_PROTOCOL_RESET_TX, s, sender) {}
    void do_command() override;
    const ProtocolReset& request() const { return reset_; }
    // Whether the request was read and its sender may give it.
    bool taken() const { return taken_; }

  protected:
    ProtocolReset reset_;
    bool taken_ = false;
};

#endif
