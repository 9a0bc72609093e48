#ifndef QD_NETSTREAM_H
#define QD_NETSTREAM_H

#include "core/Identity.h"
#include "core/Socket.h"
#include "support/QdStream.h"
#include "support/String.h"

// An XDR record stream over a socket: a TCP connection, a datagram, or bytes
// in memory. Records end with endofrecord; a reader moves to the start of
// the next record with skiprecord (once per record).
class NetStream : public QdStream {
  public:
    // Takes the socket.
    explicit NetStream(Socket* socket);
    ~NetStream() override;

    virtual int endofrecord(bool_t flush);
    virtual int skiprecord();
    int get_fd() const { return socket_ ? socket_->fd() : -1; }
    // The stream still holds its connection.
    bool connected() const { return socket_ && socket_->open(); }
    Socket* socket() { return socket_; }
    void close();

    // The sender of the transaction being read, as its credential names it.
    const PeerIdentity& peer() const { return peer_; }
    void setPeer(const PeerIdentity& p) { peer_ = p; }

    // A transaction read from this stream: its answer will begin with this
    // side's credential for the code.
    void answerPending(int code) { answer_code_ = code; }
    // A request sent on this stream: the answer must carry the credential of
    // an acceptable daemon. The next decode() moves to the answer's record
    // and checks it; later records are reached with skiprecord.
    void expectAnswer(int code) { expect_code_ = code; }
    int encode() override;
    int decode() override;

    // The header of a request: its code, the data-stream version and a new
    // credential of this process. 0 with err set when no credential could be
    // had or the stream failed.
    int writeRequestHeader(int code, string& err);
    // Reads and checks a request header; the sender becomes peer(). 0 with
    // err set when it is malformed or its credential is refused.
    int readRequestHeader(int& code, int& version, string& err);

  protected:
    NetStream();
    void attach(Socket* socket);

  private:
    static int readit(void* self, void* buf, int len);
    static int writeit(void* self, void* buf, int len);

    Socket* socket_ = nullptr;
    PeerIdentity peer_;
    int answer_code_ = -1;
    int expect_code_ = -1;
};

// The record stream of the library: over a socket, or over a datum (encode
// into an empty one, decode a received one).
class NetRecordStream : public NetStream {
  public:
    explicit NetRecordStream(Socket* socket) : NetStream(socket) {}
    NetRecordStream(datum* d, xdr_op op);
    // Ends the record so that the datum holds every byte routed.
    int flush() { return endofrecord(TRUE); }
};

#endif
