#ifndef QD_KBDDINTAKE_H
#define QD_KBDDINTAKE_H

#include "core/TransAction.h"

// The startd's side of the keyboard daemon: the idle time it last reported,
// aged by the time since (0 before any report).
int qd_keyboard_idle();

// Taken only from a daemon of this machine.
class KeyboardIdleIn : public InboundTransAction {
  public:
    KeyboardIdleIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
