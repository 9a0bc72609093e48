/*
 * Moves checkpoint requests, orders and reports between processes over a record stream. Each data
 * type has a route method that serves both directions, so its field order is the wire format for
 * sender and receiver alike. Outbound transactions encode, end the record and, where a reply is
 * due, decode it; inbound ones read the data, pass it to a registered answerer and send back what
 * that gives. The status field is set to 0 when a stream step fails.
 */
#include "api/CkptTx.h"

#include <cctype>

#include "core/NetStream.h"
#include "support/QdStream.h"

// The chain stops at the first field that fails, so a zero return can leave the later fields
// untouched.
int CkptRequest::route(QdStream& s) {
    return s.route(step) && s.route(action) && s.route(wait);
}

int CkptAnswer::route(QdStream& s) {
    return s.route(result) && s.route(failed) && s.route(text);
}

int CkptStepOrder::route(QdStream& s) {
    return s.route(step) && s.route(type);
}

int CkptLimit::route(QdStream& s) {
    return s.route(label) && s.route(soft) && s.route(hard);
}

// The two limits are routed in place by their own method, so a field added to CkptLimit changes
// this record too.
int HoldfastCkptParms::route(QdStream& s) {
    return s.route(step) && s.route(machine) && s.route(value1) && s.route(value2) &&
           limit.route(s) && s.route(type) && s.route(flag) && s.route(jobId) && s.route(ckptDir) &&
           s.route(abortMark) && ckptLimit.route(s) && s.route(userName) && s.route(uid) &&
           s.route(gid);
}

const char* CkptUpdateData::eventName() const {
    switch (event) {
    case ACCEPTED:
        return "CKPT_START";
    case ENDED:
        return "CKPT_END";
    case FAILED:
        return "CKPT_FAILED";
    // Also reached by 2, a value between the known events that has no name here.
    default:
        return "CKPT_UNKNOWN";
    }
}

int CkptUpdateData::route(QdStream& s) {
    return s.route(event) && s.route(step) && s.route(startTime) && s.route(endTime) &&
           s.route(result) && s.route(errorText);
}

void CkptRequestOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->encode() && request_.route(*s) && s->endofrecord(TRUE) ? 1 : 0;
    // Returns before the decode, since no answer can be expected to a request that was not sent
    // whole.
    if (!status) return;
    // A waiting request is answered when the checkpoint has ended.
    if (request_.wait && s->socket()) s->socket()->setTimeout(WAIT_MS);
    // Read into a local first: if the reply breaks off, answer_ keeps its defaults, result -1 and
    // failed 1, and cannot look like a success.
    CkptAnswer a;
    status = s->decode() && a.route(*s) ? 1 : 0;
    if (status) answer_ = a;
}

void CkptRequestIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    CkptRequest r;
    if (!s || !r.route(*s)) {
        status = 0;
        return;
    }
    CkptAnswer a;
    // Sent when no answerer is registered, along with the default result of -1. The return value
    // of an answerer is not used; only what it puts into the answer counts.
    a.text = "checkpoints are not served here";
    if (Answerer f = answerer<Answerer>()) f(r, peer(), a);
    status = s->encode() && a.route(*s) && s->endofrecord(TRUE) ? 1 : 0;
}

void CkptStepOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // As with the request, the reply lands in locals and is kept only when both parts arrived, so
    // answer() stays -1 otherwise.
    int a = -1;
    string t;
    status = s && s->encode() && order_.route(*s) && s->endofrecord(TRUE) && s->decode() &&
                     s->route(a) && s->route(t)
                 ? 1
                 : 0;
    if (status) {
        answer_ = a;
        text_ = t;
    }
}

void CkptStepIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    CkptStepOrder o;
    if (!s || !o.route(*s)) {
        status = 0;
        return;
    }
    int a = -1;
    string text = "checkpoints are not served here";
    if (Answerer f = answerer<Answerer>()) a = f(o, peer(), text);
    status = s->encode() && s->route(a) && s->route(text) && s->endofrecord(TRUE) ? 1 : 0;
}

// Ends after sending and reads no reply: a status of 1 means the order was written, not that it
// was carried out.
void CkptOrderOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->encode() && parms_.route(*s) && s->endofrecord(TRUE) ? 1 : 0;
}

// Returns 0 for success, the reverse of the route methods it calls.
int CkptOrderInboundTransaction::receiveData(HoldfastCkptParms& into) {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    return s && into.route(*s) ? 0 : 1;
}

void CkptUpdateOutboundTransaction::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    // The ints sit in variables because route works on the variable itself in either direction;
    // the receiver must read three in the same order.
    int a = 0, b = kind_, c = 0;
    status = s && s->encode() && data_.route(*s) && s->route(a) && s->route(b) && s->route(c) &&
                     s->endofrecord(TRUE)
                 ? 1
                 : 0;
}

void CkptUpdateIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    CkptUpdateData d;
    // Read to take the whole record off the stream, and then not used.
    int a = 0, b = 0, c = 0;
    if (!s || !d.route(*s) || !s->route(a) || !s->route(b) || !s->route(c)) {
        status = 0;
        return;
    }
    if (Answerer f = answerer<Answerer>()) f(d, peer());
}

void CkptResultOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int a = 0;
    status =
        s && s->encode() && data_.route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(a)
            ? 1
            : 0;
    // A schedd that could not keep it is asked again.
    if (status && a == 0) status = 0;
}

void CkptResultIn::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    CkptUpdateData d;
    if (!s || !d.route(*s)) {
        status = 0;
        return;
    }
    // Stays 0 when no answerer is registered, which the sender takes as not kept.
    int a = 0;
    if (Answerer f = answerer<Answerer>()) a = f(d, peer());
    status = s->encode() && s->route(a) && s->endofrecord(TRUE) ? 1 : 0;
}

// Refuses an empty word, -x and "a b", but lets a-b through, as a dash matters only in front,
// where a tool could read the word as an option.
bool qd_ckpt_word_ok(const string& w) {
    if (w.length() == 0 || w.data()[0] == '-') return false;
    // The cast is needed because isspace is undefined for negative values, which a plain char
    // above 127 can give.
    for (int i = 0; i < w.length(); i++)
        if (std::isspace((unsigned char)w.data()[i])) return false;
    return true;
}
