#ifndef QD_JOBCOUNTS_H
#define QD_JOBCOUNTS_H

#include <map>
#include <string>
#include <vector>

#include "core/TransAction.h"
#include "model/StepResources.h"

class Job;
class NetStream;
struct QdMachineStatus;

// What the machine listings take from a schedd's queue: how many jobs each
// schedd host has and their steps by state, and the steps that hold a
// machine with what they ask of it. The schedd counts; the central manager
// is sent the counts, not the jobs.
struct ScheddJobCounts {
    struct Counts {
        int jobs = 0;
        int running = 0, pending = 0, starting = 0, idle = 0, held = 0, removed = 0,
            removePending = 0, completed = 0;
        void addTo(QdMachineStatus& st) const;
        int route(NetStream& s);
    };
    struct Holding {
        std::string step; // host.jobid.stepid
        std::string jobClass;
        QdAmounts needs; // qd_step_resources
        int route(NetStream& s);
    };
    std::map<std::string, Counts> hosts; // by JobQueryRequest::hostKey of the schedd host
    std::vector<Holding> holding;        // StepStates::active steps

    // Counts job under its schedd host, and takes its steps that hold a
    // machine.
    void add(Job& job);
};

// QD_JOB_COUNTS_TX, from the central manager to a schedd:
//   request: int wire version (WIRE_VERSION).
//   answer:  int count of hosts, then for each: string host key, int jobs,
//            the step counts (running, pending, starting, idle, held,
//            removed, remove pending, completed: an int each); int count of
//            holding steps, then for each: string step id, string class,
//            int count of resources and for each a string name and a long
//            amount. A refusal (a sender that is no central manager, or
//            another wire version) is answered by the count -1 alone.
class JobCountsOut : public OutboundTransAction {
  public:
    static constexpr int WIRE_VERSION = 1;
    JobCountsOut();
    void do_command() override;
    // Whether the schedd answered with counts (not refused, not broken).
    bool answered() const { return answered_; }
    const ScheddJobCounts& counts() const { return counts_; }

  private:
    bool answered_ = false;
    ScheddJobCounts counts_;
};

typedef void (*JobCountsAnswerer)(ScheddJobCounts& out);

// Taken from the central manager only, as the queue's changes are.
class JobCountsIn : public InboundTransAction {
  public:
    typedef JobCountsAnswerer Answerer;
    JobCountsIn(QdStream& s, Machine* sender);
    void do_command() override;
};

#endif
