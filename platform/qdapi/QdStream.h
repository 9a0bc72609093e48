#ifndef QD_QDSTREAM_H
#define QD_QDSTREAM_H

#include <rpc/xdr.h>

#include <vector>

#include "Identity.h"
#include "Socket.h"
#include "String.h"

class Context;
class Element;
struct datum;

// An XDR stream; the direction (encode or decode) is the XDR handle's.
// Every route operation answers 1 on success and 0 on failure.
class QdStream {
  public:
    virtual ~QdStream();

    XDR* xdrs() { return &xdr_; }
    bool encoding() const { return xdr_.x_op == XDR_ENCODE; }
    bool decoding() const { return xdr_.x_op == XDR_DECODE; }
    void setEncode() { xdr_.x_op = XDR_ENCODE; }
    void setDecode() { xdr_.x_op = XDR_DECODE; }

    int route(int& v);
    int route(unsigned int& v);
    int route(long& v);
    int route(unsigned long& v);
    int route(double& v);
    // A NULL text travels as length -1 and decodes to NULL again.
    int route(char*& s);
    int route(string& s);
    // A serialised buffer as its length and bytes; decoding allocates them
    // with malloc (at most MAX_DATUM bytes).
    int route(datum& d);
    enum { MAX_DATUM = 64 << 20 };
    int route(Element*& e);
    // A context travels as an element; decoding anything else fails.
    int route(Context*& c);
    // An element object itself, its kind ahead of it; decoding requires the
    // same kind.
    int route(Element& e);

    // Changes of direction. A network stream adds what its peer expects
    // there (the answer's credential); 0 when that failed.
    virtual int encode() {
        setEncode();
        return 1;
    }
    virtual int decode() {
        setDecode();
        return 1;
    }

    // The stream code that routed objects may consult (0xDA000000 and a
    // command in the configuration buffers).
    unsigned code() const { return code_; }
    void setCode(unsigned c) { code_ = c; }

    // Set by whoever routes, for the objects routed: how much of an object
    // travels (0, 1 or 2), and how a decoded list meets the receiver's (0
    // replaces it, 1 updates and adds, 2 only updates).
    int routeMode = 0;
    int updateKind = 0;

  protected:
    QdStream() = default;
    XDR xdr_{};
    unsigned code_ = 0;
};

// A stream over a memory buffer that it owns.
class QdMemoryStream : public QdStream {
  public:
    explicit QdMemoryStream(unsigned size = 65536);
    ~QdMemoryStream() override;

    // Starts decoding from the beginning of what was encoded.
    void rewindForDecode();
    unsigned position() const;

  private:
    std::vector<char> buffer_;
};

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
    static int readit(void* self, void* buf, int len);
    static int writeit(void* self, void* buf, int len);
    // A request's or answer's body is held until its record ends.
    enum Held { HELD_NONE, HELD_REQUEST, HELD_ANSWER };
    int sendHeld(bool_t flush);
    int readBody(int len);
    // A checked body is routed from memory until the next change of
    // direction or record.
    void enterBody();
    void leaveBody();

    Socket* socket_ = nullptr;
    PeerIdentity peer_;
    int answer_code_ = -1;
    int expect_code_ = -1;
    Held held_ = HELD_NONE;
    int held_code_ = 0;
    std::vector<char> out_;
    std::vector<char> body_;
    XDR record_xdr_{};
    bool in_body_ = false;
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

bool_t qd_linux_xdr_int64_t(XDR* xdrs, unsigned long* v);

#endif
