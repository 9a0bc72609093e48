#ifndef QD_JOBVIEW_H
#define QD_JOBVIEW_H

#include <vector>

#include "core/Identity.h"
#include "core/TransAction.h"

class CommandTable;
class JobQueryRequest;
class Job;

// The central manager's view of the cluster's jobs. Job queries are
// answered with what the schedds of the cluster (ScheddMachines.h) hold,
// asked at once and waited for a bounded time; a job command goes to the
// schedds whose jobs it names (the host part of a job identifier, the hosts
// of a host list, else every schedd); a submitter is told which schedd
// takes its job.
void qd_register_job_view(CommandTable* table);

// The jobs every schedd of the cluster holds, whole (the central manager's
// own view), each with one reference labelled qd_job_query_reference;
// schedds that do not answer in time are left out and counted in missing.
std::vector<Job*> qd_schedd_jobs(int* missing = nullptr);
// The same, only the jobs that request selects.
std::vector<Job*> qd_schedd_jobs(const JobQueryRequest& request, int* missing = nullptr);

// Vacates the steps that run on machine (a flush of its master): they go
// back to their schedds' queues. who: the administrator the schedds are
// asked for.
int qd_flush_machine(const char* machine, const PeerIdentity& who);

// The answer's count when the cluster has schedds and none of them
// answered.
enum { QD_QUERY_NO_SCHEDD = -2 };

// QD_NAME_SCHEDD_TX (SubmitTx.h).
class NameScheddIn : public InboundTransAction {
  public:
    NameScheddIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
