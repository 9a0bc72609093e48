#ifndef QD_SCHEDDCKPT_H
#define QD_SCHEDDCKPT_H

#include "api/CkptTx.h"

// The schedd's part in a checkpoint: it takes the request of the step's
// owner (or an administrator) for a running step, has the startd of the
// step's machine order it, answers a waiting request with the outcome that
// startd reports, and then ends or holds the step as asked. One checkpoint
// of a step at a time.
int schedd_answer_ckpt_request(const CkptRequest& r, const PeerIdentity& sender, CkptAnswer& out);
int schedd_answer_ckpt_result(const CkptUpdateData& d, const PeerIdentity& sender);
// The schedd ends: waiting requests are answered at once, and no new one
// is taken.
void schedd_stop_ckpt();

#endif
