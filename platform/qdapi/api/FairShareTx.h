#ifndef QD_FAIRSHARETX_H
#define QD_FAIRSHARETX_H

#include <memory>
#include <string>
#include <vector>

#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/FairShareStats.h"
#include "support/String.h"

struct HistoryRecord;

// Code 63: a fair-share request to the negotiator: the operation, the user
// it is made for, the operation's path (the save directory, the snapshot to
// restore, or empty) and, for the query, the users and groups asked for
// (both empty: all). Answered by a result (FairShare.h), for a query that
// succeeded the statistics, and a text (the report of a save, or why it
// failed).
// Code 64: the usage of a step that ended, from the schedd that kept it:
// the step, its owner and group, its CPU seconds and whether it ran across
// a Core Span partition. Answered by one int, 1 when it was counted.

enum { QD_FAIR_SHARE_OP_RESET = 0, QD_FAIR_SHARE_OP_SAVE = 1, QD_FAIR_SHARE_OP_QUERY = 2 };

// The body of a code 63 request; the same on both sides.
struct FairShareRequest {
    int operation = QD_FAIR_SHARE_OP_QUERY;
    string user;
    string path;
    std::vector<std::string> users, groups;
    int route(QdStream& s);
};

class FairShareRequestOut : public OutboundTransAction {
  public:
    explicit FairShareRequestOut(FairShareRequest r);
    void do_command() override;
    int result() const { return result_; }
    const string& text() const { return text_; }
    // The statistics of a query that succeeded (the caller takes them).
    std::unique_ptr<QdFairShareStats> takeStats() { return std::move(stats_); }

  private:
    FairShareRequest request_;
    int result_ = -1;
    string text_;
    std::unique_ptr<QdFairShareStats> stats_;
};

// The usage a step reports when it ends.
struct FairShareUsage {
    string step, owner, group;
    double cpu = 0;   // seconds
    int coreSpan = 0; // 1 when it ran across a Core Span partition
    int route(QdStream& s);
    static FairShareUsage of(const HistoryRecord& r, int coreSpan);
};

class FairShareUsageOut : public OutboundTransAction {
  public:
    explicit FairShareUsageOut(FairShareUsage u);
    void do_command() override;
    // A central manager that is down a while does not keep the schedd's
    // queue: a few attempts only.
    int reInit(int attempts) override { return attempts < 5; }
    // The negotiator's answer: 1 when the usage was counted.
    int answer() const { return answer_; }

  private:
    FairShareUsage usage_;
    int answer_ = 0;
};

// Queues the usage of a step that ended for the central manager (the first
// host of CENTRAL_MANAGER_LIST that is a machine of the configuration).
void qd_report_fair_share_usage(const FairShareUsage& u);

#endif
