#ifndef QD_SCHEDDLIST_H
#define QD_SCHEDDLIST_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/TransAction.h"
#include "support/Vector.h"

class QdMachine;

// The active schedds the resource manager names, handed out in turn: each
// request starts the list at the next public schedd.
class ActiveScheddList {
  public:
    // public_of: whether a machine's schedd may be handed out.
    explicit ActiveScheddList(std::function<bool(QdMachine*)> public_of)
        : public_of_(std::move(public_of)) {}
    void setActiveSchedds(const std::vector<QdMachine*>& list);
    // The names of the public schedds from the next one in turn, wrapping
    // around; empty when there is none. The caller deletes it.
    Vector<string>* getActivePublicSchedds();
    int rotor() const { return rotor_; }

  private:
    std::mutex m_;
    std::vector<QdMachine*> schedds_;
    int rotor_ = -1;
    std::function<bool(QdMachine*)> public_of_;
};

// The master's list; a machine is a public schedd unless its stanza says
// public_schedd = false.
ActiveScheddList& qd_active_schedds();

// Code 15: the active public schedds, as one array of names.
class GetScheddListInboundTransaction : public InboundTransAction {
  public:
    GetScheddListInboundTransaction(QdStream& s, Machine* sender)
        : InboundTransAction(15, s, sender) {}
    void do_command() override;
};

// Code 14 to the resource manager: its answer, elements up to one of type
// 29, names the active schedds. Never tried again.
class GetActiveScheddsOutboundTransaction : public OutboundTransAction {
  public:
    GetActiveScheddsOutboundTransaction() : OutboundTransAction(14, QD_STREAM_SOCKET) {}
    void do_command() override;
    int reInit(int) override { return 0; }
};

#endif
