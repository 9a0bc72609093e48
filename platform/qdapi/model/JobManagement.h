#ifndef QD_JOBMANAGEMENT_H
#define QD_JOBMANAGEMENT_H

class Job;

// What a submission leaves with its caller: the job it made. The caller
// reads the job and deletes this object, which drops the job.
class JobManagement {
  public:
    static const char* const LABEL; // of the reference held on the job

    JobManagement() = default;
    JobManagement(const JobManagement&) = delete;
    JobManagement& operator=(const JobManagement&) = delete;
    virtual ~JobManagement();

    Job* job() const { return job_; }
    // Takes a reference on j and drops the one on the former job.
    void setJob(Job* j);

  private:
    Job* job_ = nullptr;
};

#endif
