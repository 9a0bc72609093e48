/*
 * Sends one idle time as a single record and awaits no answer.
 */
#include "api/KbddTx.h"

#include "core/NetStream.h"

void KeyboardIdleOut::do_command() {
    NetStream* s = dynamic_cast<NetStream*>(stream);
    status = s && s->route(idle_) && s->endofrecord(TRUE) ? 1 : 0;
}
