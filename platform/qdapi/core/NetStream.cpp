#include "core/NetStream.h"

#include <cstring>

#include "support/BuildSettings.h"
#include "support/Dprintf.h"

// Record sizes of the network streams; a datagram is one record.
static const u_int SEND_SIZE = 8192, RECV_SIZE = 8192;

// A credential is read before its sender is known: its length is bounded so
// that no one can make this process allocate at will.
static const int MAX_CREDENTIAL = 8192;

static int route_credential(XDR* x, string& cred) {
    int len = 0;
    if (!xdr_int(x, &len) || len < 0 || len > MAX_CREDENTIAL) return 0;
    char buf[MAX_CREDENTIAL + 1];
    if (len > 0 && !xdr_opaque(x, buf, (u_int)len)) return 0;
    buf[len] = '\0';
    cred = buf;
    return 1;
}

// The bytes of a record as the record layer wrote them, without the marks
// ahead of each fragment.
static bool strip_marks(const std::vector<char>& raw, std::vector<char>& body) {
    body.clear();
    body.reserve(raw.size());
    for (size_t at = 0; at < raw.size();) {
        if (raw.size() - at < 4) return false;
        const unsigned char* m = (const unsigned char*)raw.data() + at;
        size_t n =
            ((size_t)(m[0] & 0x7f) << 24) | ((size_t)m[1] << 16) | ((size_t)m[2] << 8) | m[3];
        at += 4;
        if (raw.size() - at < n) return false;
        body.insert(body.end(), raw.begin() + (long)at, raw.begin() + (long)(at + n));
        at += n;
    }
    return true;
}

NetStream::NetStream() = default;

NetStream::NetStream(Socket* socket) {
    attach(socket);
}

void NetStream::attach(Socket* socket) {
    socket_ = socket;
    xdrrec_create(&xdr_, SEND_SIZE, RECV_SIZE, this, readit, writeit);
    xdr_.x_op = XDR_ENCODE;
}

NetStream::~NetStream() {
    leaveBody();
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
    if (s->held_ != HELD_NONE) {
        const char* p = static_cast<const char*>(buf);
        if (s->out_.size() + (size_t)len > (size_t)MAX_BODY + 4096) return -1;
        s->out_.insert(s->out_.end(), p, p + len);
        return len;
    }
    return s->socket_ ? s->socket_->write(buf, len) : -1;
}

void NetStream::enterBody() {
    record_xdr_ = xdr_;
    xdrmem_create(&xdr_, body_.data(), (u_int)body_.size(), XDR_DECODE);
    in_body_ = true;
}

void NetStream::leaveBody() {
    if (!in_body_) return;
    xdr_op op = xdr_.x_op;
    xdr_destroy(&xdr_);
    xdr_ = record_xdr_;
    xdr_.x_op = op;
    in_body_ = false;
}

int NetStream::readBody(int len) {
    body_.clear();
    if (len < 0 || len > MAX_BODY || len % 4) return 0;
    // The length is the peer's claim: the buffer grows with what arrives.
    const int CHUNK = 65536;
    for (int got = 0; got < len;) {
        int n = len - got < CHUNK ? len - got : CHUNK;
        body_.resize((size_t)got + (size_t)n);
        if (!XDR_GETBYTES(&xdr_, body_.data() + got, (u_int)n)) return 0;
        got += n;
    }
    return 1;
}

int NetStream::endofrecord(bool_t flush) {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    leaveBody();
    if (held_ != HELD_NONE) return sendHeld(flush);
    if (!xdrrec_endofrecord(&xdr_, flush)) return 0;
    return socket_ && socket_->endRecord() > 0 ? 1 : 0;
}

// The held body is complete: its credential is made and sent ahead of it.
int NetStream::sendHeld(bool_t flush) {
    bool ok = xdrrec_endofrecord(&xdr_, TRUE);
    Held kind = held_;
    held_ = HELD_NONE;
    std::vector<char> raw, body;
    raw.swap(out_);
    if (!ok || !strip_marks(raw, body) || !socket_) {
        failure_ = "the request could not be formed";
        return 0;
    }
    raw = std::vector<char>();
    string payload =
        kind == HELD_REQUEST
            ? QdCredential::requestPayload(held_code_, socket_->peer(), body.data(), body.size())
            : QdCredential::answerPayload(held_code_, request_cred_, body.data(), body.size());
    string cred, err;
    if (!QdCredential::encode(payload, cred, err)) {
        failure_ = err;
        if (kind == HELD_ANSWER) dprintfx(1, "%s: %s\n", dprintf_command(), err.data());
        return 0;
    }
    failure_ = "";
    int len = (int)body.size();
    if (kind == HELD_REQUEST) {
        int magic = REQUEST_MAGIC, version = QD_DATA_STREAM_VERSION, code = held_code_;
        ok = route(magic) && route(code) && route(version);
        request_cred_ = cred;
    } else {
        int magic = ANSWER_MAGIC;
        ok = route(magic);
    }
    ok = ok && route(cred) && xdr_int(&xdr_, &len) &&
         (len == 0 || XDR_PUTBYTES(&xdr_, body.data(), (u_int)len)) &&
         xdrrec_endofrecord(&xdr_, flush) && socket_->endRecord() > 0;
    if (!ok) failure_ = "the connection failed";
    return ok ? 1 : 0;
}

int NetStream::skiprecord() {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    leaveBody();
    xdr_.x_op = XDR_DECODE;
    return xdrrec_skiprecord(&xdr_) ? 1 : 0;
}

int NetStream::encode() {
    leaveBody();
    setEncode();
    if (answer_code_ < 0) return 1;
    held_ = HELD_ANSWER;
    held_code_ = answer_code_;
    answer_code_ = -1;
    out_.clear();
    return 1;
}

int NetStream::decode() {
    leaveBody();
    setDecode();
    if (expect_code_ < 0) return 1;
    int code = expect_code_;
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
        payload != QdCredential::answerPayload(code, request_cred_, body_.data(), body_.size())) {
        dprintfx(1, "%s: the answer to transaction %d was not made for it.\n", dprintf_command(),
                 code);
        close();
        return 0;
    }
    peer_ = who;
    enterBody();
    return 1;
}

int NetStream::writeRequestHeader(int code, string& err) {
    if (!socket_) {
        err = "no connection";
        return 0;
    }
    leaveBody();
    setEncode();
    held_ = HELD_REQUEST;
    held_code_ = code;
    out_.clear();
    expectAnswer(code);
    return 1;
}

int NetStream::readRequestHeader(int& code, int& version, string& err) {
    leaveBody();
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
    if (!socket_ || payload != QdCredential::requestPayload(code, socket_->local(), body_.data(),
                                                            body_.size())) {
        err = "its credential was made for another request or daemon";
        return 0;
    }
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
