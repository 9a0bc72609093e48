#include "api/ProtocolResetTx.h"

#include "core/Identity.h"
#include "core/NetStream.h"
#include "support/Dprintf.h"
#include "support/QdStream.h"

int ProtocolReset::route(QdStream& s) {
    return s.route(first) && s.route(second) && s.route(value) && s.route(machine);
}

void OutProtocolResetCommand::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->encode() && reset_.route(*s) && s->endofrecord(TRUE) ? 1 : 0;
}

void InProtocolResetCommand::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    if (!s || !reset_.route(*s)) {
        dprintfx(1, "%s: Cannot receive a protocol reset.\n", dprintf_command());
        status = 0;
        return;
    }
    // Every peer of this release speaks one data-stream version, so no
    // machine's protocol is kept to be forgotten: the reset is noted.
    const PeerIdentity& who = peer();
    if (!who.valid || !QdCredential::acceptableDaemon(who)) {
        dprintfx(1, "%s: Refused a protocol reset from uid %d.\n", dprintf_command(), (int)who.uid);
        return;
    }
    taken_ = true;
    dprintfx(1, "%s: Protocol of machine %s reset to %d.\n", dprintf_command(),
             reset_.machine.data(), reset_.value);
}
