#ifndef QD_CKPTTX_H
#define QD_CKPTTX_H

#include <string>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "support/String.h"

class QdStream;

// The checkpoint of a running step travels
//   qd_ckpt -> schedd of the step (QD_CKPT_REQUEST_TX)
//   -> startd that runs it (QD_CKPT_STEP_TX)
//   -> master of that machine (QD_CKPT_ORDER_TX), which runs the tool
//   -> startd (QD_CKPT_UPDATE_TX: accepted, ended, failed)
//   -> schedd (QD_CKPT_RESULT_TX), which answers a waiting qd_ckpt and
//      ends or holds the step as it was asked.

// What qd_ckpt asks of the schedd: step, then action and wait as ints.
// Answered by the result (0 the outcome follows, 1 completed without
// status, -1 not done), the failed flag and a text.
struct CkptRequest {
    enum { ACTION_NONE = 0, ACTION_TERMINATE = 1, ACTION_HOLD = 2 };
    string step;
    int action = ACTION_NONE;
    int wait = 1;
    int route(QdStream& s);
};
struct CkptAnswer {
    int result = -1;
    int failed = 1;
    string text;
    int route(QdStream& s);
};

class CkptRequestOut : public OutboundTransAction {
  public:
    explicit CkptRequestOut(const CkptRequest& r)
        : OutboundTransAction(QD_CKPT_REQUEST_TX, QD_STREAM_SOCKET), request_(r) {}
    void do_command() override;
    const CkptAnswer& answer() const { return answer_; }
    // How long a waiting request waits for its answer.
    enum { WAIT_MS = 31 * 60 * 1000 };

  private:
    CkptRequest request_;
    CkptAnswer answer_;
};

typedef int (*CkptRequestAnswerer)(const CkptRequest& r, const PeerIdentity& sender,
                                   CkptAnswer& out);
class CkptRequestIn : public InboundTransAction {
  public:
    typedef CkptRequestAnswerer Answerer;
    CkptRequestIn(QdStream& s, Machine* sender)
        : InboundTransAction(QD_CKPT_REQUEST_TX, s, sender) {}
    void do_command() override;
};

// The schedd's order to the startd of the step: step and the order type
// (0 and 1 leave the step running, another value ends it with the
// checkpoint); answered 0 (handed to the master) or -1, and a text.
struct CkptStepOrder {
    string step;
    int type = 1;
    int route(QdStream& s);
};
class CkptStepOut : public OutboundTransAction {
  public:
    explicit CkptStepOut(const CkptStepOrder& o)
        : OutboundTransAction(QD_CKPT_STEP_TX, QD_STREAM_SOCKET), order_(o) {}
    void do_command() override;
    int answer() const { return answer_; }
    const string& text() const { return text_; }

  private:
    CkptStepOrder order_;
    int answer_ = -1;
    string text_;
};
typedef int (*CkptStepAnswerer)(const CkptStepOrder& o, const PeerIdentity& sender, string& text);
class CkptStepIn : public InboundTransAction {
  public:
    typedef CkptStepAnswerer Answerer;
    CkptStepIn(QdStream& s, Machine* sender) : InboundTransAction(QD_CKPT_STEP_TX, s, sender) {}
    void do_command() override;
};

// A limit named in the checkpoint order: its label, soft and hard value
// (-1 none).
struct CkptLimit {
    string label;
    long soft = -1, hard = -1;
    int route(QdStream& s);
};

// The checkpoint order a startd gives the master of its machine. The job
// id is the step's first process; the credential is the step's owner.
class HoldfastCkptParms {
  public:
    enum { ABORT = 6 };
    string step;
    string machine; // the startd's machine, which the reports go to
    int value1 = -1, value2 = 0;
    CkptLimit limit;
    int type = 1;
    int flag = 1;
    string jobId;
    string ckptDir;
    int abortMark = 0;
    CkptLimit ckptLimit;
    string userName;
    int uid = -1, gid = -1;
    int route(QdStream& s);
};
class CkptOrderOut : public OutboundTransAction {
  public:
    explicit CkptOrderOut(const HoldfastCkptParms& p)
        : OutboundTransAction(QD_CKPT_ORDER_TX, QD_STREAM_SOCKET), parms_(p) {}
    void do_command() override;

  private:
    HoldfastCkptParms parms_;
};
// The receiving side of an order; the master supplies do_command.
class CkptOrderInboundTransaction : public InboundTransAction {
  public:
    CkptOrderInboundTransaction(QdStream& s, Machine* sender)
        : InboundTransAction(QD_CKPT_ORDER_TX, s, sender) {}
    // 0 when the order was received.
    int receiveData(HoldfastCkptParms& into);
};

// What became of an order: event 1 accepted, 3 the tool ended, 4 the order
// failed; the step, the start and end times, the tool's result and the
// texts gathered.
struct CkptUpdateData {
    enum { ACCEPTED = 1, ENDED = 3, FAILED = 4 };
    int event = ACCEPTED;
    string step;
    int startTime = 0, endTime = 0;
    int result = 0;
    string errorText;
    const char* eventName() const;
    int route(QdStream& s);
};
// The master's report to the startd; three ints follow the data (0, -1 or
// 3, 0). Not answered.
class CkptUpdateOutboundTransaction : public OutboundTransAction {
  public:
    CkptUpdateOutboundTransaction(const CkptUpdateData& d, int kind)
        : OutboundTransAction(QD_CKPT_UPDATE_TX, QD_STREAM_SOCKET), data_(d), kind_(kind) {}
    void do_command() override;
    int reInit(int attempts) override { return attempts < 3; }

  private:
    CkptUpdateData data_;
    int kind_;
};
typedef void (*CkptUpdateAnswerer)(const CkptUpdateData& d, const PeerIdentity& sender);
class CkptUpdateIn : public InboundTransAction {
  public:
    typedef CkptUpdateAnswerer Answerer;
    CkptUpdateIn(QdStream& s, Machine* sender) : InboundTransAction(QD_CKPT_UPDATE_TX, s, sender) {}
    void do_command() override;
};

// The startd hands the outcome on to the schedd of the step; answered 1
// when taken.
class CkptResultOut : public OutboundTransAction {
  public:
    explicit CkptResultOut(const CkptUpdateData& d)
        : OutboundTransAction(QD_CKPT_RESULT_TX, QD_STREAM_SOCKET), data_(d) {}
    void do_command() override;
    int reInit(int attempts) override { return attempts < 10; }

  private:
    CkptUpdateData data_;
};
typedef int (*CkptResultAnswerer)(const CkptUpdateData& d, const PeerIdentity& sender);
class CkptResultIn : public InboundTransAction {
  public:
    typedef CkptResultAnswerer Answerer;
    CkptResultIn(QdStream& s, Machine* sender) : InboundTransAction(QD_CKPT_RESULT_TX, s, sender) {}
    void do_command() override;
};

// A job id or directory that a checkpoint tool may be given as a word of
// its own: not empty, no blank, no leading '-'.
bool qd_ckpt_word_ok(const string& w);

#endif
