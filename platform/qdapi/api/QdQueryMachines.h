#ifndef QD_QDQUERYMACHINES_H
#define QD_QDQUERYMACHINES_H

#include <memory>
#include <vector>

#include "api/CmdParms.h"
#include "api/CommandObjects.h"
#include "model/MachineQueryRequest.h"

class ApiProcess;
class QdMachine;

// The machine query of the commands: the request goes to the negotiator
// (QD_CENTRAL_MANAGER; host NULL: the configured central managers in
// order) in transaction QD_QUERY_MACHINES_TX (model/MachineQueryRequest.h), and the
// machines of its answer are handed out one after the other, each with its
// name and the state of its schedd. Results of getObjs: the first machine
// or NULL; *count the number of machines; *rc 0 with machines,
// QD_QUERY_NOTHING when the answer held none, QD_QUERY_REFUSED when the
// daemon refused, another negative value when the request failed (recorded
// for qd_error(NULL, 1)).
//
// The machines belong to the query until freeObjs or its end.
class QdQueryMachines {
  public:
    // Makes the process object when there is none; throws QdError* when it
    // cannot be made.
    QdQueryMachines();
    QdQueryMachines(const QdQueryMachines&) = delete;
    QdQueryMachines& operator=(const QdQueryMachines&) = delete;
    virtual ~QdQueryMachines();

    // One selection: QF_ALL, or QF_HOSTS with a list; 0, or -1 when it is
    // refused.
    int setRequest(int flags, char** list, DataFilter filter, CmdType type);
    QdMachine* getObjs(int daemon, char* host, int* count, int* rc);
    QdMachine* nextObj();
    void freeObjs();

  private:
    ApiProcess* process_;
    MachineQueryRequest request_;
    std::vector<std::unique_ptr<QdMachine>> objs_;
    size_t next_ = 0;
};

#endif
