/*
 * Carries a transaction from its first reference to its last: callers count references, reExecute
 * runs do_command under thread control between two log lines, and status holds the outcome. An
 * outbound transaction first writes its header in executeCommand and then goes through that same
 * run, while an inbound one is built around the stream its request came on and reads its sender's
 * identity from there.
 */
#include "core/TransAction.h"

#include <cstdlib>
#include <cstring>

#include "core/Machine.h"
#include "core/NetStream.h"
#include "core/Process.h"
#include "support/BuildSettings.h"
#include "support/Dprintf.h"
#include "support/Thread.h"

TransAction::TransAction(int c) : code(c), remote_version(QD_DATA_STREAM_VERSION) {}
TransAction::~TransAction() = default;

void TransAction::set_thread_control() {
    Thread::gainControl();
}

int TransAction::get_ref(const char*) {
    ref_lock_.p();
    int n = ++refs_;
    ref_lock_.v();
    return n;
}

// The lock is a member, so it is released before delete; only the local n is used afterwards. The
// count starts at 0, so a release without a matching get_ref gives -1 and aborts.
int TransAction::rel_ref(const char*) {
    ref_lock_.p();
    int n = --refs_;
    ref_lock_.v();
    if (n < 0) std::abort();
    if (n == 0) delete this;
    return n;
}

void TransAction::log_trans_start() {
    dprintfx(0x20000000000L, "%s: Starting transaction %d.\n", dprintf_command(), code);
}

void TransAction::log_trans_end() {
    dprintfx(0x20000000000L, "%s: Transaction %d ended with status %d.\n", dprintf_command(), code,
             status);
}

int TransAction::reExecute() {
    set_thread_control();
    lib_count++;
    log_trans_start();
    do_command();
    log_trans_end();
    return 1;
}

InboundTransAction::InboundTransAction(int c, QdStream& s, Machine* from)
    : TransAction(c), sender(from) {
    stream = &s;
}

unsigned InboundTransAction::routeFlag() {
    return stream->code();
}

static const PeerIdentity no_peer;

const PeerIdentity& InboundTransAction::peer() const {
    NetStream* n = dynamic_cast<NetStream*>(stream);
    return n ? n->peer() : no_peer;
}

// Without a valid identity, or with an empty name on either side of the check, no claim holds.
int InboundTransAction::claimIsSender(const char* user) const {
    const PeerIdentity& p = peer();
    if (!p.valid || !user || p.user.empty()) return 0;
    return std::strcmp(user, p.user.data()) == 0 ? 1 : 0;
}

static int process_origin() {
    QdNetProcess* p = dynamic_cast<QdNetProcess*>(NetProcess::theNetProcess);
    return p ? p->transactionOrigin() : 0;
}

OutboundTransAction::OutboundTransAction(int c, int type)
    : TransAction(c), socket_type(type), origin(process_origin()) {}

// Origin 2, target 3 and code 50 give 0x23000032.
unsigned OutboundTransAction::routeFlag() {
    return ((unsigned)(origin & 0xF) << 28) | ((unsigned)(target & 0xF) << 24) |
           ((unsigned)code & 0xFFFFFFu);
}

int OutboundTransAction::executeCommand(QdStream* s) {
    stream = s;
    NetStream* n = dynamic_cast<NetStream*>(s);
    string err;
    if (!n || !n->writeRequestHeader(code, err)) {
        failure_ = err.empty() ? string("no network stream") : err;
        status = 0;
        return 0;
    }
    // A datagram has no answer to check.
    if (socket_type == QD_DGRAM_SOCKET) n->expectAnswer(-1);
    // Set afresh because an earlier attempt may have left 0; do_command lowers it on failure.
    status = 1;
    reExecute();
    if (!status && failure_.empty())
        failure_ = n->failure().empty() ? string("the transaction failed") : n->failure();
    return status;
}

// Retries without limit unless a subclass overrides it.
int OutboundTransAction::reInit(int) {
    return 1;
}
