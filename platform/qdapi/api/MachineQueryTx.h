#ifndef QD_MACHINEQUERYTX_H
#define QD_MACHINEQUERYTX_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"
#include "model/MachineQueryRequest.h"

// Transaction QD_QUERY_MACHINES_TX in both directions; the wire form is in
// model/MachineQueryRequest.h.

class MachineQueryOut : public OutboundTransAction {
  public:
    explicit MachineQueryOut(MachineQueryRequest& request);
    void do_command() override;

    // The answer's count: the number of machines, or the daemon's refusal
    // code.
    int count() const { return count_; }
    std::vector<QdMachineReport>& machines() { return machines_; }
    const string& text() const { return text_; }

  private:
    MachineQueryRequest& request_;
    int count_ = 0;
    std::vector<QdMachineReport> machines_;
    string text_;
};

// What a daemon answers a machine query with: the selected machines and a
// text for the user; the result is the count, or a negative refusal code.
typedef int (*MachineQueryAnswerer)(const MachineQueryRequest& request, const PeerIdentity& sender,
                                    std::vector<QdMachineReport>& machines, string& text);

// A machine query received: a sender without a valid credential is
// refused; without an answerer the answer holds no machine.
class MachineQueryIn : public InboundTransAction {
  public:
    typedef MachineQueryAnswerer Answerer;
    MachineQueryIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
