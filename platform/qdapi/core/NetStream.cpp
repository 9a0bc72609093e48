/*
 * Runs XDR records over a socket and ties each request and answer to a credential that covers its
 * body. An outgoing body is first routed into memory; when its record ends, the credential is made
 * over the finished bytes, and header and body leave as one fragment. The receiving side reads the
 * whole body, checks the credential against it, and only then lets the caller decode from memory.
 * For this the stream swaps its one XDR handle between the record layer and a buffer. Both sides
 * keep the request's credential, because the answer's is made over it.
 */
#include "core/NetStream.h"

#include <arpa/inet.h>
#include <sys/uio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "support/BuildSettings.h"
#include "support/Dprintf.h"

// Record sizes of the network streams; a datagram is one record. A large
// answer is read in large pieces; its body is sent in one.
static const u_int SEND_SIZE = 8192, RECV_SIZE = 65536;

// A credential is read before its sender is known: its length is bounded so
// that no one can make this process allocate at will.
static const int MAX_CREDENTIAL = 8192;

// The mark ahead of the last fragment of a record.
static const uint32_t LAST_FRAGMENT = 0x80000000u;

// The length is checked before the fixed buffer is filled, and the extra byte of buf leaves room
// for the terminator at the full 8192. A length of zero succeeds with an empty credential.
static int route_credential(XDR* x, string& cred) {
    int len = 0;
    if (!xdr_int(x, &len) || len < 0 || len > MAX_CREDENTIAL) return 0;
    char buf[MAX_CREDENTIAL + 1];
    if (len > 0 && !xdr_opaque(x, buf, (u_int)len)) return 0;
    buf[len] = '\0';
    cred = buf;
    return 1;
}

NetStream::Bytes::~Bytes() {
    release();
}

void NetStream::Bytes::release() {
    std::free(data);
    data = nullptr;
    used = room = 0;
}

// The limits on more and used keep their sum from overflowing. Room starts at 4096 and doubles, so
// many small puts cause few moves: with room 4096, used 4000 and more 200, want is 4200 and grown
// is 8192. When realloc fails, the old block stays valid and owned. A successful call may move the
// block, so pointers into data must not be kept across it.
bool NetStream::Bytes::reserve(size_t more) {
    if (room - used >= more) return true;
    if (more > (size_t)MAX_BODY + 4096 || used > (size_t)MAX_BODY + 4096) return false;
    size_t want = used + more;
    size_t grown = room < 4096 ? 4096 : 2 * room;
    if (grown < want) grown = want;
    char* p = (char*)std::realloc(data, grown);
    if (!p) return false;
    data = p;
    room = grown;
    return true;
}

namespace {

// The operations table of an XDR handle (declared inside XDR).
using XdrOps = std::remove_const_t<std::remove_pointer_t<decltype(XDR::x_ops)>>;

// The XDR operations of a held body: encoding into NetStream::Bytes (the
// handle's private), which grows as routed.
template <class B> struct GrowingXdr {
    static B& bytes(XDR* x) { return *static_cast<B*>((void*)x->x_private); }
    static bool_t getlong(XDR*, long*) { return FALSE; }
    static bool_t getbytes(XDR*, char*, u_int) { return FALSE; }
    // An XDR integer takes four bytes, so the low 32 bits of the long go out in network order.
    static bool_t putlong(XDR* x, const long* v) {
        uint32_t n = htonl((uint32_t)*v);
        return putbytes(x, (const char*)&n, 4);
    }
    static bool_t putbytes(XDR* x, const char* p, u_int len) {
        B& b = bytes(x);
        if (!b.reserve(len)) return FALSE;
        if (len) std::memcpy(b.data + b.used, p, len);
        b.used += len;
        return TRUE;
    }
    static u_int getpos(XDR* x) { return (u_int)bytes(x).used; }
    // As on the record layer, a body is not written out of order.
    static bool_t setpos(XDR*, u_int) { return FALSE; }
    // XDR routines ask for a direct pointer as a shortcut and fall back to putlong on null, so
    // refusing an unaligned request costs only speed. The pointer holds until the buffer next
    // grows.
    static int32_t* inlined(XDR* x, u_int len) {
        B& b = bytes(x);
        if (len % 4 || b.used % 4 || !b.reserve(len)) return nullptr;
        int32_t* p = (int32_t*)(void*)(b.data + b.used);
        b.used += len;
        return p;
    }
    static void destroy(XDR*) {}
    static bool_t control(XDR*, int, void*) { return FALSE; }
    static const XdrOps ops;
};

template <class B>
const XdrOps GrowingXdr<B>::ops = {getlong, putlong, getbytes, putbytes, getpos,
                                   setpos,  inlined, destroy,  control};

} // namespace

NetStream::NetStream() = default;

NetStream::NetStream(Socket* socket) {
    attach(socket);
}

// The handle keeps this for its callbacks, so the stream must stay at its address. xdrrec_create
// sets no direction, hence the explicit x_op.
void NetStream::attach(Socket* socket) {
    socket_ = socket;
    xdrrec_create(&xdr_, SEND_SIZE, RECV_SIZE, this, readit, writeit);
    xdr_.x_op = XDR_ENCODE;
}

// restore comes first so that xdr_destroy reaches the record layer and frees its buffers, not just
// a memory handle in front of it.
NetStream::~NetStream() {
    restore();
    if (xdr_.x_ops) xdr_destroy(&xdr_);
    xdr_.x_ops = nullptr;
    delete socket_;
}

void NetStream::close() {
    if (socket_) socket_->close();
}

int NetStream::readit(void* self, void* buf, int len) {
    NetStream* s = static_cast<NetStream*>(self);
    // The record layer takes 0 for "try again": the end must be -1.
    return s->socket_ ? s->socket_->read(buf, len) : -1;
}

int NetStream::writeit(void* self, void* buf, int len) {
    NetStream* s = static_cast<NetStream*>(self);
    return s->socket_ ? s->socket_->write(buf, len) : -1;
}

// The record handle is saved only while xdr_ still is that handle; saving a memory handle over it
// would lose the connection's buffers. The direction is carried across because the new handle
// starts zeroed.
void NetStream::routeInto(Bytes& b) {
    xdr_op op = xdr_.x_op;
    if (!in_memory_) record_xdr_ = xdr_;
    xdr_ = XDR{};
    xdr_.x_op = op;
    xdr_.x_ops = &GrowingXdr<Bytes>::ops;
    xdr_.x_private = (char*)(void*)&b;
    in_memory_ = true;
}

// Call it only after restore, since record_xdr_ is overwritten without a test. The new handle
// points into body_, which must not change while it is decoded.
void NetStream::enterBody() {
    record_xdr_ = xdr_;
    xdrmem_create(&xdr_, body_.data, (u_int)body_.used, XDR_DECODE);
    in_memory_ = true;
}

// Only the handle changes; the bytes in out_ and body_ stay, which lets sendHeld restore first and
// still read the held body.
void NetStream::restore() {
    held_ = HELD_NONE;
    if (!in_memory_) return;
    xdr_op op = xdr_.x_op;
    xdr_destroy(&xdr_);
    xdr_ = record_xdr_;
    xdr_.x_op = op;
    in_memory_ = false;
}

// A body being held is left alone, so a repeated encode() does not drop what was already routed.
void NetStream::leaveBody() {
    if (held_ == HELD_NONE) restore();
}

void NetStream::hold(Held kind, int code) {
    restore();
    setEncode();
    held_ = kind;
    held_code_ = code;
    out_.used = 0;
    routeInto(out_);
}

int NetStream::readBody(int len) {
    body_.used = 0;
    if (len < 0 || len > MAX_BODY || len % 4) return 0;
    // The length is the peer's claim: the buffer grows with what arrives.
    const int CHUNK = 65536;
    // Each piece is at most what has already arrived, with 65536 as the floor. For len 1000000 the
    // pieces are 65536, 65536, 131072, 262144 and the remaining 475712.
    for (int got = 0; got < len;) {
        int n = len - got;
        if (n > CHUNK && n > got) n = got > CHUNK ? got : CHUNK;
        if (!body_.reserve((size_t)n) || !XDR_GETBYTES(&xdr_, body_.data + got, (u_int)n)) return 0;
        got += n;
        body_.used = (size_t)got;
    }
    return 1;
}

int NetStream::endofrecord(bool_t flush) {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    // A held body goes straight to the socket, so flush has no effect on it.
    if (held_ != HELD_NONE) return sendHeld();
    restore();
    if (!xdrrec_endofrecord(&xdr_, flush)) return 0;
    return socket_ && socket_->endRecord() > 0 ? 1 : 0;
}

// The held body is complete: its credential is made, and the header and the
// body go out as one record of one fragment.
int NetStream::sendHeld() {
    // Taken before restore, which resets held_.
    Held kind = held_;
    restore();
    if (!socket_ || out_.used > (size_t)MAX_BODY) {
        failure_ = "the request could not be formed";
        out_.release();
        return 0;
    }
    string payload =
        kind == HELD_REQUEST
            ? QdCredential::requestPayload(held_code_, socket_->peer(), out_.data, out_.used)
            : QdCredential::answerPayload(held_code_, request_cred_, out_.data, out_.used);
    string cred, err;
    if (!QdCredential::encode(payload, cred, err)) {
        failure_ = err;
        if (kind == HELD_ANSWER) dprintfx(1, "%s: %s\n", dprintf_command(), err.data());
        out_.release();
        return 0;
    }
    failure_ = "";
    int len = (int)out_.used;
    Bytes head;
    // The first four bytes are kept free for the fragment mark, whose value is known only once the
    // header is complete.
    bool ok = head.reserve(4);
    head.used = 4;
    routeInto(head);
    if (kind == HELD_REQUEST) {
        int magic = REQUEST_MAGIC, version = QD_DATA_STREAM_VERSION, code = held_code_;
        ok = ok && route(magic) && route(code) && route(version);
        // decode() needs it later to check that the answer was made for this request.
        request_cred_ = cred;
    } else {
        int magic = ANSWER_MAGIC;
        ok = ok && route(magic);
    }
    ok = ok && route(cred) && xdr_int(&xdr_, &len);
    restore();
    if (ok) {
        // The mark does not count itself: a head of 100 bytes and a body of 40 give 136, sent as
        // 0x80000088.
        uint32_t mark = htonl(LAST_FRAGMENT | (uint32_t)(head.used - 4 + out_.used));
        std::memcpy(head.data, &mark, 4);
        struct iovec parts[2] = {{head.data, head.used}, {out_.data, out_.used}};
        ok = socket_->writeParts(parts, out_.used ? 2 : 1) > 0 && socket_->endRecord() > 0;
    }
    // A large body's memory is not kept for the life of the connection.
    if (out_.room > 65536) out_.release();
    if (!ok) failure_ = "the connection failed";
    return ok ? 1 : 0;
}

int NetStream::skiprecord() {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    restore();
    xdr_.x_op = XDR_DECODE;
    return xdrrec_skiprecord(&xdr_) ? 1 : 0;
}

// The first call after a request was read starts the held answer; clearing answer_code_ makes
// later calls keep adding to it.
int NetStream::encode() {
    leaveBody();
    setEncode();
    if (answer_code_ < 0) return 1;
    hold(HELD_ANSWER, answer_code_);
    answer_code_ = -1;
    return 1;
}

int NetStream::decode() {
    restore();
    setDecode();
    if (expect_code_ < 0) return 1;
    int code = expect_code_;
    // Cleared at once because the check belongs to one answer; later calls only set the direction.
    expect_code_ = -1;
    int magic = 0, len = 0;
    string cred, payload, err;
    PeerIdentity who;
    // The answer is the first record the peer sends.
    if (!skiprecord() || !route(magic) || magic != ANSWER_MAGIC || !route_credential(&xdr_, cred) ||
        !xdr_int(&xdr_, &len))
        return 0;
    if (!QdCredential::decode(cred.data(), payload, who, err)) {
        dprintfx(1, "%s: the answer to transaction %d was refused: %s\n", dprintf_command(), code,
                 err.data());
        close();
        return 0;
    }
    if (!QdCredential::acceptableDaemon(who)) {
        dprintfx(1,
                 "%s: the answer to transaction %d came from user id %d, no daemon of the "
                 "cluster.\n",
                 dprintf_command(), code, (int)who.uid);
        close();
        return 0;
    }
    if (!readBody(len) ||
        payload != QdCredential::answerPayload(code, request_cred_, body_.data, body_.used)) {
        dprintfx(1, "%s: the answer to transaction %d was not made for it.\n", dprintf_command(),
                 code);
        close();
        return 0;
    }
    peer_ = who;
    enterBody();
    return 1;
}

// Nothing is sent yet: the body routed next is held, and endofrecord sends it with the header.
int NetStream::writeRequestHeader(int code, string& err) {
    if (!socket_) {
        err = "no connection";
        return 0;
    }
    hold(HELD_REQUEST, code);
    expectAnswer(code);
    return 1;
}

// The caller must already have moved to the record with skiprecord. The credential is decoded
// before the body is read, and compared with code, local address and body afterwards.
int NetStream::readRequestHeader(int& code, int& version, string& err) {
    restore();
    setDecode();
    int magic = 0, len = 0;
    string cred, payload;
    if (!route(magic)) {
        err = "the connection ended";
        return 0;
    }
    if (magic != REQUEST_MAGIC || !route(code) || !route(version) ||
        !route_credential(&xdr_, cred) || !xdr_int(&xdr_, &len) || len < 0 || len > MAX_BODY ||
        len % 4) {
        err = "not a transaction";
        return 0;
    }
    PeerIdentity who;
    if (!QdCredential::decode(cred.data(), payload, who, err)) return 0;
    // The sender is known: its body may take the connection's time.
    if (socket_) socket_->clearDeadline();
    if (!readBody(len)) {
        err = "the request ended before its body";
        return 0;
    }
    if (!socket_ ||
        payload != QdCredential::requestPayload(code, socket_->local(), body_.data, body_.used)) {
        err = "its credential was made for another request or daemon";
        return 0;
    }
    // Reached only when every check has passed, so a refused request leaves the former peer and
    // pending answer unchanged.
    peer_ = who;
    request_cred_ = cred;
    answerPending(code);
    enterBody();
    return 1;
}

NetRecordStream::NetRecordStream(datum* d, xdr_op op) {
    attach(new MemorySocket(d));
    xdr_.x_op = op;
}
