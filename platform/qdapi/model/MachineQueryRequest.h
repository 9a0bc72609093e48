#ifndef QD_MACHINEQUERYREQUEST_H
#define QD_MACHINEQUERYREQUEST_H

#include <string>
#include <unordered_set>

#include "core/Machine.h"
#include "core/MachineStatus.h"
#include "model/JobQueryRequest.h"
#include "support/String.h"
#include "support/Vector.h"

class QdStream;

// A machine query as it travels, in transaction QD_QUERY_MACHINES_TX
// (TransactionCodes.h), on a NetStream after the request header:
//
//   request: int wire version (WIRE_VERSION), int flags (QF_ALL, or
//            QF_HOSTS with the host list, either with QF_MACHINE_STATUS),
//            Vector<string> hosts. The record ends there.
//   answer:  int count, then for each machine a string name and an int
//            schedd state (QdScheddState, Machine.h), followed with
//            QF_MACHINE_STATUS by its QdMachineStatus (MachineStatus.h),
//            then a string: a text for the user ("" when none). A negative
//            count is the daemon's refusal code (QD_QUERY_REFUSED) and no
//            machines follow it.
enum { QF_MACHINE_STATUS = 0x10000 };
class MachineQueryRequest {
  public:
    static constexpr int WIRE_VERSION = 1;

    int flags = 0;
    Vector<string> hosts;

    // Adds a selection (QF_ALL, or QF_HOSTS with a list) or asks for the
    // status (QF_MACHINE_STATUS); -1 for another flag or a missing list.
    int set(int flag, char** list);
    int route(QdStream& s);
    // 1 when the machine of that name is selected.
    int selects(const char* name) const;

  private:
    void reindex();
    std::unordered_set<std::string> host_keys_;
};

// One machine of an answer.
struct QdMachineReport {
    string name;
    int scheddState = QD_SCHEDD_DOWN;
    QdMachineStatus status;
    // The status travels when the request's flags ask for it.
    int route(QdStream& s, int flags);
};

#endif
