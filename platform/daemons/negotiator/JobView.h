#ifndef QD_JOBVIEW_H
#define QD_JOBVIEW_H

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/Fanout.h"
#include "core/TransAction.h"
#include "support/String.h"

class CmdParms;
class JobQueryRequest;
class Job;
class Machine;
class Step;
struct PeerIdentity;

// The central manager's view of the cluster's jobs. Job queries are
// answered with what the schedds of the cluster (ScheddMachines.h) hold,
// asked at once and waited for a bounded time; a job command goes to the
// schedds whose jobs it names (the host part of a job identifier, the hosts
// of a host list, else every schedd); a submitter is told which schedd
// takes its job.
// The answer to a job query (JobQueryAnswerer).
int negotiator_answer_jobs(const JobQueryRequest& request, const PeerIdentity& sender,
                           std::vector<Job*>& jobs, string& text);
// What a job command that passed its checks does (JobCommandApplier): a
// binding is recorded here, every other command goes to the schedds; why:
// the first schedd's reason for what it did not apply.
int negotiator_apply_job_command(int code, CmdParms& parms, const PeerIdentity& sender,
                                 Machine* from, std::string& why);

// The jobs every schedd of the cluster holds, whole (the central manager's
// own view), each with one reference labelled qd_job_query_reference;
// schedds that do not answer in time are left out and counted in missing.
std::vector<Job*> qd_schedd_jobs(int* missing = nullptr);
// The same, only the jobs that request selects.
std::vector<Job*> qd_schedd_jobs(const JobQueryRequest& request, int* missing = nullptr);
// Every job, for an answer due by deadline.
std::vector<Job*> qd_schedd_jobs(QdDeadline deadline);
// The same in two halves, for an answer that asks other daemons meanwhile:
// the questions to every schedd (to be sent with qd_start_all), then the
// jobs of the items that were answered; the items' transactions are
// released.
std::vector<FanoutItem> qd_schedd_job_asks(const JobQueryRequest& request);
std::vector<Job*> qd_schedd_job_answers(std::vector<FanoutItem>& items, int* missing);

// The steps a scheduling cycle looks at (they wait for a machine or hold
// one), with their jobs: the central manager keeps them between cycles and
// asks each schedd only for what changed since (common/QueueChanges.h). A
// job's head (its own list of steps is empty) and its steps are given as
// the schedd sent them; a later change replaces them, never alters them.
struct CycleSteps {
    // One reference labelled qd_job_query_reference on each job and step of
    // each pair, released with the object.
    std::vector<std::pair<Job*, Step*>> steps;
    CycleSteps() = default;
    CycleSteps(CycleSteps&& o) noexcept;
    CycleSteps(const CycleSteps&) = delete;
    CycleSteps& operator=(const CycleSteps&) = delete;
    ~CycleSteps();
};
// In two halves, as qd_schedd_job_asks, one cycle at a time: the questions,
// then the steps (those of schedds that do not answer in time are left out
// and counted in missing).
std::vector<FanoutItem> qd_cycle_job_asks();
CycleSteps qd_cycle_job_answers(std::vector<FanoutItem>& items, int* missing);
// Brings the view up to date (the schedds asked until deadline) and calls
// each for every step it holds, under the view's lock: each must not call
// back into the view.
void qd_view_steps(QdDeadline deadline, const std::function<void(Job&, Step&)>& each);

// Vacates the steps that run on machine (a flush of its master): they go
// back to their schedds' queues. who: the administrator the schedds are
// asked for.
int qd_flush_machine(const char* machine, const PeerIdentity& who);
// Vacates the steps of ids (host.jobid.stepid) in the name of who; what
// names the action in the log when a schedd does not carry it out.
int qd_vacate_steps(const std::vector<std::string>& ids, const PeerIdentity& who, const char* what);
// The cluster's first administrator (QUEND_ADMIN), in whose name the
// central manager asks the schedds for what it does on its own; false when
// none is configured.
bool qd_first_administrator(PeerIdentity& admin);

// The answer's count when the cluster has schedds and none of them
// answered.
enum { QD_QUERY_NO_SCHEDD = -2 };

// QD_NAME_SCHEDD_TX (SubmitTx.h): the first of the active public schedds
// the master of this machine hands out (the resource manager's), else the
// configured schedds in turn.
class NameScheddIn : public InboundTransAction {
  public:
    NameScheddIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
