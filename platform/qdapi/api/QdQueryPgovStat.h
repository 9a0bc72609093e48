#ifndef QD_QDQUERYPGOVSTAT_H
#define QD_QDQUERYPGOVSTAT_H

#include <vector>

#include "api/CmdParms.h"
#include "api/CommandObjects.h"
#include "model/JobQueryRequest.h"
#include "model/PgovStat.h"
#include "support/Vector.h"

class ApiProcess;

// The workload-statistics query of the commands: the steps are set with
// setRequest(QF_STEP_IDS, ...), and getObjs asks the startd of one host
// (QD_STARTD) in transaction QD_QUERY_PGOV_STAT_TX (api/PgovStatQueryTx.h).
// Results of getObjs: the first record or NULL, *count the number of
// records, *rc the startd's result: 0 with the statistics,
// QD_PGOV_STAT_NOT_RUNNING or QD_PGOV_STAT_NOT_ENFORCED with one empty
// record (the startd's report, told apart from a failure),
// QD_QUERY_NOTHING when no step was asked for or none was measured,
// another negative value when the request failed (recorded for
// qd_error(NULL, 1)).
//
// The records belong to the query until freeObjs, its next request or its
// end.
class QdQueryPgovStat {
  public:
    // Makes the process object when there is none; throws QdError* when it
    // cannot be made.
    QdQueryPgovStat();
    QdQueryPgovStat(const QdQueryPgovStat&) = delete;
    QdQueryPgovStat& operator=(const QdQueryPgovStat&) = delete;
    virtual ~QdQueryPgovStat();

    // QF_STEP_IDS with a list replaces the steps asked for; 0, or -1 for
    // another selection.
    int setRequest(int flags, char** list, DataFilter filter, CmdType type);
    PgovStat* getObjs(int daemon, char* host, int* count, int* rc);
    PgovStat* nextObj();
    void freeObjs();

  private:
    ApiProcess* process_;
    Vector<string> steps_{0, 5};
    std::vector<PgovStat> objs_;
    size_t next_ = 0;
};

#endif
