#ifndef QD_JOB_H
#define QD_JOB_H

#include <memory>

#include "model/Credential.h"
#include "model/StepList.h"
#include "support/LabelledContext.h"
#include "support/String.h"
#include "support/Vector.h"

// Where a job that crosses clusters comes from and has been.
struct JobClusterInfo {
    string schedulingCluster;
    string submittingCluster;
    string sendingCluster;
    string requestedCluster;
    Vector<string> scheddHistory;
    Vector<string> outboundSchedds;
    string submittingUser;
    int route(QdStream& s);
};

// A file a job copies between clusters: from the local path on the
// submitting cluster to the remote path on the cluster that runs it (input),
// or back (output).
struct ClusterFile {
    string local;
    string remote;
    int route(QdStream& s);
};

// A job: its owner, where it was submitted and queued, and its steps. It is
// handed between processes whole, by route.
class Job : public LabelledContext {
  public:
    enum Kind { BATCH = 0, INTERACTIVE = 1 };
    // Leads the job on the wire, so that a peer of another build is refused.
    static constexpr int WIRE_VERSION = 3;

    Job();
    ~Job() override;

    int number = 0;
    string scheddHost;
    string submitHost;
    long queued = 0;    // queue date
    long completed = 0; // completion time
    int queueKey = 0;
    int kind = BATCH;
    string jobCmdFile; // the text of the job command file
    SimpleVector<ClusterFile> clusterInputFiles, clusterOutputFiles;

    // The user's job name, or the job's identifier when none was given.
    const string& name() { return name_.empty() ? id() : name_; }
    void setName(const char* n) { name_ = n; }
    // "host.number".
    const string& id();
    bool isBatch() const { return kind == BATCH; }
    bool isInteractive() const { return kind == INTERACTIVE; }

    Credential* credential() const { return credential_; }
    void setCredential(Credential* c);
    StepList* stepList() const { return step_list_; }
    int stepCount() const { return step_list_->count(); }
    // Appends a step (taking a reference) and makes this job its owner.
    void addStep(Step* st);
    JobClusterInfo* clusterInfo() const { return cluster_info_.get(); }
    JobClusterInfo& makeClusterInfo();
    // The environment of step i, or NULL.
    Vector<string>* environment(int i) const;

    int route(QdStream& s) override;
    // The short form of a query answer, for the tables that list steps a row
    // each: the job's number, schedd host, queue date, kind and owner's
    // name, and its steps' short form (Step::routeListing). Everything else
    // decodes as a new job has it. added, when given, names the flags that
    // each step is encoded with as well.
    int routeListing(QdStream& s, unsigned (*added)(const Step&) = nullptr);
    // What the short form begins with: the wire version, the number and the
    // schedd host (all that a relay reads of it).
    int routeListingHead(QdStream& s);
    // Encodes the job as route does, with only step in its list and the
    // command file empty unless the step runs it: what a machine that runs
    // the step is given, whatever the size of the job.
    int routeWithStep(QdStream& s, Step& step);
    // Encodes the job as route does with an empty list of steps: what a
    // store that keeps each step apart keeps of the job.
    int routeWithoutSteps(QdStream& s);

  private:
    // What route sends before the steps; the command file's text empty
    // when encoding without it.
    int routeHead(QdStream& s, bool commandFile = true);
    // Makes this job the owner of the steps decoded into its list.
    void ownSteps();
    string name_;
    string id_;
    Credential* credential_ = nullptr;
    StepList* step_list_;
    std::unique_ptr<JobClusterInfo> cluster_info_;
};

// The long listing's lines of the job's cluster files, one per file.
void DisplayClusterFiles(Job* job);

#endif
