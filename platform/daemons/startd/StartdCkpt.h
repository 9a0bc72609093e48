#ifndef QD_STARTDCKPT_H
#define QD_STARTDCKPT_H

#include "api/CkptTx.h"

// The startd's part in a checkpoint: the schedd of a step that runs here
// asks for it, the master of this machine is given the order (the step's
// first process, its owner and its directory, all as this startd knows
// them), and what the master reports of it goes on to the schedd.
int startd_answer_ckpt_step(const CkptStepOrder& o, const PeerIdentity& sender, string& text);
void startd_take_ckpt_update(const CkptUpdateData& d, const PeerIdentity& sender);

#endif
