#ifndef QD_MASTERORDERS_H
#define QD_MASTERORDERS_H

#include <string>
#include <vector>

#include "core/CommandTable.h"
#include "core/TransAction.h"
#include "core/TransactionCodes.h"

// What a daemon does with its master's orders (QdMasterOrderCode). An order
// is taken only from an authenticated daemon of this machine, a flush from
// one of any machine of the cluster. A daemon serves an order with a row of
// its table, naming what it does as the row's answerer; every daemon takes
// the log dump, the protocol reset and the switches.
typedef void (*DrainOrderAnswerer)(bool drain);                 // drain, resume
typedef void (*FlushOrderAnswerer)(const std::string& machine); // the sender's machine
typedef void (*SuspendOrderAnswerer)();
typedef void (*ClassOrderAnswerer)(bool drain, const std::vector<std::string>& classes);
typedef void (*AcctEventOrderAnswerer)(const std::string& event);

template <int CODE> struct MasterOrderAnswer { typedef CommandAnswerer type; };
template <> struct MasterOrderAnswer<QD_DRAIN_TX> { typedef DrainOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_RESUME_TX> { typedef DrainOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_FLUSH_TX> { typedef FlushOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_SUSPEND_TX> { typedef SuspendOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_DRAIN_CLASS_TX> { typedef ClassOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_RESUME_CLASS_TX> { typedef ClassOrderAnswerer type; };
template <> struct MasterOrderAnswer<QD_ACCT_EVENT_TX> { typedef AcctEventOrderAnswerer type; };

// An order of code CODE: no answer.
template <int CODE> class MasterOrderIn : public InboundTransAction {
  public:
    typedef typename MasterOrderAnswer<CODE>::type Answerer;
    MasterOrderIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override;
};

// An on/off switch of a function: the value as an element, answered by one
// integer (0 taken, -1 refused).
template <int CODE> class SwitchOrderIn : public InboundTransAction {
  public:
    SwitchOrderIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override;
};

// A notification of the active manager of a kind (QD_CM_NOTIFY_TX and its
// twins): its host name; no answer. The process's resdChange and
// regmgrChange take the resource and region managers' (the central manager
// is found by trying CENTRAL_MANAGER_LIST in order).
template <int CODE> class ManagerNotifyIn : public InboundTransAction {
  public:
    ManagerNotifyIn(QdStream& s, Machine* sender) : InboundTransAction(CODE, s, sender) {}
    void do_command() override;
};

// The rows of the orders every daemon takes alike: the log dump, the
// protocol reset, the switches and the notifications.
std::vector<ServedCommand> qd_every_daemon_orders();

extern template class MasterOrderIn<QD_DRAIN_TX>;
extern template class MasterOrderIn<QD_RESUME_TX>;
extern template class MasterOrderIn<QD_FLUSH_TX>;
extern template class MasterOrderIn<QD_SUSPEND_TX>;
extern template class MasterOrderIn<QD_ACCT_EVENT_TX>;
extern template class MasterOrderIn<QD_DRAIN_CLASS_TX>;
extern template class MasterOrderIn<QD_RESUME_CLASS_TX>;
extern template class MasterOrderIn<QD_DUMPLOGS_TX>;
extern template class ManagerNotifyIn<QD_CM_NOTIFY_TX>;
extern template class ManagerNotifyIn<QD_RESD_NOTIFY_TX>;
extern template class ManagerNotifyIn<QD_REGMGR_NOTIFY_TX>;
extern template class SwitchOrderIn<QD_LOGS_SWITCH_TX>;
extern template class SwitchOrderIn<QD_SAVELOGS_SWITCH_TX>;
extern template class SwitchOrderIn<QD_ACCOUNTING_SWITCH_TX>;
extern template class SwitchOrderIn<QD_RES_ACCOUNTING_SWITCH_TX>;
extern template class ManagerNotifyIn<QD_CM_NOTIFY_TX>;
extern template class ManagerNotifyIn<QD_RESD_NOTIFY_TX>;
extern template class ManagerNotifyIn<QD_REGMGR_NOTIFY_TX>;

#endif
