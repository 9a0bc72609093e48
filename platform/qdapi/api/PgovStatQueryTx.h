#ifndef QD_PGOVSTATQUERYTX_H
#define QD_PGOVSTATQUERYTX_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/PgovStat.h"
#include "support/Vector.h"

// Transaction QD_QUERY_PGOV_STAT_TX (TransactionCodes.h): the workload
// statistics of steps that run on a startd's machine.
//
//   request: int wire version (PGOV_STAT_WIRE_VERSION), Vector<string>
//            step ids ("host.jobid.stepid"). The record ends there.
//   answer:  int result (QdPgovStatResult, or the refusal QD_QUERY_REFUSED),
//            int count, that many records (PgovStat::route), a string for
//            the user ("" when none).
enum { PGOV_STAT_WIRE_VERSION = 1 };
enum QdPgovStatResult {
    QD_PGOV_STAT_DONE = 0,
    QD_PGOV_STAT_NOT_RUNNING = 2,  // no step asked for runs here
    QD_PGOV_STAT_NOT_ENFORCED = 3, // consumable resources are not enforced here
};

class PgovStatQueryOut : public OutboundTransAction {
  public:
    explicit PgovStatQueryOut(Vector<string>& steps);
    void do_command() override;

    int result() const { return result_; }
    std::vector<PgovStat>& stats() { return stats_; }

  private:
    Vector<string>& steps_;
    int result_ = 0;
    std::vector<PgovStat> stats_;
    string text_;
};

// What a startd answers with: the result code, with the records of the
// steps measured.
typedef int (*PgovStatAnswerer)(const Vector<string>& steps, const PeerIdentity& sender,
                                std::vector<PgovStat>& stats);

// A statistics request received: a sender without a valid credential is
// refused; without an answerer nothing runs here.
class PgovStatQueryIn : public InboundTransAction {
  public:
    typedef PgovStatAnswerer Answerer;
    PgovStatQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
