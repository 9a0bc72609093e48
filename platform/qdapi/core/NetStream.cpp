#include "core/NetStream.h"

#include <cstring>

#include "support/BuildSettings.h"
#include "support/Dprintf.h"

// Record sizes of the network streams; a datagram is one record.
static const u_int SEND_SIZE = 8192, RECV_SIZE = 8192;
static const int REQUEST_MAGIC = 0x51445451; // "QDTQ"
static const int ANSWER_MAGIC = 0x51445441;  // "QDTA"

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

int NetStream::endofrecord(bool_t flush) {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::endofrecord(bool_t)", get_fd());
    if (!xdrrec_endofrecord(&xdr_, flush)) return 0;
    return socket_ && socket_->endRecord() > 0 ? 1 : 0;
}

int NetStream::skiprecord() {
    dprintfx(0x40, "%s, fd = %d.\n", "bool_t NetStream::skiprecord()", get_fd());
    xdr_.x_op = XDR_DECODE;
    return xdrrec_skiprecord(&xdr_) ? 1 : 0;
}

int NetStream::encode() {
    setEncode();
    if (answer_code_ < 0) return 1;
    int code = answer_code_;
    answer_code_ = -1;
    string cred, err;
    int magic = ANSWER_MAGIC;
    if (!QdCredential::encode(string("A") + code, cred, err)) {
        dprintfx(1, "%s: %s\n", dprintf_command(), err.data());
        return 0;
    }
    return route(magic) && route(cred);
}

int NetStream::decode() {
    setDecode();
    if (expect_code_ < 0) return 1;
    int code = expect_code_;
    expect_code_ = -1;
    int magic = 0;
    string cred, payload, err;
    PeerIdentity who;
    // The answer is the first record the peer sends.
    if (!skiprecord() || !route(magic) || magic != ANSWER_MAGIC || !route_credential(&xdr_, cred))
        return 0;
    if (!QdCredential::decode(cred.data(), payload, who, err)) {
        dprintfx(1, "%s: the answer to transaction %d was refused: %s\n", dprintf_command(), code,
                 err.data());
        close();
        return 0;
    }
    if (payload != string("A") + code || !QdCredential::acceptableDaemon(who)) {
        dprintfx(1,
                 "%s: the answer to transaction %d came from user id %d, no daemon of the "
                 "cluster.\n",
                 dprintf_command(), code, (int)who.uid);
        close();
        return 0;
    }
    peer_ = who;
    return 1;
}

int NetStream::writeRequestHeader(int code, string& err) {
    string cred;
    if (!QdCredential::encode(string("Q") + code, cred, err)) return 0;
    setEncode();
    int magic = REQUEST_MAGIC, version = QD_DATA_STREAM_VERSION;
    if (!route(magic) || !route(code) || !route(version) || !route(cred)) {
        err = "the connection failed";
        return 0;
    }
    expectAnswer(code);
    return 1;
}

int NetStream::readRequestHeader(int& code, int& version, string& err) {
    setDecode();
    int magic = 0;
    string cred, payload;
    if (!route(magic)) {
        err = "the connection ended";
        return 0;
    }
    if (magic != REQUEST_MAGIC || !route(code) || !route(version) ||
        !route_credential(&xdr_, cred)) {
        err = "not a transaction";
        return 0;
    }
    PeerIdentity who;
    if (!QdCredential::decode(cred.data(), payload, who, err)) return 0;
    if (payload != string("Q") + code) {
        err = "the credential was made for another transaction";
        return 0;
    }
    peer_ = who;
    answerPending(code);
    return 1;
}

NetRecordStream::NetRecordStream(datum* d, xdr_op op) {
    attach(new MemorySocket(d));
    xdr_.x_op = op;
}
