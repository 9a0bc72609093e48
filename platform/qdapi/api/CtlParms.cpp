#include "api/CtlParms.h"

#include "core/NetStream.h"
#include "core/TransactionCodes.h"

int CtlParms::routeFields(QdStream& s) {
    return s.route(user) && s.route(uid) && s.route(operation) && args.route(s);
}

static const char* const HELD = "ControlOut";

ControlOut::ControlOut(CtlParms* parms)
    : OutboundTransAction(QD_CONTROL_TX, QD_STREAM_SOCKET), parms_(parms) {
    if (parms_) parms_->get_ref(HELD);
}

ControlOut::~ControlOut() {
    if (parms_) parms_->rel_ref(HELD);
}

void ControlOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int answer = 1;
    status =
        s && parms_ && parms_->route(*s) && s->endofrecord(TRUE) && s->decode() && s->route(answer)
            ? 1
            : 0;
    if (status) answer_ = answer;
}

ScheddStateOut::ScheddStateOut() : OutboundTransAction(QD_SCHEDD_STATE_TX, QD_STREAM_SOCKET) {}

void ScheddStateOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    int st = 0;
    status = s && s->endofrecord(TRUE) && s->decode() && s->route(st) ? 1 : 0;
    if (status) state_ = st;
}
