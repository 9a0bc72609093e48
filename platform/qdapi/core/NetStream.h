#ifndef QD_NETSTREAM_H
#define QD_NETSTREAM_H

#include <vector>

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
    // side's credential, made for the request and the answer's body.
    void answerPending(int code) { answer_code_ = code; }
    // A request sent on this stream: the answer must carry the credential of
    // an acceptable daemon, made for this request and the answer's body. The
    // next decode() moves to the answer's record and checks it; later
    // records are reached with skiprecord.
    void expectAnswer(int code) { expect_code_ = code; }
    int encode() override;
    int decode() override;

    // Starts a request: its code, the data-stream version and a new
    // credential of this process are sent ahead of its body when the body's
    // record ends (the credential covers the body). 0 with err set when the
    // stream cannot carry one.
    int writeRequestHeader(int code, string& err);
    // Reads a request header and the whole body it announces, and checks
    // the credential against both before any of the body is routed; the
    // sender becomes peer(). 0 with err set when it is malformed or refused.
    int readRequestHeader(int& code, int& version, string& err);
    // Why the last credential could not be made ("" when it could).
    const string& failure() const { return failure_; }

    // The header of a request: magic, code, version, credential, body
    // length; of an answer: magic, credential, body length. The body follows
    // in the same record.
    enum { REQUEST_MAGIC = 0x51445451, ANSWER_MAGIC = 0x51445441 };
    // A body longer than this is refused.
    enum { MAX_BODY = 1 << 30 };

  protected:
    NetStream();
    void attach(Socket* socket);

  private:
    // Bytes from malloc that grow without being cleared or copied anew.
    struct Bytes {
        char* data = nullptr;
        size_t used = 0;
        size_t room = 0;
        Bytes() = default;
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        ~Bytes();
        // Room for more bytes after used; false when it cannot be had.
        bool reserve(size_t more);
        void release();
    };
    static int readit(void* self, void* buf, int len);
    static int writeit(void* self, void* buf, int len);
    // A request's or answer's body is held until its record ends: it is
    // routed into memory, not through the record layer.
    enum Held { HELD_NONE, HELD_REQUEST, HELD_ANSWER };
    void hold(Held kind, int code);
    int sendHeld();
    int readBody(int len);
    // Routes into b instead of the record layer (until restore).
    void routeInto(Bytes& b);
    // A checked body is routed from memory until the next change of
    // direction or record.
    void enterBody();
    void leaveBody();
    // Back to the record layer, a held body that was not sent dropped.
    void restore();

    Socket* socket_ = nullptr;
    PeerIdentity peer_;
    int answer_code_ = -1;
    int expect_code_ = -1;
    Held held_ = HELD_NONE;
    int held_code_ = 0;
    Bytes out_;
    Bytes body_;
    XDR record_xdr_{}; // the record layer while xdr_ routes from or into memory
    bool in_memory_ = false;
    string request_cred_; // the credential of the request being answered
    string failure_;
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
