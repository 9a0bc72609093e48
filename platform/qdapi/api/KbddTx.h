#ifndef QD_KBDDTX_H
#define QD_KBDDTX_H

#include "core/TransAction.h"
#include "core/TransactionCodes.h"

// QD_KEYBOARD_IDLE_TX, from the keyboard daemon to the startd of its
// machine: int seconds since keyboard or mouse activity; no answer.

class KeyboardIdleOut : public OutboundTransAction {
  public:
    explicit KeyboardIdleOut(int idle)
        : OutboundTransAction(QD_KEYBOARD_IDLE_TX, QD_STREAM_SOCKET), idle_(idle) {}
    void do_command() override;

  private:
    int idle_;
};

#endif
